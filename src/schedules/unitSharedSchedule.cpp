/*
 * Parses integers the way the platform's own conversion does, and turns a TSchedule into
 * named-value comma text and back. ToString writes each field under a one-letter name. FromString
 * reads every number back through StrToInt, so a malformed number anywhere raises the same "not a
 * valid integer value" Exception. Weekday indices pass through SetDay, which drops any outside
 * 0..6.
 */
#include "unitSharedSchedule.h"

#include "CommaText.h"
#include "Exceptions.h"

#include <limits>

namespace {

const QString NameKind = QStringLiteral("K");
const QString NameTime = QStringLiteral("T");
const QString NameInterval = QStringLiteral("I");
const QString NameWeekdays = QStringLiteral("D");
const QString NameMonthDays = QStringLiteral("M");

// The value of one hexadecimal digit in either letter case, or -1 for any other character; the
// caller turns -1 into an error.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

[[noreturn]] void raiseNotInteger(const QString &text)
{
    throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(text));
}

} // namespace

namespace SharedSchedule {

int32_t StrToInt(const QString &text)
{
    // The sign is read before any "$", so "-$1" reads as the hexadecimal value 1 negated.
    qsizetype p = 0;
    bool negative = false;
    if (p < text.size() && (text.at(p) == QLatin1Char('-') || text.at(p) == QLatin1Char('+'))) {
        negative = text.at(p) == QLatin1Char('-');
        ++p;
    }
    if (p < text.size() && text.at(p) == QLatin1Char('$')) {
        // Hexadecimal stands for the bits of the number, as the platform reads it.
        ++p;
        if (p == text.size())
            raiseNotInteger(text);
        // The sum is kept in 64 bits, so a value past 32 bits is caught after the digit that
        // causes it: "$100000000" raises at its last digit.
        uint64_t bits = 0;
        for (; p < text.size(); ++p) {
            const int digit = hexDigit(text.at(p));
            if (digit < 0)
                raiseNotInteger(text);
            bits = bits * 16 + static_cast<uint64_t>(digit);
            if (bits > std::numeric_limits<uint32_t>::max())
                raiseNotInteger(text);
        }
        // The negation is done on the unsigned 32 bits and the bits are then read as signed:
        // "$FFFFFFFF" gives -1, and so does "-$1" (0 - 1 wraps to all bits set).
        const uint32_t value = negative ? 0u - static_cast<uint32_t>(bits) : static_cast<uint32_t>(bits);
        return static_cast<int32_t>(value);
    }
    if (p == text.size())
        raiseNotInteger(text);
    // The negative limit is one larger, so "-2147483648" is accepted while "2147483648" raises.
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                   : static_cast<int64_t>(std::numeric_limits<int32_t>::max());
    int64_t magnitude = 0;
    for (; p < text.size(); ++p) {
        const char16_t u = text.at(p).unicode();
        if (u < u'0' || u > u'9')
            raiseNotInteger(text);
        magnitude = magnitude * 10 + (u - u'0');
        if (magnitude > limit)
            raiseNotInteger(text);
    }
    return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

} // namespace SharedSchedule

bool TSchedule::Day(int index) const
{
    return index >= 0 && index < static_cast<int>(f_schDay.size()) && f_schDay[static_cast<size_t>(index)];
}

void TSchedule::SetDay(int index, bool set)
{
    if (index >= 0 && index < static_cast<int>(f_schDay.size()))
        f_schDay[static_cast<size_t>(index)] = set;
}

QString TSchedule::ToString() const
{
    TNamedValues values;
    // The kind is written as its number: 0 daily, 1 weekly, 2 monthly.
    values.SetValue(NameKind, QString::number(static_cast<int>(f_schKind)));
    values.SetValue(NameTime, QString::number(f_schTime));
    values.SetValue(NameInterval, QString::number(f_schInterval));
    QStringList weekdays;
    // Only set days are written, as their indices: with Sunday and Wednesday set, the items are
    // "0" and "3".
    for (size_t i = 0; i < f_schDay.size(); ++i) {
        if (f_schDay[i])
            weekdays.append(QString::number(i));
    }
    values.SetValue(NameWeekdays, CommaText::Write(weekdays));
    values.SetValue(NameMonthDays, CommaText::Write(f_schDays));
    return values.ToCommaText();
}

void TSchedule::FromString(const QString &text)
{
    const TNamedValues values = TNamedValues::FromCommaText(text);

    const QString kind = values.Value(NameKind);
    if (!kind.isEmpty()) {
        // The kind is one byte wide; out-of-range numbers are kept as the
        // byte they truncate to, which the dialog shows as no selection.
        f_schKind = static_cast<TIntKind>(static_cast<uint8_t>(SharedSchedule::StrToInt(kind)));
    }
    const QString time = values.Value(NameTime);
    if (!time.isEmpty())
        f_schTime = SharedSchedule::StrToInt(time);
    const QString interval = values.Value(NameInterval);
    if (!interval.isEmpty())
        f_schInterval = SharedSchedule::StrToInt(interval);

    // The weekdays are cleared first, so afterwards exactly the days that D lists are set.
    f_schDay.fill(false);
    const QStringList weekdays = CommaText::Read(values.Value(NameWeekdays));
    for (const QString &weekday : weekdays)
        SetDay(SharedSchedule::StrToInt(weekday), true);

    f_schDays = CommaText::Read(values.Value(NameMonthDays));
}
