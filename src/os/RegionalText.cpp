#include "RegionalText.h"

#include <QLocale>
#include <QRegularExpression>

namespace RegionalText {

QString Trim(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return begin == 0 && end == text.size() ? text : text.mid(begin, end - begin);
}

namespace {

// The locale's short date, with the century when fullYear is set.
QString ShortDateFormat(const QLocale &locale, bool fullYear)
{
    static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)yy(?!y)"));
    QString format = locale.dateFormat(QLocale::ShortFormat);
    if (fullYear)
        format.replace(twoDigitYear, QStringLiteral("yyyy"));
    return format;
}

// The locale's long time without the zone name.
QString LongTimeFormat(const QLocale &locale)
{
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return format.trimmed();
}

// Locale data may separate the time from AM/PM by a no-break space; a text
// that came through other hands may have a plain one instead.
QString PlainBlanks(QString text)
{
    return text.replace(QChar(0x202F), QLatin1Char(' ')).replace(QChar(0x00A0), QLatin1Char(' '));
}

} // namespace

QString DateTimeText(const QDateTime &time)
{
    const QLocale locale;
    return locale.toString(time.date(), ShortDateFormat(locale, true)) + QLatin1Char(' ') +
           locale.toString(time.time(), LongTimeFormat(locale));
}

QDateTime DateTimeFromText(const QString &text, const QTimeZone &zone)
{
    const QLocale locale;
    const QString plain = PlainBlanks(Trim(text));
    for (const bool fullYear : {true, false}) {
        const QString format =
            PlainBlanks(ShortDateFormat(locale, fullYear) + QLatin1Char(' ') + LongTimeFormat(locale));
        const QDateTime read = locale.toDateTime(plain, format);
        if (!read.isValid())
            continue;
        QDate date = read.date();
        // Two digits name a year of this century or, from 50 on, the last.
        if (!fullYear && date.year() < 1950)
            date = date.addYears(100);
        return QDateTime(date, read.time(), zone);
    }
    return QDateTime();
}

} // namespace RegionalText
