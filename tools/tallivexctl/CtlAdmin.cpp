/*
 * Gives the tallivexctl commands access to the badge server's user and admin objects. TConnection
 * holds those objects, and LookUp, Search and Enroll convert between server replies and TQVUser
 * records using the TProtocolRules for the server's version. CheckEnrolment validates input before
 * an enrolment, and ErrorText and IsConnectionFailure turn exceptions into messages and a
 * connection-failure test. UserJson gives the JSON shape that the commands print.
 */
#include "CtlAdmin.h"

#include "CtlCodecInput.h"
#include "RegionalText.h"
#include "unitAPICommands.h"
#include "unitAPIManagementTCP.h"
#include "unitAPIUserTCP.h"
#include "unitProtocolRules.h"

#include <QDateTime>
#include <QLocale>

namespace CtlAdmin {

void Init()
{
    CtlCodec::InitCodecs();
}

// The schedule and server interfaces are casts of the one admin object, so all admin calls go
// through it. A cast yields null if the object does not implement that interface.
TConnection::TConnection()
    : m_users(std::make_shared<TTCPUserObject>()),
      m_admin(std::make_shared<TTCPAdminObject>(true, QString(), -1, QString(), QString())),
      m_schedules(std::dynamic_pointer_cast<ISchedAdmin>(m_admin)),
      m_server(std::dynamic_pointer_cast<IServerAdmin>(m_admin))
{}

TLookup LookUp(TConnection &connection, const QString &badgeID)
{
    TLookup lookup;
    // The reply is opened with the rules for the version the user object reports after this
    // request. The opened text is kept in Text, because Enroll passes it to EditUser as the old
    // record.
    const QString reply = connection.Users().GetQVUserInfoFromID(badgeID);
    lookup.Protocol = static_cast<uint32_t>(connection.Users().ProtocolVersion());
    lookup.Text = TProtocolRules(lookup.Protocol).OpenGetReply(reply);
    lookup.User = TQVUser(lookup.Text);
    return lookup;
}

QList<TQVUser> Search(TConnection &connection, const QString &searchText)
{
    // The version is read after GetAllUsers. If its rules deny searching, an Exception naming the
    // server and its version is thrown.
    const QString xml = connection.Admin().GetAllUsers(APIText::UserSearchFilter(searchText));
    const TProtocolRules rules(static_cast<uint32_t>(connection.Admin().ProtocolVersion()));
    if (!rules.CanSearchUsers())
        throw Exception(
            QStringLiteral("This server does not support searching users (%1, protocol version %2).")
                .arg(rules.ServerDescription())
                .arg(rules.Version()));
    QList<TQVUser> users;
    // Each entry is unprotected as the version's rules require before it is parsed into a TQVUser.
    for (const QString &text : APIText::ReadUserList(xml, rules.UserListUnprotect()))
        users.append(TQVUser(text));
    return users;
}

TEnrolled Enroll(TConnection &connection, const QString &badgeID, const QString &user, const QString &domain)
{
    const TLookup held = LookUp(connection, badgeID);
    // An existing record is reused so that fields not set below, such as PIN data, are kept. A
    // badge that is not enrolled starts from an empty TQVUser.
    TQVUser record = held.Enrolled() ? held.User : TQVUser();
    record.SetBadgeID(badgeID);
    record.SetNTName(user);
    record.SetNTDomain(domain);
    record.SetQVName(domain + QLatin1Char('/') + user);
    // Passwords and NDS fields are cleared on every enrolment, including updates.
    record.SetNTPassword(QByteArray());
    record.SetNDSName(QString());
    record.SetNDSTree(QString());
    record.SetNDSPassword(QByteArray());
    const QString text = record.GetQVUserInfo();
    // Editing in place needs both an existing enrolment and rules that allow editing. Otherwise
    // AddUser is sent, and for a badge that was already enrolled the result still counts as
    // Updated.
    if (held.Enrolled() && TProtocolRules(held.Protocol).CanEditUsers()) {
        connection.Admin().EditUser(held.Text, text);
        return TEnrolled::Updated;
    }
    connection.Admin().AddUser(text);
    return held.Enrolled() ? TEnrolled::Updated : TEnrolled::Added;
}

namespace {

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

} // namespace

QString CheckEnrolment(const QString &badgeID, const QString &user, const QString &domain)
{
    if (badgeID.isEmpty())
        return QStringLiteral("no badge ID");
    if (user.isEmpty())
        return QStringLiteral("no user name");
    if (domain.isEmpty())
        return QStringLiteral("no domain");
    // A record holds one value per line, and the product user name is
    // domain/user: neither may be broken up.
    if (hasLineBreak(badgeID) || hasLineBreak(user) || hasLineBreak(domain))
        return QStringLiteral("a value holds a line break");
    // The product user name is built as domain/user, so a slash is rejected in the domain; the
    // user name is not checked for one.
    if (domain.contains(QLatin1Char('/')))
        return QStringLiteral("the domain \"%1\" holds a \"/\"").arg(domain);
    // An empty string means the input is acceptable; any other value is the message to show.
    return QString();
}

QString PinTimeText()
{
    return RegionalText::DateTimeText(QDateTime::currentDateTimeUtc());
}

QString ErrorText(const std::exception &error)
{
    // The project's Exception supplies its Message, while any other exception has its what() read
    // as UTF-8.
    QString text = dynamic_cast<const Exception *>(&error) ? static_cast<const Exception &>(error).Message()
                                                           : QString::fromUtf8(error.what());
    // CRLF pairs become LF, so multi-line server messages print with single line ends.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

bool IsConnectionFailure(const std::exception &error)
{
    try {
        // The classifier is called only for the exception it throws. A thrown EOleException whose
        // code is ConnectionFailure means a connection failure, and if nothing is thrown the
        // answer is false.
        APIErrors::ClassifyServerError(ErrorText(error), QString());
    } catch (const EOleException &classified) {
        return classified.ErrorCode() == APIErrors::ConnectionFailure;
    }
    return false;
}

QJsonObject UserJson(const TQVUser &user)
{
    // pinSet only reports whether PIN data is present; the PIN data itself is never written.
    return QJsonObject{
        {QStringLiteral("badge"), user.BadgeID()},     {QStringLiteral("user"), user.NTName()},
        {QStringLiteral("domain"), user.NTDomain()},   {QStringLiteral("qvName"), user.QVName()},
        {QStringLiteral("bitCount"), user.BitCount()}, {QStringLiteral("pinSet"), !user.PinData().isEmpty()},
        {QStringLiteral("pinTime"), user.PinTime()},   {QStringLiteral("id"), user.QVID()},
        {QStringLiteral("sid"), user.SID()},
    };
}

} // namespace CtlAdmin
