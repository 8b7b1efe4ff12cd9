// The parameters of a reader's scan message as the badge-tap side reads
// them: the first item of a comma list, split at '|' into the card number
// (hexadecimal) and the bit count. Any text reads or is refused with the
// program's own error; a card number read gives itself back.

#include "CommaText.h"
#include "FuzzSupport.h"
#include "unitTMessageThread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString params = Fuzz::Text(data, size);
    const QStringList fields = CommaText::ReadDelimited(params, QLatin1Char(','));
    const QString first = fields.isEmpty() ? QString() : fields.first();
    const QStringList parts = CommaText::ReadDelimited(first, QLatin1Char('|'));
    if (parts.size() < 2)
        return 0;
    try {
        const uint64_t cardId = ParseCardID(parts.at(0));
        Fuzz::Check(ParseCardID(QString::number(cardId, 16)) == cardId, "a card number reads back to itself",
                    parts.at(0));
    } catch (const Exception &) {
    }
    try {
        ParseBitCount(parts.at(1));
    } catch (const Exception &) {
    }
    return 0;
}
