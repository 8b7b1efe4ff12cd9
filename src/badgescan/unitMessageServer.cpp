/*
 * Reaches the message server over the session bus. Each IMessageServer2 method becomes one
 * blocking D-Bus call to the server's well-known name and object path, and the outputs of the
 * reply are read back by position. Every failure is raised as EOleException with the ProgID as its
 * source: a missing bus, an error reply, or a reply with too few outputs. GetActiveMessageServer
 * checks that the name has an owner before it hands out a client, and StartMessageServer first
 * asks the bus to activate the server.
 */
#include "unitMessageServer.h"

#include "unitMessageServerDBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>

namespace {

const QString ServerSource = MessageServerProgID;

[[noreturn]] void RaiseUnavailable(const QString &why)
{
    throw EOleException(QStringLiteral("The message server is not running: %1").arg(why),
                        HResult::MK_E_UNAVAILABLE_, ServerSource);
}

QDBusConnection SessionBus()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // This is checked on every call, not once. A bus that is lost after the lookup therefore
    // raises MK_E_UNAVAILABLE rather than a D-Bus error.
    if (!bus.isConnected())
        RaiseUnavailable(QStringLiteral("no session bus (%1)").arg(bus.lastError().message()));
    return bus;
}

// The server behind the interfaces: one blocking call per method, to the
// well-known name, never starting a server that is not running.
class TDBusMessageServer : public IMessageServer2
{
public:
    void UnregisterInstance(const QString &Channel, const QString &Instance) override
    {
        Call(MessageServerDBus::Interface, QStringLiteral("UnregisterInstance"), {Channel, Instance}, 0);
    }

    int32_t QueueMessage(const QString &Channel, const QString &Instance, const QString &Kind,
                         const QString &Params, int32_t MessageNumber, int32_t Lifetime) override
    {
        const QDBusMessage reply = Call(MessageServerDBus::Interface, QStringLiteral("QueueMessage"),
                                        {Channel, Instance, Kind, Params, MessageNumber, Lifetime}, 1);
        return reply.arguments().at(0).toInt();
    }

    TFetchedMessage FetchMessage(const QString &Channel, const QString &Instance) override
    {
        const QDBusMessage reply =
            Call(MessageServerDBus::Interface, QStringLiteral("FetchMessage"), {Channel, Instance}, 5);
        const QList<QVariant> out = reply.arguments();
        TFetchedMessage message;
        message.Kind = out.at(0).toString();
        message.Params = out.at(1).toString();
        message.MessageNumber = out.at(2).toInt();
        message.SecondsLeft = out.at(3).toInt();
        message.Remaining = out.at(4).toInt();
        return message;
    }

    int32_t PendingCount(const QString &Channel, const QString &Instance) override
    {
        return Call(MessageServerDBus::Interface, QStringLiteral("PendingCount"), {Channel, Instance}, 1)
            .arguments()
            .at(0)
            .toInt();
    }

    QString ListInstances(const QString &Channel) override
    {
        return Call(MessageServerDBus::Interface, QStringLiteral("ListInstances"), {Channel}, 1)
            .arguments()
            .at(0)
            .toString();
    }

    QString Probe() override
    {
        return Call(MessageServerDBus::Interface, QStringLiteral("Probe"), {}, 1)
            .arguments()
            .at(0)
            .toString();
    }

    void RegisterInstance(const QString &Channel, const QString &Instance, const QString &EventName) override
    {
        // This is the only method on the second interface; every other method goes to Interface.
        Call(MessageServerDBus::Interface2, QStringLiteral("RegisterInstance"),
             {Channel, Instance, EventName}, 0);
    }

private:
    static QDBusMessage Call(const QString &interface, const QString &method,
                             const QList<QVariant> &arguments, int expectedOutputs)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(MessageServerProgID, MessageServerDBus::ObjectPath,
                                                           interface, method);
        call.setArguments(arguments);
        // Without this, the bus could launch the server on demand; only StartMessageServer may
        // start it.
        call.setAutoStartService(false);
        const QDBusMessage reply = SessionBus().call(call, QDBus::Block, MessageServerDBus::CallTimeoutMs);
        // An error reply keeps the server's error name, so OleCodeOfDBusError can map timeouts and
        // vanished peers to their own codes. Any other name gives E_FAIL.
        if (reply.type() == QDBusMessage::ErrorMessage) {
            throw EOleException(
                QStringLiteral("%1 failed: %2 (%3)").arg(method, reply.errorMessage(), reply.errorName()),
                MessageServerDBus::OleCodeOfDBusError(reply.errorName()), ServerSource);
        }
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < expectedOutputs)
            throw EOleException(
                QStringLiteral("%1 failed: the message server sent a reply of the wrong form").arg(method),
                HResult::E_FAIL_, ServerSource);
        return reply;
    }
};

} // namespace

std::shared_ptr<IMessageServer2> GetActiveMessageServer()
{
    QDBusConnection bus = SessionBus();
    // This asks the bus itself whether the name has an owner. An invalid reply means the bus did
    // not answer.
    const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(MessageServerProgID);
    if (!owned.isValid())
        RaiseUnavailable(owned.error().message());
    if (!owned.value())
        RaiseUnavailable(QStringLiteral("no owner of %1 on the session bus").arg(MessageServerProgID));
    return std::make_shared<TDBusMessageServer>();
}

std::shared_ptr<IMessageServer2> StartMessageServer()
{
    QDBusConnection bus = SessionBus();
    const QDBusReply<bool> owned = bus.interface()->isServiceRegistered(MessageServerProgID);
    // When the owner query fails, no start is tried, and the lookup below raises with the bus's
    // error.
    if (owned.isValid() && !owned.value()) {
        const QDBusReply<void> started = bus.interface()->startService(MessageServerProgID);
        if (!started.isValid())
            RaiseUnavailable(QStringLiteral("it could not be started: %1").arg(started.error().message()));
    }
    // The second lookup is what confirms that an owner exists after activation.
    return GetActiveMessageServer();
}
