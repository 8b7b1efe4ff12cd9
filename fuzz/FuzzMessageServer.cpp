// What tallivex-messaged answers any client of the session bus: the input is
// a run of calls (method, interface, argument types and values) against one
// server object with small bounds. Every call of ours is answered with its
// method's reply or one of the server's errors, and one that is not ours is
// left to the bus; the queues behave as a model of them says (registration,
// order, bounds, a refused call changes nothing); the listing of a channel
// reads back, the way a reader's message is sent to every instance, as
// exactly the registered instances; and queueing for an instance sets its
// event and no other.

#include "FuzzSupport.h"
#include "MessageServerObject.h"
#include "NamedEvent.h"
#include "unitMessageBroadcast.h"
#include "unitMessageServerDBus.h"

#include <QDBusMessage>
#include <QElapsedTimer>
#include <array>
#include <deque>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Small, so that a short input reaches every bound.
TMessageStoreLimits Limits()
{
    // MaxLifetimeSeconds is not set here and keeps its default; TModel::Lifetime clamps with that
    // same default.
    TMessageStoreLimits limits;
    limits.MaxChannels = 3;
    limits.MaxInstancesPerChannel = 3;
    limits.MaxMessagesPerInstance = 4;
    limits.MaxNameLength = 40;
    limits.MaxKindLength = 8;
    limits.MaxParamsLength = 64;
    return limits;
}

// The server is expected to answer with these standard bus error names. ForeignInterface is one it
// does not serve.
const QString InvalidArgs = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
const QString UnknownMethod = QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod");
const QString ForeignInterface = QStringLiteral("org.example.NotOurs");

struct TMethod
{
    QString Name;
    QString Signature;
};
// The entries are indexed by TMethodIndex, so their order must match the enum. Probe's empty
// signature means it takes no arguments.
const std::array<TMethod, 7> Methods = {{{QStringLiteral("RegisterInstance"), QStringLiteral("sss")},
                                         {QStringLiteral("UnregisterInstance"), QStringLiteral("ss")},
                                         {QStringLiteral("QueueMessage"), QStringLiteral("ssssii")},
                                         {QStringLiteral("FetchMessage"), QStringLiteral("ss")},
                                         {QStringLiteral("PendingCount"), QStringLiteral("ss")},
                                         {QStringLiteral("ListInstances"), QStringLiteral("s")},
                                         {QStringLiteral("Probe"), QString()}}};
// Unknown is 7, one past the last method. In ReadCall, op % 8 gives each method and Unknown an
// equal share, and Unknown takes its name from the input.
enum TMethodIndex
{
    Register,
    Unregister,
    Queue,
    Fetch,
    Pending,
    List,
    Probe,
    Unknown
};

// Event names from the input are kept below a prefix of this process: a
// name must never reach another program's event on this machine.
const QString &EventPrefix()
{
    // The process id keeps concurrent fuzzing processes from sharing events.
    static const QString prefix = QStringLiteral("tallivex-fuzz-%1.").arg(::getpid());
    return prefix;
}
const QString &LiveEventName()
{
    static const QString name = EventPrefix() + QStringLiteral("live");
    return name;
}
// The one event that exists: queueing for an instance registered with it
// must set it.
TNamedEvent &LiveEvent()
{
    // The event is static, so one event serves every input of the process; TSession resets it at
    // the start of each input.
    static const std::unique_ptr<TNamedEvent> event =
        TNamedEvent::OpenOrCreate(QStringLiteral("Global\\") + LiveEventName());
    return *event;
}

// A few names most of the time, so that calls meet; any text otherwise.
QString Text(Fuzz::TReader &in)
{
    static const std::array<QString, 5> Pool = {QString(), QStringLiteral("A"), QStringLiteral("B"),
                                                QStringLiteral("C"), QStringLiteral("D")};
    const uint8_t choice = in.Byte();
    // From 0x00 to 0x7F a pool name is picked: the empty name or A to D. From 0x80 up, the low
    // seven bits give the number of bytes to take, so 0x83 takes 3 bytes.
    if (choice < 0x80)
        return Pool[choice % Pool.size()];
    return QString::fromUtf8(in.Take(choice & 0x7F));
}

QString EventName(Fuzz::TReader &in)
{
    const uint8_t choice = in.Byte();
    // 0x00–0x3F gives no event, which registration allows. 0x40–0x7F gives the live event. The
    // rest gives a prefixed name that no event has.
    if (choice < 0x40)
        return QString();
    if (choice < 0x80)
        return LiveEventName();
    return EventPrefix() + QString::fromUtf8(in.Take(choice & 0x7F));
}

struct TCall
{
    int Method = Unknown;
    QDBusMessage Message;
    QString Signature;
    QList<QVariant> Arguments;
};

// Arguments of the method's own types, or (when the input asks) of any
// types: the bus delivers whatever a client sends.
TCall ReadCall(Fuzz::TReader &in)
{
    TCall call;
    // The low three bits pick the method, bit 3 asks for random argument types, and bits 4–6 pick
    // the interface. For example, 0x2A gives QueueMessage, random types and the method's own
    // interface.
    const uint8_t op = in.Byte();
    call.Method = op % 8;
    QString name;
    if (call.Method == Unknown) {
        name = Text(in);
        // A name read for Unknown that happens to equal a method's name makes the call that
        // method.
        for (size_t i = 0; i < Methods.size(); ++i) {
            if (Methods[i].Name == name)
                call.Method = int(i);
        }
    } else {
        name = Methods[size_t(call.Method)].Name;
    }
    // RegisterInstance is served on Interface2 and every other method on Interface.
    const QString own =
        call.Method == Register ? MessageServerDBus::Interface2 : MessageServerDBus::Interface;
    const QString other =
        call.Method == Register ? MessageServerDBus::Interface : MessageServerDBus::Interface2;
    const int interfaceChoice = (op >> 4) & 7;
    // Choices 0–4 give the own interface (five in eight), 5 gives none, 6 gives the other
    // interface of the server and 7 the foreign one.
    const QString iface = interfaceChoice < 5    ? own
                          : interfaceChoice == 5 ? QString()
                          : interfaceChoice == 6 ? other
                                                 : ForeignInterface;
    call.Message =
        QDBusMessage::createMethodCall(MessageServerProgID, MessageServerDBus::ObjectPath, iface, name);

    QString types = call.Method == Unknown ? QString() : Methods[size_t(call.Method)].Signature;
    if (op & 0x08) {
        static const QString AnyType = QStringLiteral("sibxdy");
        types.clear();
        // Zero to six types, each drawn from "sibxdy". An Unknown call without bit 3 keeps no
        // arguments.
        for (int count = in.Byte() % 7; count > 0; --count)
            types += AnyType[in.Byte() % AnyType.size()];
    }
    for (qsizetype i = 0; i < types.size(); ++i) {
        switch (types[i].unicode()) {
        case 's':
            // The third string of a registration is its event name, so it stays below the process
            // prefix.
            call.Arguments << (call.Method == Register && i == 2 ? EventName(in) : Text(in));
            break;
        case 'i':
            call.Arguments << int32_t(in.Word());
            break;
        case 'b':
            call.Arguments << bool(in.Byte() & 1);
            break;
        case 'x':
            // Scaling by 65536 pushes the value past 32 bits, so it cannot pass for an int.
            call.Arguments << qlonglong(in.Word()) * 65536;
            break;
        case 'd':
            call.Arguments << double(int32_t(in.Word())) / 7;
            break;
        default:
            call.Arguments << uchar(in.Byte());
            break;
        }
    }
    // The signature is kept beside the message, because Answer takes it as a separate argument.
    call.Signature = types;
    call.Message.setArguments(call.Arguments);
    return call;
}

QString Described(const TCall &call, const QDBusMessage &reply)
{
    QStringList arguments;
    for (const QVariant &argument : call.Arguments)
        arguments << argument.toString();
    return QStringLiteral("%1.%2(%3) [%4]: %5 %6 %7")
        .arg(call.Message.interface(), call.Message.member(), arguments.join(QStringLiteral(", ")),
             call.Signature)
        .arg(int(reply.type()))
        .arg(reply.errorName(), reply.errorMessage());
}

// The listing of a channel read as a sender reads it, through the server
// object; nothing else is asked of it.
class TListingReader final : public IMessageServer
{
public:
    // Lets RegisteredInstances, which takes an IMessageServer, read a listing through the server
    // object. Any other method it calls fails the run.
    explicit TListingReader(TMessageServerObject &server) : m_server(server) {}

    QString ListInstances(const QString &Channel) override
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(MessageServerProgID, MessageServerDBus::ObjectPath,
                                           MessageServerDBus::Interface, QStringLiteral("ListInstances"));
        call << Channel;
        // The listing is answered by the server object, just as in Run.
        const QDBusMessage reply = m_server.Answer(call, QStringLiteral("s"));
        Fuzz::Check(reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1,
                    "a listing is answered with one text", Channel);
        return reply.arguments().first().toString();
    }
    void UnregisterInstance(const QString &, const QString &) override { NotAsked(); }
    int32_t QueueMessage(const QString &, const QString &, const QString &, const QString &, int32_t,
                         int32_t) override
    {
        NotAsked();
    }
    TFetchedMessage FetchMessage(const QString &, const QString &) override { NotAsked(); }
    int32_t PendingCount(const QString &, const QString &) override { NotAsked(); }
    QString Probe() override { NotAsked(); }

private:
    // Being noreturn lets the overrides that return values end without a return statement.
    [[noreturn]] static void NotAsked() { Fuzz::Fail("a sender reading the listing asks only for it"); }

    TMessageServerObject &m_server;
};

// What the queues must hold after every call.
class TModel
{
public:
    struct TMessage
    {
        QString Kind;
        QString Params;
        int32_t Number = 0;
        int32_t Lifetime = 0;
    };
    struct TInstance
    {
        QString Name;
        QString EventName;
        std::deque<TMessage> Messages;
    };

    explicit TModel(const TMessageStoreLimits &limits) : m_limits(limits) {}

    // The instances of a channel are searched in order; the result points into the vector and is
    // valid until the channel changes.
    TInstance *Find(const QString &channel, const QString &instance)
    {
        const auto found = m_channels.find(channel);
        if (found == m_channels.end())
            return nullptr;
        for (TInstance &entry : found->second) {
            if (entry.Name == instance)
                return &entry;
        }
        return nullptr;
    }
    QStringList Names(const QString &channel) const
    {
        QStringList names;
        const auto found = m_channels.find(channel);
        if (found != m_channels.end()) {
            for (const TInstance &entry : found->second)
                names << entry.Name;
        }
        return names;
    }
    const std::map<QString, std::vector<TInstance>> &Channels() const { return m_channels; }

    // The errors a call that breaks these rules may get; none: it must succeed.
    QStringList NameErrors(const QString &name, bool mayBeEmpty) const
    {
        QStringList errors;
        if (!mayBeEmpty && name.isEmpty())
            errors << MessageServerDBus::ErrorInvalidArgument;
        if (name.size() > m_limits.MaxNameLength)
            errors << MessageServerDBus::ErrorLimitExceeded;
        return errors;
    }
    QStringList RegisterErrors(const QString &channel, const QString &instance, const QString &eventName)
    {
        QStringList errors =
            NameErrors(channel, false) + NameErrors(instance, false) + NameErrors(eventName, true);
        // A name the listing would not read back as itself.
        if (!instance.isEmpty() && (instance.contains(u'\n') || instance.contains(u'\r') ||
                                    instance.front().isSpace() || instance.back().isSpace()))
            errors << MessageServerDBus::ErrorInvalidArgument;
        // The channel and instance bounds count only for a new instance. With MaxChannels 3 and
        // channels A, B and C, registering D/x must fail, while registering A/x again needs no
        // room.
        if (!Find(channel, instance)) {
            const auto found = m_channels.find(channel);
            if (found == m_channels.end() ? int(m_channels.size()) >= m_limits.MaxChannels
                                          : int(found->second.size()) >= m_limits.MaxInstancesPerChannel)
                errors << MessageServerDBus::ErrorLimitExceeded;
        }
        return errors;
    }
    QStringList QueueErrors(const QString &channel, const QString &instance, const QString &kind,
                            const QString &params)
    {
        QStringList errors = NameErrors(channel, false) + NameErrors(instance, false);
        if (kind.isEmpty())
            errors << MessageServerDBus::ErrorInvalidArgument;
        if (kind.size() > m_limits.MaxKindLength || params.size() > m_limits.MaxParamsLength)
            errors << MessageServerDBus::ErrorLimitExceeded;
        const TInstance *target = Find(channel, instance);
        // A missing instance and a full queue exclude each other, so only one of those two errors
        // is listed.
        if (!target)
            errors << MessageServerDBus::ErrorUnknownInstance;
        else if (int(target->Messages.size()) >= m_limits.MaxMessagesPerInstance)
            errors << MessageServerDBus::ErrorLimitExceeded;
        return errors;
    }

    void Register(const QString &channel, const QString &instance, const QString &eventName)
    {
        // Registering an instance again keeps its queue and its place and only changes its event;
        // a new instance goes to the end, which is the listing order.
        if (TInstance *existing = Find(channel, instance))
            existing->EventName = eventName;
        else
            m_channels[channel].push_back({instance, eventName, {}});
    }
    void Unregister(const QString &channel, const QString &instance)
    {
        const auto found = m_channels.find(channel);
        if (found == m_channels.end())
            return;
        // Removing an absent instance changes nothing. An emptied channel is erased, so it no
        // longer counts against MaxChannels.
        std::erase_if(found->second, [&](const TInstance &entry) { return entry.Name == instance; });
        if (found->second.empty())
            m_channels.erase(found);
    }
    int32_t Lifetime(int32_t asked) const
    {
        // A lifetime outside 1 to MaxLifetimeSeconds, such as 0 or -5, becomes MaxLifetimeSeconds.
        return asked >= 1 && asked <= m_limits.MaxLifetimeSeconds ? asked : m_limits.MaxLifetimeSeconds;
    }

private:
    TMessageStoreLimits m_limits;
    std::map<QString, std::vector<TInstance>> m_channels;
};

class TSession
{
public:
    // m_server is declared before m_listing, so the reference m_listing holds is bound to a
    // constructed object.
    TSession() : m_server(Limits(), false), m_model(Limits()), m_listing(m_server) { LiveEvent().Reset(); }

    void Run(const TCall &call)
    {
        // m_detail still describes the call before, which would have set it.
        Check(!LiveEvent().IsSet(), "only a queued message sets an event");
        const QDBusMessage reply = m_server.Answer(call.Message, call.Signature);
        m_detail = Described(call, reply);
        const QString iface = call.Message.interface();
        // An InvalidMessage reply means the server did not answer the call, which leaves it to the
        // bus.
        if (iface == ForeignInterface) {
            Check(reply.type() == QDBusMessage::InvalidMessage,
                  "a call to another interface is left to the bus");
            return;
        }
        if (call.Method == Unknown) {
            Check(reply.type() == QDBusMessage::InvalidMessage ||
                      (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == UnknownMethod),
                  "an unknown method is left to the bus or refused as unknown");
            return;
        }
        const QString own =
            call.Method == Register ? MessageServerDBus::Interface2 : MessageServerDBus::Interface;
        // A call with no interface counts as one on the method's own interface.
        if (!iface.isEmpty() && iface != own) {
            CheckError(reply, {UnknownMethod}, "a method called on the other interface is unknown there");
            return;
        }
        // The types are checked only after the interface has been accepted.
        if (call.Signature != Methods[size_t(call.Method)].Signature) {
            CheckError(reply, {InvalidArgs}, "arguments of other types are refused as such");
            return;
        }
        const QList<QVariant> &in = call.Arguments;
        switch (call.Method) {
        case Register:
            // The model changes only when the reply is a success.
            if (Expect(reply, m_model.RegisterErrors(in[0].toString(), in[1].toString(), in[2].toString()),
                       0))
                m_model.Register(in[0].toString(), in[1].toString(), in[2].toString());
            break;
        case Unregister:
            // Unregistering is never refused, not even for an instance that was never registered.
            Expect(reply, {}, 0);
            m_model.Unregister(in[0].toString(), in[1].toString());
            break;
        case Queue:
            RunQueue(reply, in);
            break;
        case Fetch:
            RunFetch(reply, in[0].toString(), in[1].toString());
            break;
        case Pending:
            if (Expect(reply, {}, 1)) {
                // An unknown instance has a count of zero.
                const TModel::TInstance *target = m_model.Find(in[0].toString(), in[1].toString());
                Check(reply.arguments().first() == QVariant(int32_t(target ? target->Messages.size() : 0)),
                      "the pending count is the number of messages queued");
            }
            break;
        case List:
            if (Expect(reply, {}, 1))
                CheckListing(in[0].toString());
            break;
        case Probe:
            if (Expect(reply, {}, 1))
                Check(reply.arguments().first().toString() == QLatin1String("tallivex-messaged"),
                      "the probe names the server");
            break;
        }
    }

    // Every channel's listing and every queue's length, as the model has them.
    void CheckAll()
    {
        // Cleared so that a failure here is not described as the last call's.
        m_detail.clear();
        for (const auto &[channel, instances] : m_model.Channels()) {
            CheckListing(channel);
            for (const TModel::TInstance &instance : instances) {
                QDBusMessage call =
                    QDBusMessage::createMethodCall(MessageServerProgID, MessageServerDBus::ObjectPath,
                                                   QString(), QStringLiteral("PendingCount"));
                call << channel << instance.Name;
                const QDBusMessage reply = m_server.Answer(call, QStringLiteral("ss"));
                Check(reply.type() == QDBusMessage::ReplyMessage &&
                          reply.arguments().value(0) == QVariant(int32_t(instance.Messages.size())),
                      "every queue holds what was queued and not fetched", channel + u'/' + instance.Name);
            }
        }
    }

private:
    void Check(bool held, const char *promise, const QString &more = QString()) const
    {
        Fuzz::Check(held, promise, m_detail + (more.isEmpty() ? QString() : u'\n' + more));
    }
    void CheckError(const QDBusMessage &reply, const QStringList &allowed, const char *promise) const
    {
        Check(reply.type() == QDBusMessage::ErrorMessage && allowed.contains(reply.errorName()), promise);
    }
    // The reply is a success with this many out-arguments when no error is
    // allowed, else one of the allowed errors. True for a success.
    bool Expect(const QDBusMessage &reply, const QStringList &allowed, int outArguments) const
    {
        // With no errors allowed the call must succeed, and with some allowed it must fail, so the
        // model decides exactly which calls succeed.
        if (allowed.isEmpty()) {
            Check(reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == outArguments,
                  "a call within the bounds succeeds");
            return true;
        }
        CheckError(reply, allowed, "a call beyond a bound is refused with the error of that bound");
        return false;
    }

    void RunQueue(const QDBusMessage &reply, const QList<QVariant> &in)
    {
        const QString channel = in[0].toString();
        const QString instance = in[1].toString();
        const QString kind = in[2].toString();
        const QString params = in[3].toString();
        const bool queued = Expect(reply, m_model.QueueErrors(channel, instance, kind, params), 1);
        // When the queue call succeeded, target is not null, because QueueErrors lists
        // ErrorUnknownInstance for a missing instance.
        TModel::TInstance *target = m_model.Find(channel, instance);
        const bool live = queued && target->EventName == LiveEventName();
        Check(LiveEvent().IsSet() == live, "a queued message sets its instance's event, and no other");
        // Reset after every queue call, so the check at the start of the next Run begins with the
        // event clear.
        LiveEvent().Reset();
        if (queued) {
            Check(reply.arguments().first() == QVariant(int32_t(0)), "queueing answers 0");
            // The model stores the lifetime clamped by the same rule the server is expected to
            // use.
            target->Messages.push_back({kind, params, in[4].toInt(), m_model.Lifetime(in[5].toInt())});
        }
    }

    void RunFetch(const QDBusMessage &reply, const QString &channel, const QString &instance)
    {
        // A fetch is never refused; an empty or unknown queue still gets a reply.
        if (!Expect(reply, {}, 5))
            return;
        const QList<QVariant> out = reply.arguments();
        // The reply holds the kind and parameters as text, then the number, what is left of the
        // lifetime and the count remaining, as ints.
        for (int i = 0; i < 5; ++i)
            Check(out[i].typeId() == (i < 2 ? QMetaType::QString : QMetaType::Int),
                  "a fetch answers (ssiii)");
        TModel::TInstance *target = m_model.Find(channel, instance);
        if (!target || target->Messages.empty()) {
            Check(out[0].toString().isEmpty() && out[1].toString().isEmpty() && out[2].toInt() == 0 &&
                      out[3].toInt() == 0 && out[4].toInt() == 0,
                  "an empty queue gives an empty message");
            return;
        }
        const TModel::TMessage expected = target->Messages.front();
        // The message is popped before the remaining count is compared, so the count excludes the
        // message just fetched.
        target->Messages.pop_front();
        Check(!out[0].toString().isEmpty(), "a message fetched is told from an empty queue");
        Check(out[0].toString() == expected.Kind && out[1].toString() == expected.Params &&
                  out[2].toInt() == expected.Number,
              "messages are fetched in the order they were queued",
              QStringLiteral("expected %1 %2 %3").arg(expected.Kind, expected.Params).arg(expected.Number));
        Check(out[3].toInt() >= 0 && out[3].toInt() <= expected.Lifetime,
              "a fetched message has what is left of its lifetime");
        Check(out[4].toInt() == int(target->Messages.size()), "a fetch tells how many messages remain");
    }

    void CheckListing(const QString &channel)
    {
        // RegisteredInstances parses the listing text. RegisterErrors refuses names that contain
        // line breaks or start or end with a space, so every registered name can read back as
        // itself.
        const QStringList read = RegisteredInstances(m_listing, channel);
        const QStringList registered = m_model.Names(channel);
        Check(read == registered, "the listing reads back as the instances registered, in their order",
              QStringLiteral("read [%1], registered [%2]")
                  .arg(read.join(QStringLiteral("|")), registered.join(QStringLiteral("|"))));
    }

    TMessageServerObject m_server;
    TModel m_model;
    TListingReader m_listing;
    QString m_detail;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::TReader in(data, size);
    TSession session;
    // Messages live at least a second: within this time none expires, so the
    // model holds every message the server holds.
    QElapsedTimer clock;
    clock.start();
    // The 900 ms bound stays below the one-second minimum lifetime, so no message expires while
    // the model is compared with the server.
    while (!in.AtEnd() && clock.elapsed() < 900)
        session.Run(ReadCall(in));
    // CheckAll is skipped once the bound has passed, because messages may have expired by then.
    if (clock.elapsed() < 900)
        session.CheckAll();
    return 0;
}
