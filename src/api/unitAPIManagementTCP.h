#pragma once

#include "unitAPIInterfaces.h"
#include "unitTCPCommandRunner.h"

#include <QString>
#include <cstdint>

// The window's write connection: every administration command of the badge
// server, offered through IRFAdmin (users and PINs), IServerAdmin (the
// server's protocol version) and ISchedAdmin (schedules). The window holds
// IRFAdmin and reaches the other two with std::dynamic_pointer_cast.
//
// Two ways of failing, fixed per operation. Passing operations raise every
// failure. Guarded operations raise OLE errors (such as the code-page
// errors) always and any other failure only while ThrowCOMErrors is on, then
// as the OLE error ClassifyServerError builds from its message; with it off
// the failure is dropped and a listing answers the empty text.
class TTCPAdminObject : public IRFAdmin, public IServerAdmin, public ISchedAdmin
{
public:
    // An empty Server, a negative Port and empty method names select the
    // configured ones; the window passes false, "", -1, "", "".
    TTCPAdminObject(bool ThrowCOMErrors, const QString &Server, int32_t Port, const QString &Encrypt,
                    const QString &Compress);
    ~TTCPAdminObject() override;
    TTCPAdminObject(const TTCPAdminObject &) = delete;
    TTCPAdminObject &operator=(const TTCPAdminObject &) = delete;

    // IRFAdmin
    void AddUser(const QString &record) override;     // guarded
    void DeleteUser(const QString &badgeID) override; // passing
    // Passing; raises the not-supported error (-21000) after the exchange
    // when the server's protocol version cannot edit (100, 101, 200).
    void EditUser(const QString &oldRecord, const QString &newRecord) override;
    QString GetAllUsers(const QString &filter) override; // passing
    int32_t ProtocolVersion() override;                  // never fails
    void SetPinData(const QString &record) override;     // guarded

    // IServerAdmin: passing.
    uint32_t GetServerVersion() override;

    // ISchedAdmin: all guarded.
    QString GetAllSchedules() override;
    QString GetAllBadgesInSchedule(const QString &scheduleID) override;
    void AddSchedule(const QString &scheduleID, const QString &name) override;
    void DeleteSchedule(const QString &scheduleID) override;
    void SetScheduleComment(const QString &scheduleID, const QString &comment) override;
    void SetSchedule(const QString &scheduleID, const QString &scheduleText) override;
    void AddBadgeIDToSchedule(const QString &scheduleID, const QString &badgeID) override;
    void DeleteBadgeIDFromSchedule(const QString &scheduleID, const QString &badgeID) override;

    static const QString ClassName;

private:
    TTCPCommandRunner::TResult Run(const QString &Method, const QString &Cmd, const QString &Params);
    QString Guarded(const QString &Method, const QString &Cmd, const QString &Params);
    QString Passing(const QString &Method, const QString &Cmd, const QString &Params);

    bool f_ThrowCOMErrors;
    TTCPCommandRunner f_Runner;
};
