#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>

// What a caller may grow, and how far.
struct TMessageStoreLimits
{
    int MaxChannels = 64;
    int MaxInstancesPerChannel = 256;
    int MaxMessagesPerInstance = 1000;
    int MaxNameLength = 256; // channel, instance and event names
    int MaxKindLength = 64;
    int MaxParamsLength = 65536; // characters
    int MaxLifetimeSeconds = 60;
};

// A refused call: the D-Bus error name and a message for the caller.
struct TMessageStoreError
{
    QString Name;
    QString Message;
};

struct TStoredMessage
{
    QString Kind;
    QString Params;
    int32_t Number = 0;
    std::chrono::steady_clock::time_point Expires;
};

// One message taken off a queue; an empty queue gives an empty kind.
struct TTakenMessage
{
    QString Kind;
    QString Params;
    int32_t Number = 0;
    int32_t SecondsLeft = 0;
    int32_t Remaining = 0;
};

// The queues of the message server: channels, the instances registered on
// each (in the order they registered) and every instance's messages. An
// instance name holds no line break and neither begins nor ends with white
// space, so that the listing reads back as the instances registered; a
// message has a kind, so that it is told from the empty answer of an empty
// queue. A call beyond a limit raises TMessageStoreError and changes
// nothing. Messages whose lifetime is over are dropped before every look at
// their queue.
class TMessageStore
{
public:
    using Clock = std::chrono::steady_clock;

    explicit TMessageStore(TMessageStoreLimits limits = {}) : m_limits(limits) {}

    // Registers, or re-registers with a new event name keeping the queue.
    void Register(const QString &Channel, const QString &Instance, const QString &EventName);
    void Unregister(const QString &Channel, const QString &Instance);
    // Queues the message; returns the event name of the instance (empty for
    // none), which the caller sets. Lifetime: seconds, 1 to the limit;
    // anything else means the limit.
    QString Queue(const QString &Channel, const QString &Instance, const QString &Kind, const QString &Params,
                  int32_t Number, int32_t LifetimeSeconds);
    TTakenMessage Take(const QString &Channel, const QString &Instance);
    int32_t Pending(const QString &Channel, const QString &Instance);
    QStringList Instances(const QString &Channel);
    // Drops every message whose lifetime is over.
    void DropExpired();

private:
    struct TInstance
    {
        QString Name;
        QString EventName;
        std::deque<TStoredMessage> Messages;
    };
    using TChannel = QList<TInstance>;

    void CheckName(const QString &what, const QString &value, bool mayBeEmpty) const;
    // An instance name the listing carries as itself (not empty).
    void CheckListable(const QString &Instance) const;
    TInstance *Find(const QString &Channel, const QString &Instance);
    void DropExpired(TInstance &instance, Clock::time_point now);

    TMessageStoreLimits m_limits;
    std::map<QString, TChannel> m_channels;
};
