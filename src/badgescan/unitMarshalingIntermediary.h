#pragma once

#include "ComObjects.h"
#include "TObject.h"
#include "unitReaderEvents.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <memory>
#include <mutex>

// A marshaled interface packet: a few bytes that name an event sink and can
// be read any number of times. The sink is either in this process (a cookie
// in the process's table of marshaled sinks) or an object on the D-Bus
// session bus (the connection's unique name and the object path).
namespace MarshaledPacket {
QByteArray ForProcessSink(uint64_t Cookie, const QUuid &IID);
QByteArray ForBusSink(const QString &Service, const QString &ObjectPath, const QUuid &IID);
} // namespace MarshaledPacket

// A byte stream with a position, as the intermediary keeps its packet.
class TByteStream
{
public:
    explicit TByteStream(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    int64_t Size() const { return m_bytes.size(); }
    int64_t Position() const { return m_position; }
    const QByteArray &Bytes() const { return m_bytes; }
    void SetPosition(int64_t Value) { m_position = Value; }
    // The next Count bytes; fewer at the end.
    QByteArray Read(int64_t Count);

private:
    QByteArray m_bytes;
    int64_t m_position = 0;
};

// Carries an event sink to the thread that calls it: it holds the sink as a
// marshaled packet in a byte stream, and every Unmarshal reads the packet
// from its start and gives a working reference. Any thread may unmarshal;
// calls on one intermediary take turns.
class TMarshalingIntermediary : public TObject
{
public:
    // Not set up: no lock and no stream (Unmarshal fails with -1000).
    TMarshalingIntermediary() = default;
    // Holds Packet for interface IID. Owner: anything that must live as long
    // as the packet (the marshaled sink's registration); released with the
    // intermediary.
    TMarshalingIntermediary(QByteArray Packet, const QUuid &IID, std::shared_ptr<void> Owner = {});
    // Set up, but with nothing to unmarshal (Unmarshal fails with -1001).
    static std::unique_ptr<TMarshalingIntermediary> WithoutStream(const QUuid &IID);

    // 0 without a stream.
    int64_t GetSize() const;
    // -2147483647 without a stream.
    int64_t GetPosition() const;
    // The packet, to hand on (empty without a stream).
    QByteArray Packet() const;

    // Reads the packet and gives the sink it names, asking it for the
    // intermediary's interface. RaiseOnError: failures raise EOleException;
    // otherwise Intf is left alone (not set up, nothing to unmarshal) or
    // left empty (the sink could not be reached).
    void Unmarshal(bool RaiseOnError, ComObjectPtr &Intf);

    static constexpr int32_t NotInitializedCode = -1000;
    static constexpr int32_t NothingToUnmarshalCode = -1001;

private:
    ComObjectPtr UnmarshalFromStream();

    std::unique_ptr<std::mutex> f_Lock;
    std::unique_ptr<TByteStream> f_Data;
    QUuid f_IID;
    std::shared_ptr<void> m_owner;
};

// The builder side, for hosts that fill a subscriber list.

// A sink of this process: the intermediary keeps it registered (and alive)
// until the intermediary is freed.
std::unique_ptr<TMarshalingIntermediary> MarshalReaderEvents(std::shared_ptr<ITallivexReaderEvents> Sink);

class TReaderEventsBusObject;

// Exports a sink on a D-Bus connection so that other processes (or threads
// of this one) reach it through a packet. The sink's methods run on the
// thread of the export's creator, which must run an event loop. The export
// ends when this object is freed.
class TReaderEventsExport
{
public:
    TReaderEventsExport(std::shared_ptr<ITallivexReaderEvents> Sink,
                        QDBusConnection Connection = QDBusConnection::sessionBus());
    ~TReaderEventsExport();
    TReaderEventsExport(const TReaderEventsExport &) = delete;
    TReaderEventsExport &operator=(const TReaderEventsExport &) = delete;

    const QString &ObjectPath() const { return m_path; }
    // The packet naming the exported sink, to hand to a host.
    QByteArray Packet() const;
    // An intermediary over Packet().
    std::unique_ptr<TMarshalingIntermediary> Intermediary() const;

private:
    QDBusConnection m_connection;
    QString m_path;
    std::unique_ptr<TReaderEventsBusObject> m_object;
};
