#include "BadgeCommands.h"

#include "BadgeStore.h"
#include "CommaText.h"
#include "RegionalText.h"
#include "WireProtocol.h"
#include "unitAPICommands.h"
#include "unitSharedSchedule.h"
#include "unitTQVUser.h"

#include <QLocale>
#include <QXmlStreamWriter>

namespace {

constexpr QLatin1StringView UserFilterField("qvname");

bool Is(const QString &command, QLatin1StringView word)
{
    return command.compare(word, Qt::CaseInsensitive) == 0;
}

QString Missing(QLatin1StringView name)
{
    return QStringLiteral("%1 is missing").arg(name);
}

QString UnknownSchedule(const QString &id)
{
    return QStringLiteral("Schedule %1 does not exist").arg(id);
}

QString NotEnrolled(const QString &badgeID)
{
    return QStringLiteral("Badge %1 is not enrolled").arg(badgeID);
}

bool IsXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Characters XML cannot carry become "?"; a text without any (nearly every
// record) is returned as it is.
QString XmlSafe(const QString &text)
{
    auto valid = [&text](qsizetype i, qsizetype &units) {
        const QChar c = text.at(i);
        units = 1;
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            units = 2;
            return IsXmlCharacter(QChar::surrogateToUcs4(c, text.at(i + 1)));
        }
        return !c.isSurrogate() && IsXmlCharacter(c.unicode());
    };
    qsizetype units = 1;
    qsizetype first = 0;
    while (first < text.size() && valid(first, units))
        first += units;
    if (first == text.size())
        return text;

    QString safe = text.left(first);
    for (qsizetype i = first; i < text.size(); i += units) {
        if (valid(i, units))
            safe.append(text.constData() + i, units);
        else
            safe.append(QLatin1Char('?'));
    }
    return safe;
}

} // namespace

namespace BadgeText {

bool SplitEditParameters(const QString &parameters, QString &oldRecord, QString &newRecord)
{
    qsizetype seam = parameters.startsWith(QLatin1Char(' ')) ? 0 : -1;
    for (qsizetype i = 0; seam < 0 && i + 1 < parameters.size(); ++i) {
        const QChar c = parameters.at(i);
        if ((c == QLatin1Char('\r') || c == QLatin1Char('\n')) && parameters.at(i + 1) == QLatin1Char(' '))
            seam = i + 1;
    }
    // Records without line ends: the first space is all there is to go by.
    if (seam < 0)
        seam = parameters.indexOf(QLatin1Char(' '));
    if (seam < 0)
        return false;
    oldRecord = parameters.left(seam);
    newRecord = parameters.mid(seam + 1);
    return true;
}

TNamePattern::TNamePattern(const QString &pattern)
{
    QString expression;
    for (const QChar c : pattern) {
        if (c == QLatin1Char('%'))
            expression += QLatin1String(".*");
        else if (c == QLatin1Char('_'))
            expression += QLatin1Char('.');
        else
            expression += QRegularExpression::escape(QString(c));
    }
    m_expression.setPattern(QRegularExpression::anchoredPattern(expression));
    m_expression.setPatternOptions(QRegularExpression::CaseInsensitiveOption |
                                   QRegularExpression::DotMatchesEverythingOption |
                                   QRegularExpression::UseUnicodePropertiesOption);
}

QString UserListXml(const QStringList &records)
{
    QString xml;
    QXmlStreamWriter writer(&xml);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("users"));
    for (const QString &record : records) {
        writer.writeStartElement(QStringLiteral("user"));
        writer.writeAttribute(QStringLiteral("qvuserinfo"), XmlSafe(record));
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

QString LastSetText(const QDateTime &utc)
{
    // Written as the administration tool writes its own UTC times (the PIN time).
    return utc.isValid() ? RegionalText::DateTimeText(utc.toUTC()) : QString();
}

} // namespace BadgeText

TCommandResult TBadgeCommands::Execute(const QString &command, const QString &parameters)
{
    try {
        if (Is(command, APICommands::Get))
            return Get(parameters);
        if (Is(command, APICommands::Add))
            return Add(parameters);
        if (Is(command, APICommands::Edit) && WireProtocol::CanEditUsers(m_protocol))
            return Edit(parameters);
        if (Is(command, APICommands::Delete))
            return Delete(parameters);
        if (Is(command, APICommands::GetAll) && WireProtocol::CanListUsers(m_protocol))
            return GetAll(parameters);
        if (Is(command, APICommands::SetPin))
            return SetPin(parameters);
        if (Is(command, APICommands::GetAllSchedules))
            return GetSchedules();
        if (Is(command, APICommands::GetAllBadgesInSchedule))
            return GetScheduleBadges(parameters);
        if (Is(command, APICommands::AddSchedule))
            return AddSchedule(parameters);
        if (Is(command, APICommands::DeleteSchedule))
            return DeleteSchedule(parameters);
        if (Is(command, APICommands::SetScheduleComment))
            return SetComment(parameters);
        if (Is(command, APICommands::SetSchedule))
            return SetSchedule(parameters);
        if (Is(command, APICommands::AddBadgeIDToSchedule))
            return AttachBadge(parameters);
        if (Is(command, APICommands::DeleteBadgeIDFromSchedule))
            return DetachBadge(parameters);
        return TCommandResult::Ok(QStringLiteral("not a command of this server version; ignored"));
    } catch (const Exception &error) {
        return TCommandResult::Error(error.Message());
    }
}

TCommandResult TBadgeCommands::Get(const QString &badgeID)
{
    const std::optional<TBadgeStore::TUser> user = m_store.FindUser(badgeID);
    // An unknown badge answers the empty record: the client shows a new badge.
    const QString record = user ? user->Record : QString();
    if (WireProtocol::GetReplyProtected(m_protocol))
        return TCommandResult::Data(WireProtocol::ProtectedReplyText(record), QStringLiteral("protected"));
    return TCommandResult::Data(record, user ? QString() : QStringLiteral("unknown badge"));
}

TCommandResult TBadgeCommands::Add(const QString &record)
{
    TQVUser user(record);
    if (user.BadgeID().isEmpty())
        return TCommandResult::Error(QStringLiteral("The user record has no badge ID"));
    const QString text = user.GetQVUserInfo();
    m_store.PutUser(TBadgeStore::TUser{user.BadgeID(), user.QVName(), text});
    return TCommandResult::Ok();
}

TCommandResult TBadgeCommands::Edit(const QString &parameters)
{
    QString oldText;
    QString newText;
    if (!BadgeText::SplitEditParameters(parameters, oldText, newText))
        return TCommandResult::Error(
            QStringLiteral("EDIT expects the old record, a space and the new record"));
    const TQVUser oldUser(oldText);
    TQVUser newUser(newText);
    if (newUser.BadgeID().isEmpty())
        return TCommandResult::Error(QStringLiteral("The new user record has no badge ID"));
    const QString text = newUser.GetQVUserInfo();
    m_store.ReplaceUser(oldUser.BadgeID(), TBadgeStore::TUser{newUser.BadgeID(), newUser.QVName(), text});
    return TCommandResult::Ok();
}

TCommandResult TBadgeCommands::Delete(const QString &badgeID)
{
    if (badgeID.isEmpty())
        return TCommandResult::Error(QStringLiteral("No badge ID given"));
    if (!m_store.DeleteUser(badgeID))
        return TCommandResult::Error(NotEnrolled(badgeID));
    return TCommandResult::Ok();
}

TCommandResult TBadgeCommands::GetAll(const QString &filter)
{
    QString pattern = QStringLiteral("%");
    if (!filter.isEmpty()) {
        const qsizetype comma = filter.indexOf(QLatin1Char(','));
        if (comma < 0 || filter.left(comma).compare(UserFilterField, Qt::CaseInsensitive) != 0)
            return TCommandResult::Error(
                QStringLiteral("Unsupported user filter; expected \"qvname,\" and a name pattern"));
        pattern = filter.mid(comma + 1);
    }
    const BadgeText::TNamePattern names(pattern);
    const bool protect = WireProtocol::UserListProtected(m_protocol);
    QStringList records;
    m_store.ForEachUser([&](const QString &qvName, const QString &record) {
        if (names.Matches(qvName))
            records.append(protect ? WireProtocol::ProtectedReplyText(record) : record);
    });
    return TCommandResult::Data(BadgeText::UserListXml(records),
                                QStringLiteral("%1 users").arg(records.size()));
}

TCommandResult TBadgeCommands::SetPin(const QString &record)
{
    const TQVUser reset(record);
    if (reset.BadgeID().isEmpty())
        return TCommandResult::Error(QStringLiteral("The PIN record has no badge ID"));
    const bool found = m_store.UpdateUser(reset.BadgeID(), [&reset](TBadgeStore::TUser &user) {
        TQVUser stored(user.Record);
        stored.SetBitCount(reset.BitCount());
        stored.SetPinTime(reset.PinTime());
        stored.SetPinData(QString());
        user.Record = stored.GetQVUserInfo();
        user.QVName = stored.QVName();
    });
    if (!found)
        return TCommandResult::Error(NotEnrolled(reset.BadgeID()));
    return TCommandResult::Ok();
}

TCommandResult TBadgeCommands::GetSchedules()
{
    TNamedValues list;
    int number = 0;
    for (const TBadgeStore::TScheduleRow &row : m_store.AllSchedules()) {
        TNamedValues schedule;
        schedule.SetValue(APIParams::ScheduleID, row.ID);
        schedule.SetValue(APIParams::ScheduleName, row.Name);
        schedule.SetValue(APIParams::ScheduleData, row.Data);
        schedule.SetValue(APIParams::ScheduleComment, row.Comment);
        schedule.SetValue(APIParams::ScheduleLastSet, BadgeText::LastSetText(row.LastSet));
        list.SetValue(QStringLiteral("S%1").arg(++number), schedule.ToCommaText());
    }
    return TCommandResult::Data(list.ToCommaText(), QStringLiteral("%1 schedules").arg(number));
}

TCommandResult TBadgeCommands::GetScheduleBadges(const QString &parameters)
{
    const QString id = TNamedValues::FromCommaText(parameters).Value(APIParams::ScheduleID);
    if (id.isEmpty())
        return TCommandResult::Error(Missing(APIParams::ScheduleID));
    const std::optional<QStringList> badges = m_store.ScheduleBadges(id);
    if (!badges)
        return TCommandResult::Error(UnknownSchedule(id));
    TNamedValues list;
    int number = 0;
    for (const QString &badge : *badges) {
        TNamedValues entry;
        entry.SetValue(APIParams::ScheduleID, id);
        entry.SetValue(APIParams::BadgeID, badge);
        list.SetValue(QStringLiteral("B%1").arg(++number), entry.ToCommaText());
    }
    return TCommandResult::Data(list.ToCommaText(), QStringLiteral("%1 badges").arg(number));
}

TCommandResult TBadgeCommands::AddSchedule(const QString &parameters)
{
    const TNamedValues values = TNamedValues::FromCommaText(parameters);
    const QString id = values.Value(APIParams::ScheduleID);
    if (id.isEmpty())
        return TCommandResult::Error(Missing(APIParams::ScheduleID));
    m_store.PutSchedule(id, values.Value(APIParams::ScheduleName));
    return TCommandResult::Ok();
}

TCommandResult TBadgeCommands::DeleteSchedule(const QString &parameters)
{
    const QString id = TNamedValues::FromCommaText(parameters).Value(APIParams::ScheduleID);
    if (id.isEmpty())
        return TCommandResult::Error(Missing(APIParams::ScheduleID));
    if (!m_store.DeleteSchedule(id))
        return TCommandResult::Error(UnknownSchedule(id));
    return TCommandResult::Ok();
}

TCommandResult TBadgeCommands::SetComment(const QString &parameters)
{
    const TNamedValues values = TNamedValues::FromCommaText(parameters);
    const QString id = values.Value(APIParams::ScheduleID);
    if (id.isEmpty())
        return TCommandResult::Error(Missing(APIParams::ScheduleID));
    if (!m_store.SetScheduleComment(id, values.Value(APIParams::ScheduleComment)))
        return TCommandResult::Error(UnknownSchedule(id));
    return TCommandResult::Ok();
}

TCommandResult TBadgeCommands::SetSchedule(const QString &parameters)
{
    const TNamedValues values = TNamedValues::FromCommaText(parameters);
    const QString id = values.Value(APIParams::ScheduleID);
    if (id.isEmpty())
        return TCommandResult::Error(Missing(APIParams::ScheduleID));
    const QString data = values.Value(APIParams::ScheduleData);
    try {
        TSchedule schedule;
        schedule.FromString(data);
    } catch (const Exception &error) {
        return TCommandResult::Error(QStringLiteral("Invalid schedule text: ") + error.Message());
    }
    if (!m_store.SetScheduleData(id, data, QDateTime::currentDateTimeUtc()))
        return TCommandResult::Error(UnknownSchedule(id));
    return TCommandResult::Ok();
}

TCommandResult TBadgeCommands::AttachBadge(const QString &parameters)
{
    const TNamedValues values = TNamedValues::FromCommaText(parameters);
    const QString id = values.Value(APIParams::ScheduleID);
    const QString badge = values.Value(APIParams::BadgeID);
    if (id.isEmpty())
        return TCommandResult::Error(Missing(APIParams::ScheduleID));
    if (badge.isEmpty())
        return TCommandResult::Error(Missing(APIParams::BadgeID));
    if (!m_store.AddScheduleBadge(id, badge))
        return TCommandResult::Error(UnknownSchedule(id));
    return TCommandResult::Ok();
}

TCommandResult TBadgeCommands::DetachBadge(const QString &parameters)
{
    const TNamedValues values = TNamedValues::FromCommaText(parameters);
    const QString id = values.Value(APIParams::ScheduleID);
    const QString badge = values.Value(APIParams::BadgeID);
    if (id.isEmpty())
        return TCommandResult::Error(Missing(APIParams::ScheduleID));
    if (badge.isEmpty())
        return TCommandResult::Error(Missing(APIParams::BadgeID));
    switch (m_store.DeleteScheduleBadge(id, badge)) {
    case TBadgeStore::TDetach::Detached:
        return TCommandResult::Ok();
    case TBadgeStore::TDetach::UnknownSchedule:
        return TCommandResult::Error(UnknownSchedule(id));
    case TBadgeStore::TDetach::NotAttached:
        break;
    }
    return TCommandResult::Error(QStringLiteral("Badge %1 is not attached to schedule %2").arg(badge, id));
}
