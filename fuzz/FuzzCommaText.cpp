// The comma-text reader and the named-value lists built on it: any text
// reads, what it reads writes back to a text that reads the same, and a
// name lookup finds the first item of that name.

#include "CommaText.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = Fuzz::Text(data, size);

    const QStringList items = CommaText::Read(text);
    const QString written = CommaText::Write(items);
    Fuzz::Check(CommaText::Read(written) == items, "a list written as comma text reads back the same",
                text + QStringLiteral(" -> ") + written);

    const TNamedValues values(items);
    for (int i = 0; i < items.size(); ++i) {
        const qsizetype eq = items.at(i).indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString name = items.at(i).left(eq);
        const int first = values.IndexOfName(name);
        Fuzz::Check(first >= 0 && first <= i, "a name is found at its first item");
        Fuzz::Check(values.Value(name) == values.ValueFromIndex(first),
                    "the value is that of the first item");
    }

    // Setting a value keeps the list a list of that name once, with that value.
    TNamedValues edited = TNamedValues::FromCommaText(text);
    const QString name =
        items.isEmpty() ? QStringLiteral("ID_SCH") : items.first().section(QLatin1Char('='), 0, 0);
    if (!name.isEmpty() && !name.contains(QLatin1Char('='))) {
        edited.SetValue(name, QStringLiteral("v, \"w\""));
        const TNamedValues reread = TNamedValues::FromCommaText(edited.ToCommaText());
        Fuzz::Check(reread.Value(name) == QStringLiteral("v, \"w\""), "a value set reads back",
                    edited.ToCommaText());
    }
    return 0;
}
