#pragma once

#include "Exceptions.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>

// The texts the API objects exchange with the badge server: command words,
// how each parameter text is laid out, how the replies are read, and how
// failures are reported. The network exchange itself is the command client's.

namespace APICommands {

inline constexpr QLatin1StringView Get("GET");
inline constexpr QLatin1StringView Add("ADD");
inline constexpr QLatin1StringView Edit("EDIT");
inline constexpr QLatin1StringView Delete("DELETE");
inline constexpr QLatin1StringView GetAll("GETALL");
inline constexpr QLatin1StringView SetPin("SP");
// Any word the server does not know: the exchange only teaches the client
// the server's protocol version.
inline constexpr QLatin1StringView GetServerVersion("bogus");
inline constexpr QLatin1StringView GetAllSchedules("GS");
inline constexpr QLatin1StringView GetAllBadgesInSchedule("GBS");
inline constexpr QLatin1StringView AddSchedule("AS");
inline constexpr QLatin1StringView DeleteSchedule("DS");
inline constexpr QLatin1StringView SetScheduleComment("SC");
inline constexpr QLatin1StringView SetSchedule("SS");
inline constexpr QLatin1StringView AddBadgeIDToSchedule("ABS");
inline constexpr QLatin1StringView DeleteBadgeIDFromSchedule("DBS");

} // namespace APICommands

// Names of the schedule commands' named values.
namespace APIParams {

inline constexpr QLatin1StringView ScheduleID("ID_SCH");
inline constexpr QLatin1StringView ScheduleName("ID_NAME");
inline constexpr QLatin1StringView ScheduleData("ID_DAT");
inline constexpr QLatin1StringView ScheduleComment("ID_COM");
inline constexpr QLatin1StringView BadgeID("ID_BDG");
// Replies only: when the schedule was last set (UTC, regional date and time).
inline constexpr QLatin1StringView ScheduleLastSet("ID_SS");

} // namespace APIParams

namespace APIErrors {

// The server does not support the operation (EDIT below protocol version 201).
inline constexpr int32_t NotSupported = -21000;
// Error raising on: a connection failure, and every other failure.
inline constexpr int32_t ConnectionFailure = -4000;
inline constexpr int32_t ServerFailure = -10000;

inline constexpr QLatin1StringView SourceUnit("unitAPIManagementTCP");
inline constexpr QLatin1StringView NotSupportedMessage("Error Message");
inline constexpr QLatin1StringView NotSupportedSource("unitAPIManagementTCP.EditUser");

// Raises the OLE error for a failed command while error raising is on: the
// message upper-cased, code ConnectionFailure when it holds one of the
// socket error numbers of a failed connection, else ServerFailure, and as
// source SourceUnit followed directly by the object's class name.
[[noreturn]] void ClassifyServerError(const QString &text, const QString &className);

// The error EditUser raises for servers that cannot edit a user.
EOleException NotSupportedError();

} // namespace APIErrors

namespace APIText {

// --- Parameter texts, one builder per command -------------------------------

// GET, ADD, DELETE, SP and GETALL carry their argument as given.
inline QString GetParams(const QString &badgeID)
{
    return badgeID;
}
inline QString AddParams(const QString &record)
{
    return record;
}
inline QString DeleteParams(const QString &badgeID)
{
    return badgeID;
}
inline QString SetPinParams(const QString &record)
{
    return record;
}
inline QString GetAllParams(const QString &filter)
{
    return filter;
}
// The old and the new record text side by side, joined by one space.
QString EditParams(const QString &oldRecord, const QString &newRecord);
inline QString GetServerVersionParams()
{
    return QString();
}
inline QString GetAllSchedulesParams()
{
    return QString();
}

// Named values in the order shown; a name whose value is empty is left out.
QString GetAllBadgesInScheduleParams(const QString &scheduleID);
QString AddScheduleParams(const QString &scheduleID, const QString &name);
QString DeleteScheduleParams(const QString &scheduleID);
QString SetScheduleCommentParams(const QString &scheduleID, const QString &comment);
QString SetScheduleParams(const QString &scheduleID, const QString &scheduleText);
QString AddBadgeIDToScheduleParams(const QString &scheduleID, const QString &badgeID);
QString DeleteBadgeIDFromScheduleParams(const QString &scheduleID, const QString &badgeID);

// The user search's GETALL filter: "qvname," and the search text with every
// "*" removed between two "%". A text of blanks only searches for everyone.
QString UserSearchFilter(const QString &searchText);

// The record of a PIN reset: badge ID, bit count 0 and the time of the reset
// (UTC, as the caller writes date and time), nothing else.
QString PinResetRecord(const QString &badgeID, const QString &pinTime);

// A new schedule's ID: a GUID in braces with upper-case digits, 38 characters.
QString NewScheduleID();

// --- Replies ----------------------------------------------------------------

// Opens a protected record text. It receives the attribute's characters as
// byte text in the workstation's ANSI code page.
using TUnprotectFunction = std::function<QString(const QByteArray &)>;

// GETALL: the "qvuserinfo" attribute of every "user" child of the root
// "users", in document order; opened with unprotect when one is given. A
// user without the attribute gives an empty record text. Empty or
// unreadable XML gives no users at all.
QStringList ReadUserList(const QString &xml, const TUnprotectFunction &unprotect = {});

// The same reading of a plain (not protected) list, split in up to
// partCount parts read at once on threads of their own. Gives nothing when
// the document is not the plain form such a split reads exactly (comments,
// CDATA, a DTD, processing instructions, namespace declarations on the root,
// an error anywhere, a split that does not fall between the root's
// children): the caller then reads it in one pass. ReadUserList uses it for
// long documents.
std::optional<QStringList> ReadUserListInParts(const QString &xml, int partCount);

// One schedule of the GS reply.
struct TScheduleInfo
{
    QString ScheduleID;   // ID_SCH
    QString Name;         // ID_NAME
    QString ScheduleText; // ID_DAT, the schedule's own text
    QString Comment;      // ID_COM
    QString LastSet;      // ID_SS, empty when unknown

    bool operator==(const TScheduleInfo &) const = default;
};

// The fields of one schedule record; missing names read as empty.
TScheduleInfo ReadScheduleInfo(const QString &recordText);
// GS: one entry per item with a non-empty value, in reply order; item names
// are not looked at.
QList<TScheduleInfo> ReadScheduleList(const QString &reply);
// GBS: the non-empty ID_BDG values, in reply order.
QStringList ReadScheduleBadgeList(const QString &reply);

} // namespace APIText
