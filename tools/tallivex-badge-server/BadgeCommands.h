#pragma once

#include <QDateTime>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <utility>

class TBadgeStore;

// What one command answers: "OK", an "ERROR:" text, or data that travels
// back through the payload pipeline.
struct TCommandResult
{
    enum class TKind
    {
        Ok,
        Error,
        Data,
    };

    TKind Kind = TKind::Ok;
    QString Text;
    // A short remark for the request log only.
    QString Note;

    static TCommandResult Ok(const QString &note = QString()) { return {TKind::Ok, QString(), note}; }
    static TCommandResult Error(const QString &message) { return {TKind::Error, message, QString()}; }
    static TCommandResult Data(const QString &text, const QString &note = QString())
    {
        return {TKind::Data, text, note};
    }
};

// The command vocabulary on top of the store, as a server of the given
// protocol version answers it. Command words compare without regard to case.
// Words the server does not know (the clients' "bogus" probe among them)
// are answered "OK" and change nothing, as old servers answer the commands
// that came after them (EDIT below protocol 201, GETALL at 100).
class TBadgeCommands
{
public:
    TBadgeCommands(TBadgeStore &store, uint32_t protocol) : m_store(store), m_protocol(protocol) {}

    // Store failures come back as "ERROR:" results, never as exceptions.
    TCommandResult Execute(const QString &command, const QString &parameters);

private:
    TCommandResult Get(const QString &badgeID);
    TCommandResult Add(const QString &record);
    TCommandResult Edit(const QString &parameters);
    TCommandResult Delete(const QString &badgeID);
    TCommandResult GetAll(const QString &filter);
    TCommandResult SetPin(const QString &record);
    TCommandResult GetSchedules();
    TCommandResult GetScheduleBadges(const QString &parameters);
    TCommandResult AddSchedule(const QString &parameters);
    TCommandResult DeleteSchedule(const QString &parameters);
    TCommandResult SetComment(const QString &parameters);
    TCommandResult SetSchedule(const QString &parameters);
    TCommandResult AttachBadge(const QString &parameters);
    TCommandResult DetachBadge(const QString &parameters);

    TBadgeStore &m_store;
    uint32_t m_protocol;
};

namespace BadgeText {

// EDIT's parameter text: the old record, one space, the new record. The old
// record's last line ends before the space, and record lines never begin
// with a space, so the first line end followed by a space is the seam.
// Returns false when there is no space at all.
bool SplitEditParameters(const QString &parameters, QString &oldRecord, QString &newRecord);

// GETALL's name pattern: "%" any run of characters, "_" any one character,
// matched against the whole name without regard to letter case.
class TNamePattern
{
public:
    explicit TNamePattern(const QString &pattern);
    bool Matches(const QString &name) const;

private:
    QRegularExpression m_expression;
    // Only "%": every name matches that the expression can read at all.
    bool m_matchesAny = false;
};

// The GETALL reply: root "users", one "user" per record with the record
// text in the attribute "qvuserinfo". Characters XML cannot carry become "?".
// Written as QXmlStreamWriter writes it (prolog without encoding, empty
// elements closed with "/>", a line end after the root), character by
// character the same.
QString UserListXml(const QStringList &records);

// When a schedule was last set, as the reply writes it: UTC, in the short
// date and long time form of the server's regional settings.
QString LastSetText(const QDateTime &utc);

} // namespace BadgeText
