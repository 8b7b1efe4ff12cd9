/*
 * Implements the store's checks and queue operations. Each public call looks up a channel in the
 * map, then Find scans that channel's instance list by name. Register and Queue check their
 * arguments against the limits before adding anything, and Refuse throws at the first failed
 * check. Expired messages are removed lazily by the per-instance DropExpired at the start of
 * Queue, Take and Pending, and the public DropExpired sweeps every instance with one shared time.
 * Queue returns the instance's event name for the caller to signal, and Take pops from the front,
 * so messages leave in the order they were queued.
 */
#include "MessageStore.h"

#include "unitMessageServerDBus.h"

#include <algorithm>

namespace {

// Throws rather than returns, so a caller stops at the first failed check; the error carries the
// D-Bus error name and the text for the caller.
[[noreturn]] void Refuse(const QString &name, const QString &message)
{
    throw TMessageStoreError{name, message};
}

} // namespace

// The empty check comes first, so a required name that is empty reports an invalid argument, not a
// length. Length counts QString UTF-16 code units: with MaxNameLength 256, a 257-unit name is
// refused as limit exceeded.
void TMessageStore::CheckName(const QString &what, const QString &value, bool mayBeEmpty) const
{
    if (!mayBeEmpty && value.isEmpty())
        Refuse(MessageServerDBus::ErrorInvalidArgument, QStringLiteral("The %1 must not be empty").arg(what));
    if (value.size() > m_limits.MaxNameLength)
        Refuse(MessageServerDBus::ErrorLimitExceeded,
               QStringLiteral("The %1 is %2 characters long; at most %3 are allowed")
                   .arg(what)
                   .arg(value.size())
                   .arg(m_limits.MaxNameLength));
}

// Precondition: Instance is not empty, because front() and back() are read. Register calls
// CheckName with mayBeEmpty false first to ensure that.
void TMessageStore::CheckListable(const QString &Instance) const
{
    // The listing is one name a line, and its readers trim each line.
    const bool lineBreak = Instance.contains(QLatin1Char('\n')) || Instance.contains(QLatin1Char('\r'));
    // " reader1" and "reader1\n" are refused; "reader 1" passes, since white space is checked only
    // at the ends.
    if (lineBreak || Instance.front().isSpace() || Instance.back().isSpace())
        Refuse(MessageServerDBus::ErrorInvalidArgument,
               QStringLiteral(
                   "The instance name must not hold a line break, nor begin or end with white space"));
}

// Returns a pointer into the channel's QList, or null for an unknown channel or name. It is used
// at once by each caller here, before anything else changes the list. The scan is linear, bounded
// by MaxInstancesPerChannel.
TMessageStore::TInstance *TMessageStore::Find(const QString &Channel, const QString &Instance)
{
    const auto channel = m_channels.find(Channel);
    if (channel == m_channels.end())
        return nullptr;
    for (auto &instance : channel->second) {
        if (instance.Name == Instance)
            return &instance;
    }
    return nullptr;
}

// Erase-remove takes out all expired entries in one pass and keeps the order of the rest; a
// message whose Expires equals now counts as expired.
void TMessageStore::DropExpired(TInstance &instance, Clock::time_point now)
{
    auto &messages = instance.Messages;
    messages.erase(std::remove_if(messages.begin(), messages.end(),
                                  [now](const TStoredMessage &message) { return message.Expires <= now; }),
                   messages.end());
}

// One shared now keeps the sweep consistent across instances; channels stay, since they hold
// registrations, not messages.
void TMessageStore::DropExpired()
{
    const Clock::time_point now = Clock::now();
    for (auto &[name, channel] : m_channels) {
        for (auto &instance : channel)
            DropExpired(instance, now);
    }
}

// Re-registering an existing name only replaces its event name: ("reader","A","") then
// ("reader","A","evt") keeps A's queue and checks no count limit.
void TMessageStore::Register(const QString &Channel, const QString &Instance, const QString &EventName)
{
    CheckName(QStringLiteral("channel"), Channel, false);
    CheckName(QStringLiteral("instance name"), Instance, false);
    CheckName(QStringLiteral("event name"), EventName, true);
    CheckListable(Instance);
    if (auto *existing = Find(Channel, Instance)) {
        existing->EventName = EventName;
        return;
    }
    // Limits are checked before operator[] below, because operator[] would create the channel
    // entry even if the append were then refused.
    const auto channel = m_channels.find(Channel);
    if (channel == m_channels.end()) {
        // Only a new channel counts against MaxChannels: with the default 64, a 65th distinct
        // channel is refused, while existing channels can still take instances.
        if (static_cast<int>(m_channels.size()) >= m_limits.MaxChannels)
            Refuse(MessageServerDBus::ErrorLimitExceeded,
                   QStringLiteral("The message server keeps at most %1 channels").arg(m_limits.MaxChannels));
    } else if (channel->second.size() >= m_limits.MaxInstancesPerChannel) {
        Refuse(MessageServerDBus::ErrorLimitExceeded,
               QStringLiteral("The channel %1 has %2 registered instances, the most it keeps")
                   .arg(Channel)
                   .arg(m_limits.MaxInstancesPerChannel));
    }
    // operator[] creates the channel on first use; appending keeps the registration order that
    // Instances returns.
    m_channels[Channel].append({Instance, EventName, {}});
}

// An unknown channel or instance is a silent no-op; an instance's queued messages go with it.
void TMessageStore::Unregister(const QString &Channel, const QString &Instance)
{
    const auto channel = m_channels.find(Channel);
    if (channel == m_channels.end())
        return;
    channel->second.removeIf([&](const TInstance &instance) { return instance.Name == Instance; });
    // An emptied channel is erased so it no longer counts against MaxChannels.
    if (channel->second.isEmpty())
        m_channels.erase(channel);
}

QString TMessageStore::Queue(const QString &Channel, const QString &Instance, const QString &Kind,
                             const QString &Params, int32_t Number, int32_t LifetimeSeconds)
{
    CheckName(QStringLiteral("channel"), Channel, false);
    CheckName(QStringLiteral("instance name"), Instance, false);
    // A fetch from an empty queue answers an empty kind.
    if (Kind.isEmpty())
        Refuse(MessageServerDBus::ErrorInvalidArgument, QStringLiteral("The message kind must not be empty"));
    if (Kind.size() > m_limits.MaxKindLength)
        Refuse(MessageServerDBus::ErrorLimitExceeded,
               QStringLiteral("The message kind is %1 characters long; at most %2 are allowed")
                   .arg(Kind.size())
                   .arg(m_limits.MaxKindLength));
    if (Params.size() > m_limits.MaxParamsLength)
        Refuse(MessageServerDBus::ErrorLimitExceeded,
               QStringLiteral("The message parameters are %1 characters long; at most %2 are allowed")
                   .arg(Params.size())
                   .arg(m_limits.MaxParamsLength));
    // An unknown instance is refused, not created, so messages are queued only for instances that
    // registered.
    TInstance *instance = Find(Channel, Instance);
    if (!instance)
        Refuse(MessageServerDBus::ErrorUnknownInstance,
               QStringLiteral("No instance %1 is registered on the channel %2").arg(Instance, Channel));
    const Clock::time_point now = Clock::now();
    // Expired messages are dropped before counting, so a queue full of stale messages can still
    // take a new one.
    DropExpired(*instance, now);
    if (static_cast<int>(instance->Messages.size()) >= m_limits.MaxMessagesPerInstance)
        Refuse(MessageServerDBus::ErrorLimitExceeded,
               QStringLiteral("The queue of instance %1 on channel %2 is full (%3 messages)")
                   .arg(Instance, Channel)
                   .arg(m_limits.MaxMessagesPerInstance));
    // An out-of-range lifetime becomes the maximum, not the minimum: with MaxLifetimeSeconds 60,
    // the values 0, -5 and 120 all give 60, while 30 stays 30.
    const int lifetime = LifetimeSeconds >= 1 && LifetimeSeconds <= m_limits.MaxLifetimeSeconds
                             ? LifetimeSeconds
                             : m_limits.MaxLifetimeSeconds;
    instance->Messages.push_back({Kind, Params, Number, now + std::chrono::seconds(lifetime)});
    // Reached only after the push, so the caller signals just when a message was actually queued.
    return instance->EventName;
}

// An unknown instance and an empty queue both give a default TTakenMessage; its empty Kind is
// unambiguous because Queue refuses an empty kind.
TTakenMessage TMessageStore::Take(const QString &Channel, const QString &Instance)
{
    TTakenMessage taken;
    TInstance *instance = Find(Channel, Instance);
    if (!instance)
        return taken;
    const Clock::time_point now = Clock::now();
    DropExpired(*instance, now);
    if (instance->Messages.empty())
        return taken;
    // The front element is moved out before pop_front destroys it.
    const TStoredMessage message = std::move(instance->Messages.front());
    instance->Messages.pop_front();
    taken.Kind = message.Kind;
    taken.Params = message.Params;
    taken.Number = message.Number;
    // duration_cast truncates: a 60-second message taken 0.4 s later reports 59. Expired messages
    // were just dropped, so Expires is after now and the result is 0 or more.
    taken.SecondsLeft =
        static_cast<int32_t>(std::chrono::duration_cast<std::chrono::seconds>(message.Expires - now).count());
    // Counts what is left after this message, so 0 means the queue is now empty.
    taken.Remaining = static_cast<int32_t>(instance->Messages.size());
    return taken;
}

// Gives 0 for an unknown channel or instance, the same as for an empty queue.
int32_t TMessageStore::Pending(const QString &Channel, const QString &Instance)
{
    TInstance *instance = Find(Channel, Instance);
    if (!instance)
        return 0;
    DropExpired(*instance, Clock::now());
    return static_cast<int32_t>(instance->Messages.size());
}

// Reads registrations only, so no expired messages are dropped; an unknown channel gives an empty
// list, and names come in registration order.
QStringList TMessageStore::Instances(const QString &Channel)
{
    QStringList names;
    const auto channel = m_channels.find(Channel);
    if (channel != m_channels.end()) {
        for (const auto &instance : channel->second)
            names << instance.Name;
    }
    return names;
}
