/*
 * Plays the badge server's two connections for the application tests. TFakeFactory hands out a
 * read object and a write object, both holding one TFakeBadgeServer by reference. Each operation
 * runs through Serve, so its body executes on the server's home thread. There Enter records the
 * call and runs OnCall, the object copies Version, and TakeFailure may supply a scripted failure,
 * which is thrown or, in the guarded operations, dropped. Users are kept as record texts keyed by
 * badge ID and schedules as a list; the reply builders render them as record text, XML or comma
 * text, protected for some protocol versions.
 */
#include "FakeBadgeServer.h"

#include "AnsiCodePage.h"
#include "CommaText.h"
#include "Exceptions.h"
#include "unitAPICommands.h"
#include "unitProtectedText.h"
#include "unitTQVUser.h"

#include <QThread>
#include <QXmlStreamWriter>
#include <atomic>

namespace {

// The read connection.
class TFakeUserObject final : public IRFUsers, public std::enable_shared_from_this<TFakeUserObject>
{
public:
    // The server is held by reference, so it must outlive this object and every body still queued
    // on its thread.
    explicit TFakeUserObject(TFakeBadgeServer &server) : m_server(server) {}

    QString GetQVUserInfoFromID(const QString &badgeID) override
    {
        // The body captures a shared pointer to this object, so a queued body keeps it alive after
        // an abandoned caller returns.
        return m_server.Serve<QString>([self = shared_from_this(), badgeID] {
            TFakeBadgeServer &server = self->m_server;
            server.Enter(QStringLiteral("GetQVUserInfoFromID"), {badgeID});
            // The version is copied on every call, so ProtocolVersion reports 0 until the first
            // GetQVUserInfoFromID.
            self->m_version = server.Version;
            // Here a scripted failure is always thrown, whatever the admin object's error mode.
            if (const std::optional<TFakeFailure> failure =
                    server.TakeFailure(QStringLiteral("GetQVUserInfoFromID")))
                throw EOleException(failure->Message, failure->Code);
            return server.GetUserReply(badgeID);
        });
    }

    int32_t ProtocolVersion() override { return m_version; }

private:
    TFakeBadgeServer &m_server;
    // Atomic because it is written on the home thread while ProtocolVersion reads it directly on
    // the caller's thread.
    std::atomic<int32_t> m_version{0};
};

// The write connection, with both error modes of the guarded operations.
class TFakeAdminObject final : public IRFAdmin,
                               public IServerAdmin,
                               public ISchedAdmin,
                               public std::enable_shared_from_this<TFakeAdminObject>
{
public:
    TFakeAdminObject(TFakeBadgeServer &server, bool throwCOMErrors)
        : m_server(server), m_throwCOMErrors(throwCOMErrors)
    {}

    void AddUser(const QString &record) override
    {
        // The record is stored exactly as given, under the badge ID parsed from it. QMap::insert
        // replaces any earlier record for that badge.
        Call([record](TFakeAdminObject &self) {
            if (!self.Guarded(QStringLiteral("AddUser"), {record}))
                return;
            const TQVUser user(record);
            self.m_server.Users.insert(user.BadgeID(), record);
        });
    }

    void DeleteUser(const QString &badgeID) override
    {
        Call([badgeID](TFakeAdminObject &self) {
            self.Passing(QStringLiteral("DeleteUser"), {badgeID});
            TFakeBadgeServer &server = self.m_server;
            // Refused or unknown badges throw E_UNEXPECTED_ with the badge in the message, after
            // the call has been recorded.
            if (server.RefusedDeletes.contains(badgeID) || !server.Users.contains(badgeID))
                throw EOleException(QStringLiteral("Badge not found: ") + badgeID, HResult::E_UNEXPECTED_);
            server.Users.remove(badgeID);
        });
    }

    void EditUser(const QString &oldRecord, const QString &newRecord) override
    {
        Call([oldRecord, newRecord](TFakeAdminObject &self) {
            self.Passing(QStringLiteral("EditUser"), {oldRecord, newRecord});
            // The version was just copied by Passing, so it reflects Version at this call. Servers
            // at 100, 101 and 200 reject edits.
            const int32_t version = self.m_version;
            if (version == 100 || version == 101 || version == 200)
                throw APIErrors::NotSupportedError();
            const TQVUser oldUser(oldRecord);
            const TQVUser newUser(newRecord);
            // Removal comes before insertion, so an edit that keeps the badge ID replaces its
            // record, and one that changes it moves the record to the new key.
            self.m_server.Users.remove(oldUser.BadgeID());
            self.m_server.Users.insert(newUser.BadgeID(), newRecord);
        });
    }

    QString GetAllUsers(const QString &filter) override
    {
        return m_server.Serve<QString>([self = shared_from_this(), filter] {
            self->Passing(QStringLiteral("GetAllUsers"), {filter});
            TFakeBadgeServer &server = self->m_server;
            // A test-set GetAllUsersReply wins over the reply built from Users.
            return server.GetAllUsersReply ? server.GetAllUsersReply(filter) : server.GetAllReply(filter);
        });
    }

    int32_t ProtocolVersion() override { return m_version; }

    void SetPinData(const QString &record) override
    {
        // Only recorded and possibly failed; nothing is stored.
        Call([record](TFakeAdminObject &self) { self.Guarded(QStringLiteral("SetPinData"), {record}); });
    }

    uint32_t GetServerVersion() override
    {
        return m_server.Serve<uint32_t>([self = shared_from_this()] {
            self->Passing(QStringLiteral("GetServerVersion"), {});
            return uint32_t(self->m_server.Version);
        });
    }

    QString GetAllSchedules() override
    {
        return m_server.Serve<QString>([self = shared_from_this()] {
            // A dropped failure makes the reply an empty string rather than the list.
            if (!self->Guarded(QStringLiteral("GetAllSchedules"), {}))
                return QString();
            TFakeBadgeServer &server = self->m_server;
            return server.GetAllSchedulesReply ? server.GetAllSchedulesReply() : server.GetSchedulesReply();
        });
    }

    QString GetAllBadgesInSchedule(const QString &scheduleID) override
    {
        return m_server.Serve<QString>([self = shared_from_this(), scheduleID] {
            if (!self->Guarded(QStringLiteral("GetAllBadgesInSchedule"), {scheduleID}))
                return QString();
            TFakeBadgeServer &server = self->m_server;
            return server.GetAllBadgesInScheduleReply ? server.GetAllBadgesInScheduleReply(scheduleID)
                                                      : server.GetScheduleBadgesReply(scheduleID);
        });
    }

    void AddSchedule(const QString &scheduleID, const QString &name) override
    {
        Call([scheduleID, name](TFakeAdminObject &self) {
            // AddSchedule does not check for an existing ID, so duplicates can exist and
            // FindSchedule then sees only the first.
            if (self.Guarded(QStringLiteral("AddSchedule"), {scheduleID, name}))
                self.m_server.AddSchedule(scheduleID, name);
        });
    }

    void DeleteSchedule(const QString &scheduleID) override
    {
        Call([scheduleID](TFakeAdminObject &self) {
            if (!self.Guarded(QStringLiteral("DeleteSchedule"), {scheduleID}))
                return;
            QList<TFakeSchedule> &schedules = self.m_server.Schedules;
            for (qsizetype i = 0; i < schedules.size(); ++i) {
                if (schedules.at(i).ID == scheduleID)
                    schedules.removeAt(i--);
            }
        });
    }

    void SetScheduleComment(const QString &scheduleID, const QString &comment) override
    {
        Call([scheduleID, comment](TFakeAdminObject &self) {
            if (!self.Guarded(QStringLiteral("SetScheduleComment"), {scheduleID, comment}))
                return;
            // An unknown schedule ID is ignored silently, and only the first schedule with the ID
            // is changed.
            if (TFakeSchedule *schedule = self.m_server.FindSchedule(scheduleID))
                schedule->Comment = comment;
        });
    }

    void SetSchedule(const QString &scheduleID, const QString &scheduleText) override
    {
        Call([scheduleID, scheduleText](TFakeAdminObject &self) {
            if (!self.Guarded(QStringLiteral("SetSchedule"), {scheduleID, scheduleText}))
                return;
            if (TFakeSchedule *schedule = self.m_server.FindSchedule(scheduleID))
                schedule->Data = scheduleText;
        });
    }

    void AddBadgeIDToSchedule(const QString &scheduleID, const QString &badgeID) override
    {
        Call([scheduleID, badgeID](TFakeAdminObject &self) {
            if (!self.Guarded(QStringLiteral("AddBadgeIDToSchedule"), {scheduleID, badgeID}))
                return;
            if (TFakeSchedule *schedule = self.m_server.FindSchedule(scheduleID))
                schedule->Badges.append(badgeID);
        });
    }

    void DeleteBadgeIDFromSchedule(const QString &scheduleID, const QString &badgeID) override
    {
        Call([scheduleID, badgeID](TFakeAdminObject &self) {
            if (!self.Guarded(QStringLiteral("DeleteBadgeIDFromSchedule"), {scheduleID, badgeID}))
                return;
            if (TFakeSchedule *schedule = self.m_server.FindSchedule(scheduleID))
                schedule->Badges.removeAll(badgeID);
        });
    }

private:
    // One call without a reply, served on the application's thread.
    template<class Body>
    void Call(Body body)
    {
        // Serve always needs a value, so a body without a reply returns true, which is discarded.
        m_server.Serve<bool>([self = shared_from_this(), body] {
            body(*self);
            return true;
        });
    }

    // A scripted failure is always thrown here, whatever the error mode, unlike in Guarded.
    void Passing(const QString &operation, const QStringList &arguments)
    {
        m_server.Enter(operation, arguments);
        m_version = m_server.Version;
        if (const std::optional<TFakeFailure> failure = m_server.TakeFailure(operation))
            throw EOleException(failure->Message, failure->Code);
    }

    // False when the call failed and error raising is off: the failure is
    // dropped and the caller sees success, as the real object does.
    bool Guarded(const QString &operation, const QStringList &arguments)
    {
        m_server.Enter(operation, arguments);
        m_version = m_server.Version;
        const std::optional<TFakeFailure> failure = m_server.TakeFailure(operation);
        if (!failure)
            return true;
        // OLE failures are thrown in both error modes.
        if (failure->OleError)
            throw EOleException(failure->Message, failure->Code);
        // In raising mode, the message goes to APIErrors::ClassifyServerError under the name
        // TTCPAdminObject. If that returns, false follows just as in the other mode.
        if (m_throwCOMErrors)
            APIErrors::ClassifyServerError(failure->Message, QStringLiteral("TTCPAdminObject"));
        return false;
    }

    TFakeBadgeServer &m_server;
    bool m_throwCOMErrors;
    std::atomic<int32_t> m_version{0};
};

class TFakeFactory final : public IDataSourceFactory
{
public:
    explicit TFakeFactory(TFakeBadgeServer &server) : m_server(server) {}

    std::shared_ptr<IRFUsers> CreateUserObject() override
    {
        // Each call makes a new read object, whose version starts at 0.
        return std::make_shared<TFakeUserObject>(m_server);
    }

    std::shared_ptr<IRFAdmin> CreateAdminObject(bool ThrowCOMErrors, const QString &Server, int32_t Port,
                                                const QString &Encrypt, const QString &Compress) override
    {
        // Recorded straight into Calls, without Enter, so OnCall does not run and no scripted
        // failure applies to this operation.
        m_server.Calls.append({QStringLiteral("CreateAdminObject"),
                               {ThrowCOMErrors ? QStringLiteral("true") : QStringLiteral("false"), Server,
                                QString::number(Port), Encrypt, Compress}});
        m_server.AdminThrowsCOMErrors = ThrowCOMErrors;
        return std::make_shared<TFakeAdminObject>(m_server, ThrowCOMErrors);
    }

private:
    TFakeBadgeServer &m_server;
};

bool Protects(int32_t version, bool userList)
{
    // List replies are protected at 101 and 200, single-user replies at 100 and 101. For example,
    // at 200 GETALL is protected, but GET is protected only with ProtectGetAt200.
    return userList ? (version == 101 || version == 200) : (version == 100 || version == 101);
}

QString Protected(const QString &text)
{
    // Protection works on ANSI bytes, so the text is converted there and back; characters outside
    // the code page come back as '?'.
    return AnsiCodePage::ToUnicode(ProtectText(AnsiCodePage::FromUnicode(text)));
}

} // namespace

void TFakeBadgeServer::Fail(const QString &operation, int times, TFakeFailure failure)
{
    // How times is used up is decided in TakeFailure.
    m_failures.append({operation, times, std::move(failure)});
}

void TFakeBadgeServer::AddUser(const QString &badgeID, const QString &name, const QString &domain)
{
    TQVUser user;
    user.SetBadgeID(badgeID);
    user.SetNTName(name);
    user.SetNTDomain(domain);
    // Written through GetQVUserInfo, so the stored record carries qvuser as domain/name when both
    // are given.
    Users.insert(badgeID, user.GetQVUserInfo());
}

TFakeSchedule &TFakeBadgeServer::AddSchedule(const QString &id, const QString &name, const QString &data,
                                             const QString &comment, const QStringList &badges)
{
    Schedules.append(TFakeSchedule{id, name, data, comment, QString(), badges});
    // The reference points into Schedules and holds only until that list next changes.
    return Schedules.last();
}

TFakeSchedule *TFakeBadgeServer::FindSchedule(const QString &id)
{
    for (TFakeSchedule &schedule : Schedules) {
        if (schedule.ID == id)
            return &schedule;
    }
    return nullptr;
}

QList<TFakeCall> TFakeBadgeServer::CallsOf(const QString &operation) const
{
    QList<TFakeCall> calls;
    for (const TFakeCall &call : Calls) {
        if (call.Operation == operation)
            calls.append(call);
    }
    return calls;
}

QStringList TFakeBadgeServer::OperationNames() const
{
    QStringList names;
    for (const TFakeCall &call : Calls)
        names.append(call.Operation);
    return names;
}

// m_home belongs to the constructing thread, which becomes the home thread that Serve posts bodies
// to.
TFakeBadgeServer::TFakeBadgeServer() : m_home(std::make_unique<QObject>()) {}

TFakeBadgeServer::~TFakeBadgeServer() = default;

bool TFakeBadgeServer::OnHomeThread() const
{
    return QThread::currentThread() == m_home->thread();
}

std::shared_ptr<IDataSourceFactory> TFakeBadgeServer::Factory()
{
    return std::make_shared<TFakeFactory>(*this);
}

void TFakeBadgeServer::Enter(const QString &operation, const QStringList &arguments)
{
    // The call is recorded and OnCall runs before any failure is taken, so even a failing call
    // appears in Calls and reaches OnCall.
    Calls.append({operation, arguments});
    if (OnCall)
        OnCall(operation);
}

std::optional<TFakeFailure> TFakeBadgeServer::TakeFailure(const QString &operation)
{
    // The first scripted entry for the operation applies, in the order Fail was called. A positive
    // count drops by one per use, and the entry is removed at zero. For example, Fail(op, 2) fails
    // two calls and then lets them pass. A count of 0 or less is never used up, so every call
    // fails.
    for (qsizetype i = 0; i < m_failures.size(); ++i) {
        TScripted &scripted = m_failures[i];
        if (scripted.Operation != operation)
            continue;
        const TFakeFailure failure = scripted.Failure;
        if (scripted.Times > 0 && --scripted.Times == 0)
            m_failures.removeAt(i);
        return failure;
    }
    return std::nullopt;
}

QString TFakeBadgeServer::GetUserReply(const QString &badgeID) const
{
    // An unknown badge yields an empty reply, which is never protected.
    const QString record = Users.value(badgeID);
    const bool protects = Protects(Version, false) || (Version == 200 && ProtectGetAt200);
    return protects && !record.isEmpty() ? Protected(record) : record;
}

QString TFakeBadgeServer::GetAllReply(const QString &filter) const
{
    // "qvname," and a pattern with "%" at both ends: the users whose product
    // user name holds the text between, without regard to case.
    QString pattern = filter.mid(filter.indexOf(QLatin1Char(',')) + 1);
    pattern.remove(QLatin1Char('%'));
    QString xml;
    QXmlStreamWriter writer(&xml);
    writer.writeStartElement(QStringLiteral("users"));
    for (auto it = Users.cbegin(); it != Users.cend(); ++it) {
        TQVUser user(it.value());
        // The record is written before QVName is tested, because writing fills in the derived
        // qvuser that the match must see.
        const QString record = user.GetQVUserInfo();
        if (!user.QVName().contains(pattern, Qt::CaseInsensitive))
            continue;
        writer.writeStartElement(QStringLiteral("user"));
        writer.writeAttribute(QStringLiteral("qvuserinfo"),
                              Protects(Version, true) ? Protected(record) : record);
        writer.writeEndElement();
    }
    writer.writeEndElement();
    return xml;
}

QString TFakeBadgeServer::GetSchedulesReply() const
{
    TNamedValues list;
    for (qsizetype i = 0; i < Schedules.size(); ++i) {
        const TFakeSchedule &schedule = Schedules.at(i);
        TNamedValues record;
        record.SetValue(APIParams::ScheduleID, schedule.ID);
        record.SetValue(APIParams::ScheduleName, schedule.Name);
        record.SetValue(APIParams::ScheduleData, schedule.Data);
        record.SetValue(APIParams::ScheduleComment, schedule.Comment);
        record.SetValue(APIParams::ScheduleLastSet, schedule.LastSet);
        // Keys are numbered by list position from S1, and each value is one schedule as nested
        // comma text.
        list.SetValue(QStringLiteral("S%1").arg(i + 1), record.ToCommaText());
    }
    return list.ToCommaText();
}

QString TFakeBadgeServer::GetScheduleBadgesReply(const QString &scheduleID) const
{
    TNamedValues list;
    for (const TFakeSchedule &schedule : Schedules) {
        if (schedule.ID != scheduleID)
            continue;
        for (qsizetype i = 0; i < schedule.Badges.size(); ++i) {
            TNamedValues record;
            record.SetValue(APIParams::ScheduleID, scheduleID);
            record.SetValue(APIParams::BadgeID, schedule.Badges.at(i));
            // Badge keys are numbered from B1 within the matching schedule.
            list.SetValue(QStringLiteral("B%1").arg(i + 1), record.ToCommaText());
        }
    }
    return list.ToCommaText();
}
