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

QString DateTimeText(const QDateTime &time)
{
    const QLocale locale;
    static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)yy(?!y)"));
    QString dateFormat = locale.dateFormat(QLocale::ShortFormat);
    dateFormat.replace(twoDigitYear, QStringLiteral("yyyy"));
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    timeFormat.remove(QLatin1Char('t'));
    return locale.toString(time.date(), dateFormat) + QLatin1Char(' ') +
           locale.toString(time.time(), timeFormat.trimmed());
}

} // namespace RegionalText
