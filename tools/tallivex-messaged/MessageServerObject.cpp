/*
 * Serves the message-server D-Bus interface as a virtual object. handleMessage passes each call to
 * Answer, which checks interface, method and signature and forwards the arguments to the store in
 * m_store. Store errors become D-Bus error replies, and QueueMessage also sets the named event the
 * store returns. An empty reply from Answer means the call is not this object's, and handleMessage
 * then reports it unhandled. With verbose on, Trace prints every answered call to stderr.
 */
#include "MessageServerObject.h"

#include "NamedEvent.h"
#include "unitMessageServerDBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <cstdio>

namespace {

// A client creates its event before it registers, so the event is set up
// long before a message comes; an object that is not ready at once is not
// waited for, or a broken one could stall every call of the server.
constexpr int EventSetUpGraceMs = 20;

QString Quoted(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString) {
        QString text = value.toString();
        // Strings over 80 characters are cut to 77 plus "...", 80 in all; other values print
        // through toString.
        if (text.size() > 80)
            text = text.left(77) + QStringLiteral("...");
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    return value.toString();
}

} // namespace

TMessageServerObject::TMessageServerObject(TMessageStoreLimits limits, bool verbose, QObject *parent)
    : QDBusVirtualObject(parent), m_store(limits), m_verbose(verbose)
{}

QString TMessageServerObject::introspect(const QString &) const
{
    return MessageServerDBus::IntrospectionXml();
}

bool TMessageServerObject::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    QDBusMessage reply = Answer(message, message.signature());
    // Unhandled calls are neither traced nor answered here.
    if (reply.type() == QDBusMessage::InvalidMessage)
        return false;
    Trace(message, reply.type() == QDBusMessage::ErrorMessage
                       ? QStringLiteral("error %1: %2").arg(reply.errorName(), reply.errorMessage())
                       : QStringLiteral("ok"));
    connection.send(reply);
    return true;
}

QDBusMessage TMessageServerObject::Answer(const QDBusMessage &message, const QString &signature)
{
    const QString iface = message.interface();
    // A call without an interface is accepted; one naming another interface is left unhandled.
    if (!iface.isEmpty() && iface != MessageServerDBus::Interface && iface != MessageServerDBus::Interface2)
        return QDBusMessage();
    const QString method = message.member();
    const QList<QVariant> in = message.arguments();
    auto wrongArguments = [&](const QString &expected) {
        return message.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
            QStringLiteral("%1 takes the arguments (%2), not (%3)").arg(method, expected, signature));
    };
    const bool second = method == QLatin1String("RegisterInstance");
    // When an interface is named, RegisterInstance must come through Interface2 and every other
    // method through Interface; without one, any method is accepted.
    if (!iface.isEmpty() && (iface == MessageServerDBus::Interface2) != second)
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                        QStringLiteral("No method %1 in %2").arg(method, iface));
    try {
        if (method == QLatin1String("RegisterInstance")) {
            // Signatures must match exactly, so each in[] index used below exists and holds the
            // expected type.
            if (signature != QStringLiteral("sss"))
                return wrongArguments(QStringLiteral("sss"));
            m_store.Register(in[0].toString(), in[1].toString(), in[2].toString());
            return message.createReply();
        }
        if (method == QLatin1String("UnregisterInstance")) {
            if (signature != QStringLiteral("ss"))
                return wrongArguments(QStringLiteral("ss"));
            m_store.Unregister(in[0].toString(), in[1].toString());
            return message.createReply();
        }
        if (method == QLatin1String("QueueMessage")) {
            if (signature != QStringLiteral("ssssii"))
                return wrongArguments(QStringLiteral("ssssii"));
            const QString eventName = m_store.Queue(in[0].toString(), in[1].toString(), in[2].toString(),
                                                    in[3].toString(), in[4].toInt(), in[5].toInt());
            // The reply 0 follows the event attempt: a missing event, or a std::exception while
            // setting it, is only logged and never turns into an error reply.
            SetEvent(eventName);
            return message.createReply(QVariant(0));
        }
        if (method == QLatin1String("FetchMessage")) {
            if (signature != QStringLiteral("ss"))
                return wrongArguments(QStringLiteral("ss"));
            const TTakenMessage taken = m_store.Take(in[0].toString(), in[1].toString());
            return message.createReply(
                QList<QVariant>{taken.Kind, taken.Params, taken.Number, taken.SecondsLeft, taken.Remaining});
        }
        if (method == QLatin1String("PendingCount")) {
            if (signature != QStringLiteral("ss"))
                return wrongArguments(QStringLiteral("ss"));
            return message.createReply(QVariant(m_store.Pending(in[0].toString(), in[1].toString())));
        }
        if (method == QLatin1String("ListInstances")) {
            if (signature != QStringLiteral("s"))
                return wrongArguments(QStringLiteral("s"));
            // The instances go back as one newline-separated string.
            return message.createReply(QVariant(m_store.Instances(in[0].toString()).join(QLatin1Char('\n'))));
        }
        if (method == QLatin1String("Probe")) {
            if (!signature.isEmpty())
                return wrongArguments(QString());
            return message.createReply(QVariant(QStringLiteral("tallivex-messaged")));
        }
    } catch (const TMessageStoreError &error) {
        // The store's own error name and message go to the caller.
        return message.createErrorReply(error.Name, error.Message);
    }
    // Any other method name leaves the call unhandled.
    return QDBusMessage();
}

void TMessageServerObject::SetEvent(const QString &eventName)
{
    // An empty name means the store has no event to set.
    if (eventName.isEmpty())
        return;
    const QString name = QStringLiteral("Global\\") + eventName;
    try {
        // Only an event its client created is set: creating one here would
        // leave an object that nobody removes.
        if (const auto event = TNamedEvent::OpenExisting(name, EventSetUpGraceMs))
            event->Set();
        else if (m_verbose)
            std::fprintf(stderr, "tallivex-messaged: no event %s to set\n", qPrintable(name));
    } catch (const std::exception &error) {
        // Printed even when verbose is off.
        std::fprintf(stderr, "tallivex-messaged: cannot set %s: %s\n", qPrintable(name), error.what());
    }
}

void TMessageServerObject::Trace(const QDBusMessage &message, const QString &outcome) const
{
    if (!m_verbose)
        return;
    QStringList arguments;
    // Each argument is quoted and shortened by Quoted.
    for (const QVariant &argument : message.arguments())
        arguments << Quoted(argument);
    std::fprintf(stderr, "tallivex-messaged: %s(%s) from %s: %s\n", qPrintable(message.member()),
                 qPrintable(arguments.join(QStringLiteral(", "))), qPrintable(message.service()),
                 qPrintable(outcome));
    std::fflush(stderr);
}
