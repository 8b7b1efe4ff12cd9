/*
 * Turns each administration call into one command exchange through the shared runner. Every
 * operation runs inside AsOleResult, so whatever escapes reaches the caller as an OLE error. Most
 * operations go through Passing or Guarded, while EditUser and GetServerVersion call Run
 * themselves because they need the protocol version from the result, not only the reply.
 * ProtocolVersion reads the version the runner stored and makes no exchange; f_ThrowCOMErrors,
 * fixed at construction, is the only other state Guarded consults.
 */
#include "unitAPIManagementTCP.h"

#include "unitAPICommands.h"
#include "unitProtocolRules.h"

namespace {

// Handed to the runner, which names it in the entry and exit log lines of every operation of this
// object.
const QString Unit = QStringLiteral("unitAPIManagementTCP");

} // namespace

// Passed to ClassifyServerError when a guarded operation meets a non-OLE error while
// ThrowCOMErrors is on.
const QString TTCPAdminObject::ClassName = QStringLiteral("TTCPAdminObject");

TTCPAdminObject::TTCPAdminObject(bool ThrowCOMErrors, const QString &Server, int32_t Port,
                                 const QString &Encrypt, const QString &Compress)
    : f_ThrowCOMErrors(ThrowCOMErrors), f_Runner(Unit, Server, Port, Encrypt, Compress)
{}

TTCPAdminObject::~TTCPAdminObject() = default;

TTCPCommandRunner::TResult TTCPAdminObject::Run(const QString &Method, const QString &Cmd,
                                                const QString &Params)
{
    return f_Runner.Run(Method, Cmd, Params);
}

QString TTCPAdminObject::Passing(const QString &Method, const QString &Cmd, const QString &Params)
{
    // There is no handler inside the work, so any exception from the exchange reaches AsOleResult
    // unchanged.
    return APIObject::AsOleResult([&] { return Run(Method, Cmd, Params).Reply; });
}

QString TTCPAdminObject::Guarded(const QString &Method, const QString &Cmd, const QString &Params)
{
    return APIObject::AsOleResult([&] {
        try {
            return Run(Method, Cmd, Params).Reply;
        } catch (const EOleException &) {
            // Caught before std::exception so that OLE errors leave unchanged, whatever
            // f_ThrowCOMErrors says.
            throw;
        } catch (const std::exception &error) {
            // With the flag off the failure is swallowed: void operations return normally and the
            // listings return an empty QString, which reads the same as an empty listing.
            if (!f_ThrowCOMErrors)
                return QString();
            APIErrors::ClassifyServerError(APIObject::MessageOf(error), ClassName);
        }
    });
}

// --- IRFAdmin ---------------------------------------------------------------

void TTCPAdminObject::AddUser(const QString &record)
{
    Guarded(QStringLiteral("AddUser"), APICommands::Add, APIText::AddParams(record));
}

void TTCPAdminObject::DeleteUser(const QString &badgeID)
{
    Passing(QStringLiteral("DeleteUser"), APICommands::Delete, APIText::DeleteParams(badgeID));
}

void TTCPAdminObject::EditUser(const QString &oldRecord, const QString &newRecord)
{
    APIObject::AsOleResult([&] {
        // The command goes out first; only then does the version say whether
        // the server could edit at all.
        const TTCPCommandRunner::TResult result =
            Run(QStringLiteral("EditUser"), APICommands::Edit, APIText::EditParams(oldRecord, newRecord));
        // Example: a server announcing 200 has already received EDIT when CanEditUsers answers
        // false, so the not-supported error comes after the exchange; with 202 the call returns
        // normally.
        if (!TProtocolRules(result.Version).CanEditUsers())
            throw APIErrors::NotSupportedError();
    });
}

QString TTCPAdminObject::GetAllUsers(const QString &filter)
{
    // The reply goes back as received; the attributes that versions 101 and 200 protect are not
    // opened here.
    return Passing(QStringLiteral("GetAllUsers"), APICommands::GetAll, APIText::GetAllParams(filter));
}

int32_t TTCPAdminObject::ProtocolVersion()
{
    // No exchange and no OLE wrapper: it only reads the version that the last Run of this object
    // stored, or 0 if none has run.
    return static_cast<int32_t>(f_Runner.ServerVersion());
}

void TTCPAdminObject::SetPinData(const QString &record)
{
    Guarded(QStringLiteral("SetPinData"), APICommands::SetPin, APIText::SetPinParams(record));
}

// --- IServerAdmin -----------------------------------------------------------

uint32_t TTCPAdminObject::GetServerVersion()
{
    return APIObject::AsOleResult([&] {
        // The reply text is discarded and only the version learned by this exchange is returned;
        // Run has also stored it for ProtocolVersion.
        return Run(QStringLiteral("GetServerVersion"), APICommands::GetServerVersion,
                   APIText::GetServerVersionParams())
            .Version;
    });
}

// --- ISchedAdmin ------------------------------------------------------------

QString TTCPAdminObject::GetAllSchedules()
{
    return Guarded(QStringLiteral("GetAllSchedules"), APICommands::GetAllSchedules,
                   APIText::GetAllSchedulesParams());
}

QString TTCPAdminObject::GetAllBadgesInSchedule(const QString &scheduleID)
{
    return Guarded(QStringLiteral("GetAllBadgesInSchedule"), APICommands::GetAllBadgesInSchedule,
                   APIText::GetAllBadgesInScheduleParams(scheduleID));
}

void TTCPAdminObject::AddSchedule(const QString &scheduleID, const QString &name)
{
    Guarded(QStringLiteral("AddSchedule"), APICommands::AddSchedule,
            APIText::AddScheduleParams(scheduleID, name));
}

void TTCPAdminObject::DeleteSchedule(const QString &scheduleID)
{
    Guarded(QStringLiteral("DeleteSchedule"), APICommands::DeleteSchedule,
            APIText::DeleteScheduleParams(scheduleID));
}

void TTCPAdminObject::SetScheduleComment(const QString &scheduleID, const QString &comment)
{
    Guarded(QStringLiteral("SetScheduleComment"), APICommands::SetScheduleComment,
            APIText::SetScheduleCommentParams(scheduleID, comment));
}

void TTCPAdminObject::SetSchedule(const QString &scheduleID, const QString &scheduleText)
{
    Guarded(QStringLiteral("SetSchedule"), APICommands::SetSchedule,
            APIText::SetScheduleParams(scheduleID, scheduleText));
}

void TTCPAdminObject::AddBadgeIDToSchedule(const QString &scheduleID, const QString &badgeID)
{
    Guarded(QStringLiteral("AddBadgeIDToSchedule"), APICommands::AddBadgeIDToSchedule,
            APIText::AddBadgeIDToScheduleParams(scheduleID, badgeID));
}

void TTCPAdminObject::DeleteBadgeIDFromSchedule(const QString &scheduleID, const QString &badgeID)
{
    Guarded(QStringLiteral("DeleteBadgeIDFromSchedule"), APICommands::DeleteBadgeIDFromSchedule,
            APIText::DeleteBadgeIDFromScheduleParams(scheduleID, badgeID));
}
