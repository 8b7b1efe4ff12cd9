#include "unitAPICommands.h"

#include "AnsiCodePage.h"
#include "CommaText.h"
#include "unitTQVUser.h"

#include <QUuid>
#include <QXmlStreamReader>
#include <algorithm>

namespace {

// Socket errors behind the messages of a failed connection attempt: host
// not found, timed out, refused, address in use, address not available, host
// unreachable.
constexpr QLatin1StringView ConnectionErrorNumbers[] = {
    QLatin1StringView("11001"), QLatin1StringView("10060"), QLatin1StringView("10061"),
    QLatin1StringView("10048"), QLatin1StringView("10049"), QLatin1StringView("10065"),
};

QString namedValues(std::initializer_list<std::pair<QLatin1StringView, QString>> entries)
{
    TNamedValues values;
    for (const auto &[name, value] : entries)
        values.SetValue(name, value);
    return values.ToCommaText();
}

bool isBlankOrControl(QChar c)
{
    return c.unicode() <= 0x20;
}

} // namespace

namespace APIErrors {

void ClassifyServerError(const QString &text, const QString &className)
{
    const QString message = text.toUpper();
    int32_t code = ServerFailure;
    for (const QLatin1StringView number : ConnectionErrorNumbers) {
        if (message.contains(number)) {
            code = ConnectionFailure;
            break;
        }
    }
    throw EOleException(message, code, SourceUnit + className);
}

EOleException NotSupportedError()
{
    return EOleException(NotSupportedMessage, NotSupported, NotSupportedSource);
}

} // namespace APIErrors

namespace APIText {

QString EditParams(const QString &oldRecord, const QString &newRecord)
{
    return oldRecord + QLatin1Char(' ') + newRecord;
}

QString GetAllBadgesInScheduleParams(const QString &scheduleID)
{
    return namedValues({{APIParams::ScheduleID, scheduleID}});
}

QString AddScheduleParams(const QString &scheduleID, const QString &name)
{
    return namedValues({{APIParams::ScheduleID, scheduleID}, {APIParams::ScheduleName, name}});
}

QString DeleteScheduleParams(const QString &scheduleID)
{
    return namedValues({{APIParams::ScheduleID, scheduleID}});
}

QString SetScheduleCommentParams(const QString &scheduleID, const QString &comment)
{
    return namedValues({{APIParams::ScheduleID, scheduleID}, {APIParams::ScheduleComment, comment}});
}

QString SetScheduleParams(const QString &scheduleID, const QString &scheduleText)
{
    return namedValues({{APIParams::ScheduleID, scheduleID}, {APIParams::ScheduleData, scheduleText}});
}

QString AddBadgeIDToScheduleParams(const QString &scheduleID, const QString &badgeID)
{
    return namedValues({{APIParams::ScheduleID, scheduleID}, {APIParams::BadgeID, badgeID}});
}

QString DeleteBadgeIDFromScheduleParams(const QString &scheduleID, const QString &badgeID)
{
    return namedValues({{APIParams::ScheduleID, scheduleID}, {APIParams::BadgeID, badgeID}});
}

QString UserSearchFilter(const QString &searchText)
{
    QString pattern;
    if (!std::all_of(searchText.cbegin(), searchText.cend(), isBlankOrControl)) {
        pattern = searchText;
        pattern.remove(QLatin1Char('*'));
    }
    return QLatin1String("qvname,%") + pattern + QLatin1Char('%');
}

QString PinResetRecord(const QString &badgeID, const QString &pinTime)
{
    TQVUser record;
    record.SetBadgeID(badgeID);
    record.SetBitCount(0);
    record.SetPinTime(pinTime);
    return record.GetQVUserInfo();
}

QString NewScheduleID()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

QStringList ReadUserList(const QString &xml, const TUnprotectFunction &unprotect)
{
    QStringList records;
    if (xml.isEmpty())
        return records;
    QXmlStreamReader reader(xml);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 1) {
                // Only "users/user" is read; a document with another root has none.
                if (reader.qualifiedName() != u"users" || !reader.namespaceUri().isEmpty())
                    return {};
            } else if (depth == 2 && reader.qualifiedName() == u"user" && reader.namespaceUri().isEmpty()) {
                const QString value = reader.attributes().value(QLatin1StringView("qvuserinfo")).toString();
                records.append(unprotect && !value.isEmpty() ? unprotect(AnsiCodePage::FromUnicode(value))
                                                             : value);
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    // A document that does not parse to its end is unreadable as a whole.
    if (reader.hasError())
        return {};
    return records;
}

TScheduleInfo ReadScheduleInfo(const QString &recordText)
{
    const TNamedValues values = TNamedValues::FromCommaText(recordText);
    TScheduleInfo info;
    info.ScheduleID = values.Value(APIParams::ScheduleID);
    info.Name = values.Value(APIParams::ScheduleName);
    info.ScheduleText = values.Value(APIParams::ScheduleData);
    info.Comment = values.Value(APIParams::ScheduleComment);
    info.LastSet = values.Value(APIParams::ScheduleLastSet);
    return info;
}

QList<TScheduleInfo> ReadScheduleList(const QString &reply)
{
    const TNamedValues items = TNamedValues::FromCommaText(reply);
    QList<TScheduleInfo> schedules;
    for (int i = 0; i < items.Items().size(); ++i) {
        const QString value = items.ValueFromIndex(i);
        if (!value.isEmpty())
            schedules.append(ReadScheduleInfo(value));
    }
    return schedules;
}

QStringList ReadScheduleBadgeList(const QString &reply)
{
    const TNamedValues items = TNamedValues::FromCommaText(reply);
    QStringList badges;
    for (int i = 0; i < items.Items().size(); ++i) {
        const QString value = items.ValueFromIndex(i);
        if (value.isEmpty())
            continue;
        const QString badge = TNamedValues::FromCommaText(value).Value(APIParams::BadgeID);
        if (!badge.isEmpty())
            badges.append(badge);
    }
    return badges;
}

} // namespace APIText
