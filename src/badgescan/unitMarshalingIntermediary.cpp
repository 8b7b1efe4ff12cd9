/*
 * Turns a reader-events sink into a byte packet and turns such a packet back into a callable sink.
 * A packet is the magic "TVXM", a version byte, the 16-byte interface ID and a kind byte. Kind 1
 * then carries a cookie and process ID naming an entry of this process's sink table; kind 2
 * carries a bus name and object path that are called over D-Bus. MarshalReaderEvents fills the
 * table and ties the entry's lifetime to the intermediary it returns. TReaderEventsExport
 * publishes a sink on a bus connection and hands out kind-2 packets. Unmarshal parses a packet
 * under the intermediary's lock and rewinds the stream after each attempt, so the same packet can
 * be parsed again.
 */
#include "unitMarshalingIntermediary.h"

#include "unitMessageServerDBus.h"

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDataStream>
#include <QIODevice>
#include <atomic>
#include <map>
#include <unistd.h>

namespace {

const QString Source = QStringLiteral("unitMarshalingIntermediary");
const QByteArray PacketMagic = QByteArrayLiteral("TVXM");
constexpr quint8 PacketVersion = 1;
constexpr quint8 ProcessSinkKind = 1;
constexpr quint8 BusSinkKind = 2;
// Raised when a sink cannot be reached: wrong process, released table entry, or no session bus.
constexpr int32_t CO_E_OBJNOTCONNECTED_ = static_cast<int32_t>(0x800401FDu);
// What GetPosition answers for an intermediary that has no stream.
constexpr int64_t NoStreamPosition = -2147483647;
// Longest text a packet may carry (a bus name or an object path).
constexpr qsizetype LongestPacketText = 1024;

// The sinks of this process that have been marshaled, by cookie.
class TProcessSinkTable
{
public:
    static TProcessSinkTable &Instance()
    {
        // A function-local static, so C++ initializes it once even when several threads reach it
        // first.
        static TProcessSinkTable table;
        return table;
    }

    uint64_t Add(std::shared_ptr<ITallivexReaderEvents> sink)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Cookies start at 1 and only increase, so a stale cookie never names a sink added later.
        const uint64_t cookie = ++m_lastCookie;
        m_sinks.emplace(cookie, std::move(sink));
        return cookie;
    }
    void Remove(uint64_t cookie)
    {
        // Declared before the lock guard so that it is destroyed after the mutex is released; the
        // sink's destructor then runs outside the lock and may use the table itself without
        // deadlock.
        std::shared_ptr<ITallivexReaderEvents> released;
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_sinks.find(cookie);
        if (found != m_sinks.end()) {
            released = std::move(found->second);
            m_sinks.erase(found);
        }
    }
    std::shared_ptr<ITallivexReaderEvents> Find(uint64_t cookie)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto found = m_sinks.find(cookie);
        // Hands back a shared reference, so the caller keeps the sink alive even if its entry is
        // removed right after.
        return found == m_sinks.end() ? nullptr : found->second;
    }

private:
    std::mutex m_lock;
    uint64_t m_lastCookie = 0;
    std::map<uint64_t, std::shared_ptr<ITallivexReaderEvents>> m_sinks;
};

// Removes a sink from the table when the last intermediary holding it goes.
struct TProcessSinkRegistration
{
    explicit TProcessSinkRegistration(uint64_t value) : cookie(value) {}
    ~TProcessSinkRegistration() { TProcessSinkTable::Instance().Remove(cookie); }
    // Not copyable, so each registration removes its cookie exactly once.
    TProcessSinkRegistration(const TProcessSinkRegistration &) = delete;
    TProcessSinkRegistration &operator=(const TProcessSinkRegistration &) = delete;
    uint64_t cookie;
};

QByteArray PacketHeader(quint8 kind, const QUuid &iid)
{
    // Header layout: 4 bytes of magic, 1 version byte, 16 bytes of interface ID, 1 kind byte, 22
    // bytes in all.
    QByteArray packet = PacketMagic;
    packet += static_cast<char>(PacketVersion);
    // RFC 4122 byte order, the order QUuid::fromRfc4122 reads back in UnmarshalFromStream.
    packet += iid.toRfc4122();
    packet += static_cast<char>(kind);
    return packet;
}

[[noreturn]] void RaiseDamaged()
{
    throw EOleException(QStringLiteral("The marshaled interface packet is damaged"), HResult::E_INVALIDARG_,
                        Source);
}

QString ReadText(TByteStream &stream)
{
    // With fewer than 4 bytes left the QDataStream status becomes ReadPastEnd, caught just below
    // as damage.
    QDataStream length(stream.Read(4));
    length.setByteOrder(QDataStream::LittleEndian);
    quint32 size = 0;
    length >> size;
    // The length is checked before any bytes are read, so a packet naming a huge length is refused
    // without reading it.
    if (length.status() != QDataStream::Ok || size > LongestPacketText)
        RaiseDamaged();
    const QByteArray text = stream.Read(size);
    // A packet that ends before the promised length is refused.
    if (text.size() != static_cast<qsizetype>(size))
        RaiseDamaged();
    return QString::fromUtf8(text);
}

QByteArray WriteText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // Example: "ab" becomes the length bytes 02 00 00 00 followed by its two UTF-8 bytes. The
    // length counts UTF-8 bytes, not characters, and ReadText accepts at most LongestPacketText of
    // them.
    out << static_cast<quint32>(utf8.size());
    return bytes + utf8;
}

// A sink on the session bus, called with one blocking call per event.
class TDBusReaderEventsProxy : public ITallivexReaderEvents
{
public:
    TDBusReaderEventsProxy(QString service, QString path)
        : m_service(std::move(service)), m_path(std::move(path))
    {}

    void OnConnected() override { Call(QStringLiteral("OnConnected"), {}); }
    void OnDisconnected() override { Call(QStringLiteral("OnDisconnected"), {}); }
    void OnTallivexRead(int32_t bitCount, uint64_t cardId) override
    {
        // The card ID goes as qulonglong so the bus type is "t"; with the int32 bit count the call
        // signature is "it", the one TReaderEventsBusObject accepts.
        Call(QStringLiteral("OnTallivexRead"), {QVariant(bitCount), QVariant::fromValue<qulonglong>(cardId)});
    }

private:
    void Call(const QString &method, const QList<QVariant> &arguments)
    {
        // The session bus is looked up on every call rather than held by the proxy.
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            throw EOleException(QStringLiteral("%1: no session bus").arg(method), CO_E_OBJNOTCONNECTED_,
                                Source);
        QDBusMessage call =
            QDBusMessage::createMethodCall(m_service, m_path, ReaderEventsDBus::Interface, method);
        call.setArguments(arguments);
        // The bus does not start the target service when it is not running; the call fails
        // instead.
        call.setAutoStartService(false);
        // Blocks the calling thread until the reply arrives or CallTimeoutMs passes; in Qt a
        // timeout also comes back as an error message.
        const QDBusMessage reply = bus.call(call, QDBus::Block, ReaderEventsDBus::CallTimeoutMs);
        // A failed call becomes an EOleException whose code is derived from the D-Bus error name.
        if (reply.type() == QDBusMessage::ErrorMessage)
            throw EOleException(QStringLiteral("%1 failed: %2").arg(method, reply.errorMessage()),
                                MessageServerDBus::OleCodeOfDBusError(reply.errorName()), Source);
    }

    QString m_service;
    QString m_path;
};

// Numbers each export in this process so that every object path is different; atomic because
// exports may be created on several threads.
std::atomic<uint64_t> g_lastExportNumber{0};

} // namespace

// ---- packets

namespace MarshaledPacket {

QByteArray ForProcessSink(uint64_t Cookie, const QUuid &IID)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    // The body is an 8-byte cookie and an 8-byte process ID, both little-endian, giving a 38-byte
    // packet. The process ID lets a reader refuse cookies from another process's table.
    out << static_cast<quint64>(Cookie) << static_cast<qint64>(::getpid());
    return PacketHeader(ProcessSinkKind, IID) + body;
}

QByteArray ForBusSink(const QString &Service, const QString &ObjectPath, const QUuid &IID)
{
    // The kind-2 body is two length-prefixed UTF-8 texts: the bus name, then the object path.
    return PacketHeader(BusSinkKind, IID) + WriteText(Service) + WriteText(ObjectPath);
}

} // namespace MarshaledPacket

QByteArray TByteStream::Read(int64_t Count)
{
    // A non-positive count or a position outside the bytes gives an empty array rather than an
    // error.
    if (Count <= 0 || m_position < 0 || m_position >= m_bytes.size())
        return {};
    // Returns fewer bytes near the end: with 10 bytes at position 8, Read(4) gives 2 and leaves
    // the position at 10. Callers compare sizes to spot truncation.
    const QByteArray part = m_bytes.mid(m_position, Count);
    m_position += part.size();
    return part;
}

// ---- TMarshalingIntermediary

TMarshalingIntermediary::TMarshalingIntermediary(QByteArray Packet, const QUuid &IID,
                                                 std::shared_ptr<void> Owner)
    : f_Lock(std::make_unique<std::mutex>()), f_Data(std::make_unique<TByteStream>(std::move(Packet))),
      f_IID(IID), m_owner(std::move(Owner))
{}

std::unique_ptr<TMarshalingIntermediary> TMarshalingIntermediary::WithoutStream(const QUuid &IID)
{
    // Gives an intermediary with a lock but no stream: Unmarshal reports NothingToUnmarshalCode,
    // GetSize 0, GetPosition NoStreamPosition.
    auto intermediary = std::make_unique<TMarshalingIntermediary>();
    intermediary->f_Lock = std::make_unique<std::mutex>();
    intermediary->f_IID = IID;
    return intermediary;
}

int64_t TMarshalingIntermediary::GetSize() const
{
    return f_Data ? f_Data->Size() : 0;
}

int64_t TMarshalingIntermediary::GetPosition() const
{
    // Distinguishes a missing stream from any real position.
    return f_Data ? f_Data->Position() : NoStreamPosition;
}

QByteArray TMarshalingIntermediary::Packet() const
{
    return f_Data ? f_Data->Bytes() : QByteArray();
}

void TMarshalingIntermediary::Unmarshal(bool RaiseOnError, ComObjectPtr &Intf)
{
    // Only an intermediary made by neither constructor nor WithoutStream lacks its lock.
    if (!f_Lock) {
        if (RaiseOnError)
            throw EOleException(QStringLiteral("TMarshalingIntermediary not initialized properly"),
                                NotInitializedCode, Source);
        return;
    }
    if (!f_Data) {
        if (RaiseOnError)
            throw EOleException(QStringLiteral("TMarshalingIntermediary nothing to unmarshal"),
                                NothingToUnmarshalCode, Source);
        return;
    }
    // The stream position is shared, so parses of one intermediary are serialized.
    std::lock_guard<std::mutex> lock(*f_Lock);
    // Cleared first so that a failure with RaiseOnError false leaves Intf null.
    Intf.reset();
    try {
        // Parsing always starts from the first byte, whatever earlier reads left behind.
        f_Data->SetPosition(0);
        Intf = UnmarshalFromStream();
        f_Data->SetPosition(0);
    } catch (...) {
        // Rewinds on failure too, then rethrows the original exception unchanged when asked to.
        f_Data->SetPosition(0);
        if (RaiseOnError)
            throw;
    }
}

ComObjectPtr TMarshalingIntermediary::UnmarshalFromStream()
{
    TByteStream &stream = *f_Data;
    // A short read gives a shorter array, so a truncated packet fails this comparison.
    if (stream.Read(PacketMagic.size()) != PacketMagic)
        RaiseDamaged();
    const QByteArray version = stream.Read(1);
    if (version.size() != 1 || static_cast<quint8>(version[0]) != PacketVersion)
        RaiseDamaged();
    const QByteArray iidBytes = stream.Read(16);
    if (iidBytes.size() != 16)
        RaiseDamaged();
    // The packet's interface ID must match the one this intermediary was built for, and that must
    // be the reader-events interface, the only one rebuilt here; anything else is a missing
    // interface rather than damage.
    if (QUuid::fromRfc4122(iidBytes) != f_IID || f_IID != IID_ITallivexReaderEvents)
        throw EOleException(QStringLiteral("The marshaled interface is not the one asked for"),
                            HResult::E_NOINTERFACE_, Source);
    const QByteArray kind = stream.Read(1);
    if (kind.size() != 1)
        RaiseDamaged();
    if (static_cast<quint8>(kind[0]) == ProcessSinkKind) {
        // Fewer than 16 bytes leave the stream status not Ok, caught below as damage.
        QDataStream in(stream.Read(16));
        in.setByteOrder(QDataStream::LittleEndian);
        quint64 cookie = 0;
        qint64 process = 0;
        in >> cookie >> process;
        if (in.status() != QDataStream::Ok)
            RaiseDamaged();
        // A cookie only names a sink in the table of the process that wrote it.
        if (process != ::getpid())
            throw EOleException(
                QStringLiteral("The event sink lives in process %1, not in this one").arg(process),
                CO_E_OBJNOTCONNECTED_, Source);
        // Null once the last registration for this cookie has been destroyed.
        std::shared_ptr<ITallivexReaderEvents> sink = TProcessSinkTable::Instance().Find(cookie);
        if (!sink)
            throw EOleException(QStringLiteral("The event sink has been released"), CO_E_OBJNOTCONNECTED_,
                                Source);
        return sink;
    }
    if (static_cast<quint8>(kind[0]) == BusSinkKind) {
        const QString service = ReadText(stream);
        const QString path = ReadText(stream);
        // An empty bus name or path cannot be called, so it counts as damage.
        if (service.isEmpty() || path.isEmpty())
            RaiseDamaged();
        // Each unmarshal makes a new proxy; every event on it becomes one blocking bus call.
        return std::make_shared<TDBusReaderEventsProxy>(service, path);
    }
    // An unknown kind byte; RaiseDamaged does not return, so no value is needed here.
    RaiseDamaged();
}

std::unique_ptr<TMarshalingIntermediary> MarshalReaderEvents(std::shared_ptr<ITallivexReaderEvents> Sink)
{
    // The table holds a strong reference to the sink for as long as its cookie is registered.
    const uint64_t cookie = TProcessSinkTable::Instance().Add(std::move(Sink));
    // Passed on as the intermediary's owner, so the table entry goes away when the last holder of
    // that owner is destroyed.
    auto registration = std::make_shared<TProcessSinkRegistration>(cookie);
    return std::make_unique<TMarshalingIntermediary>(
        MarshaledPacket::ForProcessSink(cookie, IID_ITallivexReaderEvents), IID_ITallivexReaderEvents,
        std::move(registration));
}

// ---- the export of a sink on the bus

class TReaderEventsBusObject : public QDBusVirtualObject
{
public:
    explicit TReaderEventsBusObject(std::shared_ptr<ITallivexReaderEvents> sink) : m_sink(std::move(sink)) {}

    QString introspect(const QString &) const override
    {
        // Declares the same methods and argument types that handleMessage accepts.
        return QStringLiteral("  <interface name=\"%1\">\n"
                              "    <method name=\"OnConnected\"/>\n"
                              "    <method name=\"OnDisconnected\"/>\n"
                              "    <method name=\"OnTallivexRead\">\n"
                              "      <arg name=\"bitCount\" type=\"i\" direction=\"in\"/>\n"
                              "      <arg name=\"cardId\" type=\"t\" direction=\"in\"/>\n"
                              "    </method>\n"
                              "  </interface>\n")
            .arg(ReaderEventsDBus::Interface);
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // D-Bus allows method calls without an interface name, so an empty one is accepted.
        if (!message.interface().isEmpty() && message.interface() != ReaderEventsDBus::Interface)
            return false;
        const QString method = message.member();
        const QString signature = message.signature();
        try {
            // Matching the signature first guarantees that arguments 0 and 1 exist with the
            // expected types before they are read.
            if (method == QLatin1String("OnConnected") && signature.isEmpty())
                m_sink->OnConnected();
            else if (method == QLatin1String("OnDisconnected") && signature.isEmpty())
                m_sink->OnDisconnected();
            else if (method == QLatin1String("OnTallivexRead") && signature == QLatin1String("it"))
                m_sink->OnTallivexRead(message.arguments().at(0).toInt(),
                                       message.arguments().at(1).toULongLong());
            else
                return false;
        } catch (const std::exception &error) {
            // Only std::exception failures are caught; their text goes back to the caller in an
            // error reply under a fixed error name.
            connection.send(message.createErrorReply(
                QStringLiteral("com.brindlecor.Tallivex.Error.SinkFailed"), QString::fromUtf8(error.what())));
            return true;
        }
        // An empty reply lets the caller's blocking call return.
        connection.send(message.createReply());
        return true;
    }

private:
    std::shared_ptr<ITallivexReaderEvents> m_sink;
};

// The path joins the process ID and the export count, for example ReaderEvents/1234_1, so each
// export in each process gets its own path.
TReaderEventsExport::TReaderEventsExport(std::shared_ptr<ITallivexReaderEvents> Sink,
                                         QDBusConnection Connection)
    : m_connection(std::move(Connection)),
      m_path(QStringLiteral("/com/brindlecor/Tallivex/ReaderEvents/%1_%2")
                 .arg(::getpid())
                 .arg(++g_lastExportNumber)),
      m_object(std::make_unique<TReaderEventsBusObject>(std::move(Sink)))
{
    // Checked before registering so that a missing bus gets its own code and message.
    if (!m_connection.isConnected())
        throw EOleException(QStringLiteral("Cannot export the event sink: no session bus"),
                            CO_E_OBJNOTCONNECTED_, Source);
    // Registration keeps only a pointer; m_object owns the bus object. Failure, such as a path
    // already in use, ends construction with E_FAIL.
    if (!m_connection.registerVirtualObject(m_path, m_object.get()))
        throw EOleException(QStringLiteral("Cannot export the event sink at %1").arg(m_path),
                            HResult::E_FAIL_, Source);
}

TReaderEventsExport::~TReaderEventsExport()
{
    // Members are destroyed after this body runs, so the path is unregistered before the bus
    // object behind it is freed.
    m_connection.unregisterObject(m_path);
}

QByteArray TReaderEventsExport::Packet() const
{
    // baseService is the connection's unique bus name, so the packet leads back to this very
    // connection.
    return MarshaledPacket::ForBusSink(m_connection.baseService(), m_path, IID_ITallivexReaderEvents);
}

std::unique_ptr<TMarshalingIntermediary> TReaderEventsExport::Intermediary() const
{
    // No owner is attached: the packet can be called only while this export still exists.
    return std::make_unique<TMarshalingIntermediary>(Packet(), IID_ITallivexReaderEvents);
}
