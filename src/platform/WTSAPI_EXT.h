#pragma once

// The session connection monitor: whether the user's session is locked, kept
// current by a background thread that asks the session layer once a second,
// and the Citrix connect state (Citrix is never present here).

#include "TObject.h"
#include "unitSelfOwningThread.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

enum TConnectionState
{
    csLocked,
    csUnlocked,
    csUnknown
};

// The session flags of the extended session record as a lock state:
// WTS_SESSIONSTATE_LOCK is csLocked, WTS_SESSIONSTATE_UNLOCK csUnlocked, any
// other value csUnknown.
TConnectionState ConnectionStateFromSessionFlags(uint32_t SessionFlags);

class TthrdConnectionMonitor;

// Holds the session's lock state. Its thread starts with it and ends with it;
// the monitor is csUnknown until the thread's first query has been written.
class TConnentionMonitor : public TObject
{
public:
    TConnentionMonitor();
    // Asks the thread to end (resuming it if it is suspended) and returns once
    // it has ended.
    ~TConnentionMonitor() override;
    TConnentionMonitor(const TConnentionMonitor &) = delete;
    TConnentionMonitor &operator=(const TConnentionMonitor &) = delete;

    TConnectionState ConnectionState() const;
    // Logs "State Changed from %d to %d" through the shared logger, then
    // stores the value.
    void SetConnectionState(TConnectionState Value);

    // False when there is no thread (it could not be started).
    bool Suspended() const;
    // A suspended thread asks nothing until it is resumed.
    void SetSuspended(bool Value);

private:
    // The non-owning handle on the thread, shared with the thread's completion
    // callback, which clears it: the handle outlives whichever of the two ends
    // last.
    struct TMonitorHandle
    {
        std::mutex lock;
        std::condition_variable done;
        TthrdConnectionMonitor *thread = nullptr;
    };

    TConnectionState f_ConnectionState = csUnknown;
    std::shared_ptr<TMonitorHandle> f_Monitor;
    mutable std::mutex f_Lock;
};

// The monitor's thread: queries the session once a second and writes the
// monitor's state when it changes. It owns itself (see TSelfOwningThread).
class TthrdConnectionMonitor final : public TSelfOwningThread
{
public:
    // Creates the thread and starts it. Raises std::system_error when no
    // thread can be created.
    TthrdConnectionMonitor(TNotifyEvent onDone, TConnentionMonitor *pConMon);

    // The session's lock state, with the query's trace lines through the
    // shared logger; csUnknown when the session cannot be asked. Never raises.
    static TConnectionState QueryConnectionState();

protected:
    void Execute() override;

private:
    TConnectionState GetConnectionState() const;

    TConnentionMonitor *f_ConnectionMonitor;
    // True on the releases named "W7", "WV" or "08", where the thread never
    // asks the session. Set when the run starts.
    bool f_Win7MemLeakFixActive = false;
};

// The connect state of the current Citrix session: 9 (no answer), since no
// Citrix library exists on this platform.
int32_t GetCitrixConnectState();
// GetCitrixConnectState() below 4.
bool IsCitrixSessionConnected();
