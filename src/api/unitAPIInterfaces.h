#pragma once

#include <QString>

#include <cstdint>

// The badge server's COM-style interfaces as the window and the tools see
// them. A method that fails raises EOleException (src/os/Exceptions.h): the
// failure result of the object turned back into an error object, carrying the
// error's own negative code or E_UNEXPECTED, and its description.
//
// Objects are shared with std::shared_ptr. An object that offers several
// interfaces derives from all of them; asking for another interface is
// std::dynamic_pointer_cast (null when the object does not offer it).

// Look-ups: the window's read connection.
class IRFUsers
{
public:
    virtual ~IRFUsers() = default;

    // GET: the record text of the badge, as received.
    virtual QString GetQVUserInfoFromID(const QString &badgeID) = 0;
    // The protocol version learned by the last exchange; 0 before the first.
    virtual int32_t ProtocolVersion() = 0;
};

// Administration of users and PINs: the window's write connection.
class IRFAdmin
{
public:
    virtual ~IRFAdmin() = default;

    virtual void AddUser(const QString &record) = 0;
    virtual void DeleteUser(const QString &badgeID) = 0;
    virtual void EditUser(const QString &oldRecord, const QString &newRecord) = 0;
    virtual QString GetAllUsers(const QString &filter) = 0;
    virtual int32_t ProtocolVersion() = 0;
    virtual void SetPinData(const QString &record) = 0;
};

class IServerAdmin
{
public:
    virtual ~IServerAdmin() = default;

    // Runs one exchange and answers the protocol version it learned.
    virtual uint32_t GetServerVersion() = 0;
};

class ISchedAdmin
{
public:
    virtual ~ISchedAdmin() = default;

    virtual QString GetAllSchedules() = 0;
    virtual QString GetAllBadgesInSchedule(const QString &scheduleID) = 0;
    virtual void AddSchedule(const QString &scheduleID, const QString &name) = 0;
    virtual void DeleteSchedule(const QString &scheduleID) = 0;
    virtual void SetScheduleComment(const QString &scheduleID, const QString &comment) = 0;
    virtual void SetSchedule(const QString &scheduleID, const QString &scheduleText) = 0;
    virtual void AddBadgeIDToSchedule(const QString &scheduleID, const QString &badgeID) = 0;
    virtual void DeleteBadgeIDFromSchedule(const QString &scheduleID, const QString &badgeID) = 0;
};
