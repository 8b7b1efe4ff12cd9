// tallivex-fake-logind: a stand-in for systemd-logind on the session bus, for
// tests and for trying the badge-scanning hand-over on a machine without
// logind. It owns org.freedesktop.login1 and serves one session's properties
// (org.freedesktop.DBus.Properties Get and GetAll on
// /org/freedesktop/login1/session/auto and on the session's own path). A
// control object, /org/tallivex/FakeLogind (interface org.tallivex.FakeLogind),
// changes what it answers:
//
//   SetLockedHint(b), SetState(s)      the two properties the hand-over reads
//   SetSessionProperty(s name, v)      any property, of any type (or a new one)
//   RemoveSessionProperty(s name)      as an older logind without it
//   RemoveSession(), RestoreSession()  the caller's session disappears, returns
//   SetAnswer(s)                       "properties" (as logind does), "text"
//                                      (a reply of the wrong signature) or
//                                      "held" (replies wait for the next
//                                      SetAnswer; never answered, they time out)
//   QueryCount() -> u                  property requests seen so far
//   HeldCount() -> u                   requests waiting for an answer
//   Quit()
//
// It prints "ready" on stdout once it owns the name.

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QList>
#include <QPair>
#include <QTextStream>
#include <QVariantMap>

namespace {

// Reported as the Id property; SessionPathName is the escaped form of this same id and must change
// with it.
const QString SessionId = QStringLiteral("7");
// The session's own object path: logind escapes a leading digit ("7" is "_37").
const QString SessionPathName = QStringLiteral("_37");
// Registered with SubPath, so every path below it reaches TFakeLogind; IsSessionPath then picks
// the two it serves.
const QString SessionsRoot = QStringLiteral("/org/freedesktop/login1/session");
const QString SessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString PropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString IntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString ControlPath = QStringLiteral("/org/tallivex/FakeLogind");
const QString ControlInterface = QStringLiteral("org.tallivex.FakeLogind");

// Builds the Seat property as a D-Bus (so) structure of the seat name and its object path, e.g.
// "seat0" and "/org/freedesktop/login1/seat/seat0"; going through QDBusArgument makes the two
// travel as one struct, not as two values.
QVariant SeatValue(const QString &seat)
{
    QDBusArgument argument;
    argument.beginStructure();
    argument << seat << QDBusObjectPath(QStringLiteral("/org/freedesktop/login1/seat/") + seat);
    argument.endStructure();
    return QVariant::fromValue(argument);
}

// The properties served at start; the control calls change this map in place, and RestoreSession
// does not reset it, so changes made before a RemoveSession are still there afterwards.
QVariantMap InitialProperties()
{
    return {
        {QStringLiteral("Id"), SessionId},
        {QStringLiteral("Name"), QStringLiteral("tester")},
        {QStringLiteral("Seat"), SeatValue(QStringLiteral("seat0"))},
        {QStringLiteral("TTY"), QString()},
        {QStringLiteral("Type"), QStringLiteral("wayland")},
        {QStringLiteral("Class"), QStringLiteral("user")},
        {QStringLiteral("Active"), true},
        {QStringLiteral("Remote"), false},
        {QStringLiteral("State"), QStringLiteral("active")},
        {QStringLiteral("LockedHint"), false},
    };
}

// Session paths describe only the Properties interface; the org.freedesktop.login1.Session name
// appears only as the interface argument that Answer checks.
const char SessionIntrospection[] = R"(  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg name="interface" type="s" direction="in"/>
      <arg name="property" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="GetAll">
      <arg name="interface" type="s" direction="in"/>
      <arg name="properties" type="a{sv}" direction="out"/>
    </method>
  </interface>
)";

const char ControlIntrospection[] = R"(  <interface name="org.tallivex.FakeLogind">
    <method name="SetLockedHint"><arg name="locked" type="b" direction="in"/></method>
    <method name="SetState"><arg name="state" type="s" direction="in"/></method>
    <method name="SetSessionProperty">
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="in"/>
    </method>
    <method name="RemoveSessionProperty"><arg name="name" type="s" direction="in"/></method>
    <method name="RemoveSession"/>
    <method name="RestoreSession"/>
    <method name="SetAnswer"><arg name="answer" type="s" direction="in"/></method>
    <method name="QueryCount"><arg name="count" type="u" direction="out"/></method>
    <method name="HeldCount"><arg name="count" type="u" direction="out"/></method>
    <method name="Quit"/>
  </interface>
)";

// One object is registered at both roots and routes each message by path and interface; its fields
// hold the served properties, whether the session exists, the answer mode, the request count and
// the requests held back.
class TFakeLogind final : public QDBusVirtualObject
{
public:
    QString introspect(const QString &path) const override
    {
        // Any other path gets an empty string. The sessions root lists "auto" and "_37" as child
        // nodes so that tools walking the tree can find the session paths.
        if (path == ControlPath)
            return QString::fromLatin1(ControlIntrospection);
        if (IsSessionPath(path))
            return QString::fromLatin1(SessionIntrospection);
        if (path == SessionsRoot)
            return QStringLiteral("  <node name=\"auto\"/>\n  <node name=\"") + SessionPathName +
                   QStringLiteral("\"/>\n");
        return QString();
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Returning false leaves the message unhandled for QtDBus, which covers other interfaces
        // and paths below the root that are not session paths.
        if (message.path() == ControlPath && message.interface() == ControlInterface)
            return Control(message, connection);
        if (IsSessionPath(message.path()) && message.interface() == PropertiesInterface)
            return Properties(message, connection);
        return false;
    }

private:
    // Only "auto" and the escaped session id count; any other name under the sessions root is not
    // a session.
    static bool IsSessionPath(const QString &path)
    {
        return path == SessionsRoot + QStringLiteral("/auto") ||
               path == SessionsRoot + QLatin1Char('/') + SessionPathName;
    }

    bool Properties(const QDBusMessage &message, const QDBusConnection &connection)
    {
        // Only Get and GetAll are served; Set and any other Properties member are left unhandled
        // and are not counted.
        if (message.member() != QLatin1String("Get") && message.member() != QLatin1String("GetAll"))
            return false;
        // The count goes up before the held check, so held requests show in QueryCount as well as
        // in HeldCount.
        ++m_queries;
        if (m_answer == QLatin1String("held")) {
            // setDelayedReply stops QtDBus from sending an automatic reply when this handler
            // returns; the connection is kept so AnswerHeld can reply on the same one later.
            message.setDelayedReply(true);
            m_held.append({message, connection});
            return true;
        }
        connection.send(Answer(message));
        return true;
    }

    QDBusMessage Answer(const QDBusMessage &message) const
    {
        // A removed session wins over every other setting, "text" included: each request gets
        // logind's NoSessionForPID error.
        if (!m_present)
            return message.createErrorReply(QStringLiteral("org.freedesktop.login1.NoSessionForPID"),
                                            QStringLiteral("Caller does not belong to any known session"));
        const QList<QVariant> arguments = message.arguments();
        // arguments.value(0) yields an empty QVariant when the argument is missing, so a call
        // without an interface name also gets UnknownInterface.
        if (arguments.value(0).toString() != SessionInterface)
            return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                                            QStringLiteral("Unknown interface"));
        // "text" answers with a bare string where Get expects v and GetAll expects a{sv}, so
        // clients can be tested against a reply of the wrong signature.
        if (m_answer == QLatin1String("text"))
            return message.createReply(QStringLiteral("not the properties"));
        if (message.member() == QLatin1String("Get")) {
            const QString name = arguments.value(1).toString();
            if (!m_properties.contains(name))
                return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                                QStringLiteral("Unknown property"));
            // Wrapping the value in QDBusVariant gives the reply the v signature Get requires; the
            // GetAll map goes out as a{sv}.
            return message.createReply(QVariant::fromValue(QDBusVariant(m_properties.value(name))));
        }
        return message.createReply(QVariant::fromValue(m_properties));
    }

    // Replies are built only now, so a change made while requests were held shows in them:
    // SetLockedHint(true) followed by SetAnswer("properties") answers the held requests with
    // LockedHint true. std::exchange empties m_held first, so HeldCount reads 0 afterwards.
    void AnswerHeld()
    {
        const QList<QPair<QDBusMessage, QDBusConnection>> held = std::exchange(m_held, {});
        for (const auto &[message, connection] : held)
            connection.send(Answer(message));
    }

    // Every branch ends in exactly one reply sent below, an empty method return by default. An
    // unknown member, or a known one with the wrong number of arguments, gets InvalidArgs instead.
    bool Control(const QDBusMessage &message, const QDBusConnection &connection)
    {
        const QString member = message.member();
        const QList<QVariant> arguments = message.arguments();
        QDBusMessage reply = message.createReply();
        if (member == QLatin1String("SetLockedHint") && arguments.size() == 1) {
            m_properties.insert(QStringLiteral("LockedHint"), arguments[0].toBool());
        } else if (member == QLatin1String("SetState") && arguments.size() == 1) {
            m_properties.insert(QStringLiteral("State"), arguments[0].toString());
        } else if (member == QLatin1String("SetSessionProperty") && arguments.size() == 2) {
            // The value arrives as a D-Bus variant; unwrapping it stores the inner value, so Get
            // wraps it only once. A name that is not in the map yet is added.
            m_properties.insert(arguments[0].toString(), arguments[1].value<QDBusVariant>().variant());
        } else if (member == QLatin1String("RemoveSessionProperty") && arguments.size() == 1) {
            m_properties.remove(arguments[0].toString());
        } else if (member == QLatin1String("RemoveSession")) {
            m_present = false;
        } else if (member == QLatin1String("RestoreSession")) {
            m_present = true;
        } else if (member == QLatin1String("SetAnswer") && arguments.size() == 1) {
            // Any string other than "held" releases the waiting requests. An unknown string then
            // answers like "properties", since Answer only tests for "text".
            m_answer = arguments[0].toString();
            if (m_answer != QLatin1String("held"))
                AnswerHeld();
        } else if (member == QLatin1String("QueryCount")) {
            // Converted to uint so the reply carries the u signature the introspection promises.
            reply = message.createReply(QVariant::fromValue(uint(m_queries)));
        } else if (member == QLatin1String("HeldCount")) {
            reply = message.createReply(QVariant::fromValue(uint(m_held.size())));
        } else if (member == QLatin1String("Quit")) {
            // The quit is queued, so the reply is sent below before the event loop exits.
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        } else {
            reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                             QStringLiteral("Unknown control call or arguments"));
        }
        connection.send(reply);
        return true;
    }

    // Starts as InitialProperties(), and only the control calls change it.
    QVariantMap m_properties = InitialProperties();
    bool m_present = true;
    // Checked for "held" in Properties and for "text" in Answer; any other value answers with the
    // properties.
    QString m_answer = QStringLiteral("properties");
    int m_queries = 0;
    // Each held request is kept with the connection it came on until AnswerHeld replies to it.
    QList<QPair<QDBusMessage, QDBusConnection>> m_held;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QTextStream err(stderr);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is nothing to serve, so the process exits with code 1 and the
    // bus's error.
    if (!bus.isConnected()) {
        err << "tallivex-fake-logind: no session bus: " << bus.lastError().message() << "\n";
        return 1;
    }
    TFakeLogind logind;
    // The control object is registered without SubPath, so only its exact path reaches Control.
    if (!bus.registerVirtualObject(SessionsRoot, &logind, QDBusConnection::SubPath) ||
        !bus.registerVirtualObject(ControlPath, &logind)) {
        err << "tallivex-fake-logind: cannot register its objects\n";
        return 1;
    }
    // The objects are registered before the name is claimed, so a caller that sees
    // org.freedesktop.login1 can already reach them.
    if (!bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        err << "tallivex-fake-logind: cannot own org.freedesktop.login1: " << bus.lastError().message()
            << "\n";
        return 1;
    }
    // Qt::endl flushes, so a test waiting on a pipe reads "ready" at once.
    QTextStream(stdout) << "ready" << Qt::endl;
    return application.exec();
}
