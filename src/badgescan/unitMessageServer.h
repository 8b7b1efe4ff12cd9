#pragma once

#include "ComObjects.h"
#include "unitNotifyUserTargets.h"

#include <QString>
#include <cstdint>
#include <memory>

// The local message server as its callers see it: queues of messages per
// channel and per registered client instance. The server is our daemon
// tallivex-messaged on the D-Bus session bus; these interfaces hide that, so
// the threads and senders know only the calls and their effects. Every call
// that fails raises EOleException.

// The programmatic ID under which the running server is found; it is also
// the server's well-known name on the session bus.
inline const QString MessageServerProgID = QStringLiteral("RURAZAdudaveza.clsMessaging");

// The channel of the badge reader: scans and reader state.
inline const QString ProxReaderChannel = QStringLiteral("{D92A0B22-6B85-4679-A951-56FF27D93610}");
// The channels of the user-notification program (UserNotificationsChannel,
// AppNotificationsChannel) are in unitNotifyUserTargets.h.

// Message kinds on the reader channel (compared without regard to case).
inline const QString ScanUserKind = QStringLiteral("SCAN_USER");
inline const QString ConnectedKind = QStringLiteral("CONNECTED");
inline const QString DisconnectedKind = QStringLiteral("DISCONNECTED");

// The lifetime every sender gives its messages, in seconds.
constexpr int32_t MessageLifetimeSeconds = 60;

// One message taken off a queue. An empty queue gives an empty kind.
struct TFetchedMessage
{
    QString Kind;
    QString Params;
    int32_t MessageNumber = 0;
    int32_t SecondsLeft = 0; // of the message's lifetime when it was fetched
    int32_t Remaining = 0;   // messages still queued for the instance
};

class IMessageServer : public virtual IComObject
{
public:
    // Removes the instance (and its queue) from the channel.
    virtual void UnregisterInstance(const QString &Channel, const QString &Instance) = 0;
    // Queues a message for the target instance; the result carries nothing.
    virtual int32_t QueueMessage(const QString &Channel, const QString &Instance, const QString &Kind,
                                 const QString &Params, int32_t MessageNumber, int32_t Lifetime) = 0;
    // Removes and returns the oldest message queued for the instance.
    virtual TFetchedMessage FetchMessage(const QString &Channel, const QString &Instance) = 0;
    virtual int32_t PendingCount(const QString &Channel, const QString &Instance) = 0;
    // The instances registered on the channel, one per line.
    virtual QString ListInstances(const QString &Channel) = 0;
    // Succeeds while the server is reachable.
    virtual QString Probe() = 0;
};

class IMessageServer2 : public IMessageServer
{
public:
    // Registers the instance; from then on every message queued for it sets
    // the named event "Global\<EventName>" (none when EventName is empty).
    virtual void RegisterInstance(const QString &Channel, const QString &Instance,
                                  const QString &EventName) = 0;
};

// HRESULTs of the message-server client.
namespace HResult {
constexpr int32_t MK_E_UNAVAILABLE_ = static_cast<int32_t>(0x800401E3u); // no running object
constexpr int32_t RPC_E_DISCONNECTED_ = static_cast<int32_t>(0x80010108u);
constexpr int32_t RPC_E_TIMEOUT_ = static_cast<int32_t>(0x8001011Fu);
} // namespace HResult

// The get-active-object lookup: the running server, found by its ProgID (the
// name on the session bus has an owner). Never starts a server. No bus, or no
// owner, raises EOleException with MK_E_UNAVAILABLE.
std::shared_ptr<IMessageServer2> GetActiveMessageServer();

// For tools: asks the session bus to start the server from its service file
// when it is not running (bus activation), then looks it up as above.
std::shared_ptr<IMessageServer2> StartMessageServer();
