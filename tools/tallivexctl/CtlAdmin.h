#pragma once

#include "unitAPIInterfaces.h"
#include "unitTQVUser.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <exception>
#include <memory>

// What the administration commands share: the two API objects, built as the
// window builds them but with error raising on (every failure is reported),
// the reading of GET and GETALL replies (by the protocol rules the window
// uses too, TProtocolRules), and the enrolment of one badge.
namespace CtlAdmin {

// The codecs and the table of communications types; first thing each
// administration command does.
void Init();

// The read and write connections to the configured badge server.
class TConnection
{
public:
    TConnection();

    IRFUsers &Users() { return *m_users; }
    IRFAdmin &Admin() { return *m_admin; }
    ISchedAdmin &Schedules() { return *m_schedules; }
    IServerAdmin &Server() { return *m_server; }

private:
    std::shared_ptr<IRFUsers> m_users;
    std::shared_ptr<IRFAdmin> m_admin;
    std::shared_ptr<ISchedAdmin> m_schedules;
    std::shared_ptr<IServerAdmin> m_server;
};

// A badge looked up: the record text as the server holds it (opened when
// protected) and the record read from it.
struct TLookup
{
    QString Text;
    TQVUser User;
    uint32_t Protocol = 0;
    bool Enrolled() const { return !User.BadgeID().isEmpty(); }
};
TLookup LookUp(TConnection &connection, const QString &badgeID);

// The users whose product user name matches a search text ("*" ignored, no
// regard to case; empty for everyone), in reply order. Raises when the
// server cannot search.
QList<TQVUser> Search(TConnection &connection, const QString &searchText);

enum class TEnrolled
{
    Added,
    Updated
};
// Assigns the badge to DOMAIN/user: EDIT of the badge's record when it is
// enrolled and the server can edit, else ADD. The record keeps the fields it
// had, but not the passwords and directory-service account.
TEnrolled Enroll(TConnection &connection, const QString &badgeID, const QString &user, const QString &domain);

// Checks the three values of an enrolment; empty when they are usable, else
// what is wrong with them.
QString CheckEnrolment(const QString &badgeID, const QString &user, const QString &domain);

// The time of a PIN reset: now in UTC, as a date and a time of the
// workstation's regional settings.
QString PinTimeText();

// The readable text of an error: its message, line ends as "\n".
QString ErrorText(const std::exception &error);
// Whether an error says that the server could not be reached at all.
bool IsConnectionFailure(const std::exception &error);

// A user record for --json output (no passwords, no PIN data).
QJsonObject UserJson(const TQVUser &user);

} // namespace CtlAdmin
