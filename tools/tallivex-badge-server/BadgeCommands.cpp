/*
 * Runs the badge server's commands against its store. Execute first refuses parameters holding
 * text the database cannot keep, then matches the command name, ignoring case, and hands the
 * parameters to one handler. Handlers read either a user record (TQVUser) or comma text
 * (TNamedValues), act on m_store and return a TCommandResult; an Exception raised inside a
 * handler, for example by Required, becomes an Error result. EDIT and GETALL answer only when
 * m_protocol allows them, and replies may be wrapped as protected text. The BadgeText helpers
 * split EDIT's two records, turn name patterns into expressions and build the user list XML with a
 * hand-written escaper.
 */
#include "BadgeCommands.h"

#include "BadgeStore.h"
#include "CommaText.h"
#include "RegionalText.h"
#include "WireProtocol.h"
#include "unitAPICommands.h"
#include "unitSharedSchedule.h"
#include "unitTQVUser.h"

#include <QLocale>
#include <algorithm>
#include <array>

namespace {

// The only filter field GETALL accepts before the comma, compared without regard to case.
constexpr QLatin1StringView UserFilterField("qvname");

bool Is(const QString &command, QLatin1StringView word)
{
    return command.compare(word, Qt::CaseInsensitive) == 0;
}

// A value the command cannot do without; its absence raises, which
// Execute answers with an "ERROR:" text.
QString Required(const TNamedValues &values, QLatin1StringView name)
{
    QString value = values.Value(name);
    if (value.isEmpty())
        throw Exception(QStringLiteral("%1 is missing").arg(name));
    return value;
}

QString UnknownSchedule(const QString &id)
{
    return QStringLiteral("Schedule %1 does not exist").arg(id);
}

QString NotEnrolled(const QString &badgeID)
{
    return QStringLiteral("Badge %1 is not enrolled").arg(badgeID);
}

// What an attribute value holds for each character below U+0040: the
// character itself (null), its entity, or "?" for the control characters
// XML cannot carry. Tab and line ends are written as references, so that a
// reader's attribute value normalisation leaves them as they are.
constexpr std::array<const char16_t *, 0x40> LowCharacterText = [] {
    // Indexed by code unit; a null entry means the character is written as it is. For example '='
    // (0x3D) stays null and is copied, while 0x01 becomes "?".
    std::array<const char16_t *, 0x40> text{};
    for (char16_t c = 0; c < 0x20; ++c)
        text[c] = u"?";
    text[u'\t'] = u"&#9;";
    text[u'\n'] = u"&#10;";
    text[u'\r'] = u"&#13;";
    text[u'"'] = u"&quot;";
    text[u'&'] = u"&amp;";
    text[u'<'] = u"&lt;";
    text[u'>'] = u"&gt;";
    return text;
}();

// The characters below U+0040 that an attribute value holds as they are.
constexpr quint64 PlainBelow40 = [] {
    // Bit c is set where the table has no text: space (0x20) sets bit 32, '&' (0x26) does not.
    quint64 mask = 0;
    for (char16_t c = 0; c < 0x40; ++c) {
        if (!LowCharacterText[c])
            mask |= quint64(1) << c;
    }
    return mask;
}();

bool IsPlain(char16_t c)
{
    // Surrogates fall outside the plain range on purpose, so that AppendAttributeValue checks them
    // for a pair; U+FFFE and U+FFFF are not plain either.
    if (c < 0x40)
        return (PlainBelow40 >> c) & 1;
    return c < 0xD800 || (c >= 0xE000 && c < 0xFFFE);
}

// The longest text one character turns into ("&quot;").
constexpr qsizetype MaxCharacterText = 6;

// A text written straight into the storage of one QString, which grows
// only when an estimate of its size falls short.
class TXmlText
{
public:
    // The string's size is the storage and m_used the filled part; Take trims the rest.
    explicit TXmlText(qsizetype capacity) { m_text.resize(capacity); }

    void Append(QStringView text)
    {
        char16_t *out = Room(text.size());
        std::copy(text.utf16(), text.utf16() + text.size(), out);
        m_used += text.size();
    }

    // The value as QXmlStreamWriter escapes an attribute value; characters
    // XML cannot carry (controls, lone surrogates, U+FFFE, U+FFFF) become "?".
    void AppendAttributeValue(QStringView value)
    {
        // The worst case, every character turning into six, is reserved at once, so the loop below
        // writes without bound checks. Room may move the storage, so no pointer into it may be
        // kept from before this call.
        char16_t *out = Room(value.size() * MaxCharacterText);
        char16_t *const start = out;
        const char16_t *in = value.utf16();
        const char16_t *const end = in + value.size();
        while (in < end) {
            // Runs of characters written as they are, copied at once.
            const char16_t *run = in;
            while (run < end && IsPlain(*run))
                ++run;
            out = std::copy(in, run, out);
            in = run;
            if (in == end)
                break;
            const char16_t c = *in++;
            // Any character below 0x40 that stops a run has a table entry, so the text pointer is
            // never null here.
            if (c < 0x40) {
                for (const char16_t *text = LowCharacterText[c]; *text; ++text)
                    *out++ = *text;
            } else if (QChar::isHighSurrogate(c) && in < end && QChar::isLowSurrogate(*in)) {
                *out++ = c;
                *out++ = *in++;
            } else {
                *out++ = u'?';
            }
        }
        // The room taken was the worst case; only what was written counts as used.
        m_used += out - start;
    }

    QString Take()
    {
        m_text.resize(m_used);
        return std::move(m_text);
    }

private:
    // Where the next count characters go; QString keeps its characters as char16_t.
    char16_t *Room(qsizetype count)
    {
        // Growing to at least double keeps a long series of appends from copying the text each
        // time.
        if (m_used + count > m_text.size())
            m_text.resize(std::max(m_used + count, m_text.size() * 2));
        // QString::data() gives QChar, whose storage is one char16_t each.
        return reinterpret_cast<char16_t *>(m_text.data()) + m_used;
    }

    QString m_text;
    qsizetype m_used = 0;
};

} // namespace

namespace BadgeText {

// The new record begins after the first space that follows a line end; a leading space means an
// empty old record. Example: "A=1\r\n B=2" gives the seam at the space, so old is "A=1\r\n" and
// new is "B=2". A '\r' followed by a space counts as a seam too.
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
    // Without any space there is no second record, and the outputs are left untouched.
    if (seam < 0)
        return false;
    oldRecord = parameters.left(seam);
    newRecord = parameters.mid(seam + 1);
    return true;
}

// '%' stands for any run and '_' for any one character; everything else is escaped. Example:
// "sm_th%" becomes the anchored "sm.th.*", which matches "Smith" and "smyth jr".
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
    // Only a non-empty pattern of nothing but '%' may skip the expression; an empty pattern
    // matches only an empty name.
    m_matchesAny = !pattern.isEmpty() && std::all_of(pattern.cbegin(), pattern.cend(),
                                                     [](QChar c) { return c == QLatin1Char('%'); });
    m_expression.setPattern(QRegularExpression::anchoredPattern(expression));
    m_expression.setPatternOptions(QRegularExpression::CaseInsensitiveOption |
                                   QRegularExpression::DotMatchesEverythingOption |
                                   QRegularExpression::UseUnicodePropertiesOption);
}

bool TNamePattern::Matches(const QString &name) const
{
    // The expression never matches text that is not valid UTF-16.
    if (m_matchesAny)
        return QStringView(name).isValidUtf16();
    return m_expression.match(name).hasMatch();
}

// Each record goes into one qvuserinfo attribute, escaped as an attribute value, inside a single
// users element.
QString UserListXml(const QStringList &records)
{
    static constexpr QStringView Prolog = u"<?xml version=\"1.0\"?>";
    // No records give the short form "<users/>".
    if (records.isEmpty())
        return Prolog + QStringLiteral("<users/>\n");

    static constexpr QStringView UserStart = u"<user qvuserinfo=\"";
    static constexpr QStringView UserEnd = u"\"/>";
    // Records are lines of "name=value", whose line ends grow to ten
    // characters; one record's worst case on top keeps the last record from
    // growing (and copying) the whole text.
    qsizetype characters = 0;
    qsizetype longest = 0;
    for (const QString &record : records) {
        characters += record.size();
        longest = std::max(longest, record.size());
    }
    // Example: two records of ten characters make 64 + 20 + 10 + 2 × (18 + 3) + 10 × 6 = 196
    // characters of room.
    TXmlText xml(64 + characters + characters / 2 + records.size() * (UserStart.size() + UserEnd.size()) +
                 longest * MaxCharacterText);
    xml.Append(Prolog);
    xml.Append(u"<users>");
    for (const QString &record : records) {
        xml.Append(UserStart);
        xml.AppendAttributeValue(record);
        xml.Append(UserEnd);
    }
    xml.Append(u"</users>\n");
    return xml.Take();
}

QString LastSetText(const QDateTime &utc)
{
    // Written as the administration tool writes its own UTC times (the PIN time).
    return utc.isValid() ? RegionalText::DateTimeText(utc.toUTC()) : QString();
}

} // namespace BadgeText

namespace {

// The first character the database cannot keep as text: SQLite merges a lone
// surrogate with the character after it (which is lost) and turns U+FFFE and
// U+FFFF into U+FFFD. -1 when there is none.
qsizetype FirstUnstorableCharacter(const QString &text)
{
    // Walks code units and steps over a high surrogate followed by a low one as a pair. Example:
    // "a", U+D800, "b" returns 1, since the high surrogate has no low one after it.
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text.at(i).unicode();
        if (unit == 0xFFFE || unit == 0xFFFF)
            return i;
        if (!QChar::isSurrogate(unit))
            continue;
        if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text.at(i + 1).unicode()))
            ++i;
        else
            return i;
    }
    return -1;
}

} // namespace

TCommandResult TBadgeCommands::Execute(const QString &command, const QString &parameters)
{
    // Refused rather than stored altered.
    if (const qsizetype at = FirstUnstorableCharacter(parameters); at >= 0)
        return TCommandResult::Error(
            QStringLiteral("The request holds a character the badge database cannot keep (U+%1)")
                .arg(QString::number(parameters.at(at).unicode(), 16).toUpper().rightJustified(4, u'0')));
    try {
        if (Is(command, APICommands::Get))
            return Get(parameters);
        if (Is(command, APICommands::Add))
            return Add(parameters);
        // Without the protocol's permission EDIT and GETALL fall through to the "ignored" reply
        // below rather than an error.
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
        // A name no branch takes still answers OK, so an older server version does not fail a
        // client that sends newer commands.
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
    // The protected form wraps the record whether or not the badge was found.
    if (WireProtocol::GetReplyProtected(m_protocol))
        return TCommandResult::Data(WireProtocol::ProtectedReplyText(record), QStringLiteral("protected"));
    return TCommandResult::Data(record, user ? QString() : QStringLiteral("unknown badge"));
}

TCommandResult TBadgeCommands::Add(const QString &record)
{
    TQVUser user(record);
    if (user.BadgeID().isEmpty())
        return TCommandResult::Error(QStringLiteral("The user record has no badge ID"));
    // The stored text is the record as TQVUser writes it again, not the text received, with the
    // badge ID and name as the store's keys.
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
    // The old record supplies only the badge ID to replace; the new record may carry another badge
    // ID.
    m_store.ReplaceUser(oldUser.BadgeID(), TBadgeStore::TUser{newUser.BadgeID(), newUser.QVName(), text});
    return TCommandResult::Ok();
}

TCommandResult TBadgeCommands::Delete(const QString &badgeID)
{
    // Checked here so that an empty ID is reported as missing rather than as a badge that is not
    // enrolled.
    if (badgeID.isEmpty())
        return TCommandResult::Error(QStringLiteral("No badge ID given"));
    if (!m_store.DeleteUser(badgeID))
        return TCommandResult::Error(NotEnrolled(badgeID));
    return TCommandResult::Ok();
}

TCommandResult TBadgeCommands::GetAll(const QString &filter)
{
    // Without a filter every name is listed. Example: the filter "QVNAME,sm%" gives the pattern
    // "sm%"; "qvname," gives an empty pattern, which lists only users with an empty name.
    QString pattern = QStringLiteral("%");
    if (!filter.isEmpty()) {
        const qsizetype comma = filter.indexOf(QLatin1Char(','));
        if (comma < 0 || filter.left(comma).compare(UserFilterField, Qt::CaseInsensitive) != 0)
            return TCommandResult::Error(
                QStringLiteral("Unsupported user filter; expected \"qvname,\" and a name pattern"));
        pattern = filter.mid(comma + 1);
    }
    const BadgeText::TNamePattern names(pattern);
    // Protection is applied to each record before the XML escapes it.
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
    // The stored record keeps all its other values: only the bit count and PIN time come from the
    // request, and the PIN data is cleared. The name key is taken again from the rewritten record.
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
    // Each schedule becomes its own comma text, held under the keys S1, S2, … of the outer list;
    // number ends as the count.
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
    const QString id = Required(TNamedValues::FromCommaText(parameters), APIParams::ScheduleID);
    const std::optional<QStringList> badges = m_store.ScheduleBadges(id);
    if (!badges)
        return TCommandResult::Error(UnknownSchedule(id));
    TNamedValues list;
    int number = 0;
    for (const QString &badge : *badges) {
        TNamedValues entry;
        entry.SetValue(APIParams::ScheduleID, id);
        entry.SetValue(APIParams::BadgeID, badge);
        // Each entry repeats the schedule ID beside the badge, under the keys B1, B2, ….
        list.SetValue(QStringLiteral("B%1").arg(++number), entry.ToCommaText());
    }
    return TCommandResult::Data(list.ToCommaText(), QStringLiteral("%1 badges").arg(number));
}

TCommandResult TBadgeCommands::AddSchedule(const QString &parameters)
{
    const TNamedValues values = TNamedValues::FromCommaText(parameters);
    const QString id = Required(values, APIParams::ScheduleID);
    // The name is optional; an empty one is stored as given.
    m_store.PutSchedule(id, values.Value(APIParams::ScheduleName));
    return TCommandResult::Ok();
}

TCommandResult TBadgeCommands::DeleteSchedule(const QString &parameters)
{
    const QString id = Required(TNamedValues::FromCommaText(parameters), APIParams::ScheduleID);
    if (!m_store.DeleteSchedule(id))
        return TCommandResult::Error(UnknownSchedule(id));
    return TCommandResult::Ok();
}

TCommandResult TBadgeCommands::SetComment(const QString &parameters)
{
    const TNamedValues values = TNamedValues::FromCommaText(parameters);
    const QString id = Required(values, APIParams::ScheduleID);
    if (!m_store.SetScheduleComment(id, values.Value(APIParams::ScheduleComment)))
        return TCommandResult::Error(UnknownSchedule(id));
    return TCommandResult::Ok();
}

TCommandResult TBadgeCommands::SetSchedule(const QString &parameters)
{
    const TNamedValues values = TNamedValues::FromCommaText(parameters);
    const QString id = Required(values, APIParams::ScheduleID);
    const QString data = values.Value(APIParams::ScheduleData);
    // The text is parsed only to check it; what is stored is the text as received. The check comes
    // before the look-up, so bad text on an unknown schedule reports the bad text.
    try {
        TSchedule schedule;
        schedule.FromString(data);
    } catch (const Exception &error) {
        return TCommandResult::Error(QStringLiteral("Invalid schedule text: ") + error.Message());
    }
    // Setting the data also stamps the current UTC time, which GETSCHEDULES returns as the
    // last-set time.
    if (!m_store.SetScheduleData(id, data, QDateTime::currentDateTimeUtc()))
        return TCommandResult::Error(UnknownSchedule(id));
    return TCommandResult::Ok();
}

TCommandResult TBadgeCommands::AttachBadge(const QString &parameters)
{
    const TNamedValues values = TNamedValues::FromCommaText(parameters);
    const QString id = Required(values, APIParams::ScheduleID);
    const QString badge = Required(values, APIParams::BadgeID);
    if (!m_store.AddScheduleBadge(id, badge))
        return TCommandResult::Error(UnknownSchedule(id));
    return TCommandResult::Ok();
}

TCommandResult TBadgeCommands::DetachBadge(const QString &parameters)
{
    const TNamedValues values = TNamedValues::FromCommaText(parameters);
    const QString id = Required(values, APIParams::ScheduleID);
    const QString badge = Required(values, APIParams::BadgeID);
    switch (m_store.DeleteScheduleBadge(id, badge)) {
    case TBadgeStore::TDetach::Detached:
        return TCommandResult::Ok();
    case TBadgeStore::TDetach::UnknownSchedule:
        return TCommandResult::Error(UnknownSchedule(id));
    // Leaves the switch to the error below, which also answers any other value.
    case TBadgeStore::TDetach::NotAttached:
        break;
    }
    return TCommandResult::Error(QStringLiteral("Badge %1 is not attached to schedule %2").arg(badge, id));
}
