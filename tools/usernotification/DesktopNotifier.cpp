/*
 * Sends notices to the freedesktop notification service over the session bus, or writes them as
 * lines on stderr. Show and Withdraw make blocking D-Bus calls through Call. The first failure is
 * reported once by ServiceFailed, which also forgets whether the service reads markup. After that,
 * each notice still tries the bus before falling back to stderr, unless the notifier was built for
 * stderr only.
 */
#include "DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>
#include <cstdio>

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
// Long enough for a notification service the bus starts on demand.
constexpr int CallTimeoutMs = 10000;
// The urgency hint's values.
constexpr uchar NormalUrgency = 1;
// Kept as uchar because the notification specification types the urgency hint as a byte;
// QVariant::fromValue keeps that type for the bus.
constexpr uchar CriticalUrgency = 2;

QDBusMessage Call(const QString &method, const QList<QVariant> &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, method);
    call.setArguments(arguments);
    // Blocks the calling thread until the reply or the timeout; a timeout comes back as an error
    // message, not as an exception.
    return QDBusConnection::sessionBus().call(call, QDBus::Block, CallTimeoutMs);
}

void WriteLine(const QString &line)
{
    std::fprintf(stderr, "usernotification: %s\n", qUtf8Printable(line));
    std::fflush(stderr);
}

QString Quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

QString EscapeNotificationMarkup(const QString &Text)
{
    QString escaped = Text;
    // & is replaced first, so the & of the &lt; and &gt; entities added afterwards is not escaped
    // again.
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return escaped;
}

uint32_t TDesktopNotifier::Show(const QString &Kind, const QString &Title, const QString &Text, bool Critical,
                                uint32_t Replaces)
{
    if (!m_stderrOnly) {
        // A blank title gives the application name as the summary; any other title is sent
        // trimmed.
        const QString summary = Title.trimmed().isEmpty() ? ApplicationName : Title.trimmed();
        const QString body = ServiceSupportsMarkup() ? EscapeNotificationMarkup(Text) : Text;
        QVariantMap hints;
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(Critical ? CriticalUrgency : NormalUrgency));
        // Notify's arguments in order: application name, ID to replace (0 for a new notice), no
        // icon, summary, body, no actions, hints, and -1 for the service's own expiry time.
        const QDBusMessage reply = Call(QStringLiteral("Notify"),
                                        {ApplicationName, Replaces, QString(), summary, body, QStringList(),
                                         hints, int32_t(-1)});
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            return reply.arguments().first().toUInt();
        // Reached on an error reply or a reply without arguments; the notice then goes to stderr
        // below.
        ServiceFailed(reply.errorMessage());
    }
    WriteLine(Kind + (Critical ? QStringLiteral(" (critical) ") : QStringLiteral(" ")) + Quoted(Title) +
              QLatin1Char(' ') + Quoted(Text));
    return 0;
}

void TDesktopNotifier::Withdraw(const QString &Kind, uint32_t Id)
{
    // An ID of 0 means the notice went to stderr, so there is nothing to close on the bus.
    if (Id != 0 && !m_stderrOnly) {
        const QDBusMessage reply = Call(QStringLiteral("CloseNotification"), {Id});
        if (reply.type() == QDBusMessage::ReplyMessage)
            return;
        ServiceFailed(reply.errorMessage());
    }
    WriteLine(Kind + QStringLiteral(": the server-down notice is withdrawn"));
}

bool TDesktopNotifier::ServiceSupportsMarkup()
{
    if (!m_markup) {
        const QDBusMessage reply = Call(QStringLiteral("GetCapabilities"), {});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return true; // escaped text is safe either way; ask again next time
        m_markup = reply.arguments().first().toStringList().contains(QStringLiteral("body-markup"));
    }
    return *m_markup;
}

void TDesktopNotifier::ServiceFailed(const QString &Why)
{
    // Said once: the service may come later (the bus starts it on demand).
    if (m_saidNoService)
        return;
    m_saidNoService = true;
    // Forgotten so that the capabilities are asked for again when a service answers later.
    m_markup.reset();
    WriteLine(QStringLiteral("no desktop notification service (%1); notices go to stderr").arg(Why));
}
