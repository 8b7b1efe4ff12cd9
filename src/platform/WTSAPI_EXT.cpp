/*
 * TConnentionMonitor stores the session lock state under its own mutex and reaches its self-owning
 * TthrdConnectionMonitor, started in its constructor, through a shared TMonitorHandle. The thread
 * polls once a second through QueryConnectionState and calls SetConnectionState only when the
 * answer differs from the last one written. The thread's completion callback clears the handle's
 * pointer and wakes the destructor, which asks the thread to end and waits for that. The Citrix
 * functions give fixed answers.
 */
#include "WTSAPI_EXT.h"

#include "unitLogging.h"
#include "unitSessionSource.h"
#include "unitWindowsVersion.h"

#include <optional>
#include <system_error>

namespace {

const QString UnitName = QStringLiteral("WTSAPI_EXT");

// The thread's one-second poll.
constexpr int PollIntervalMs = 1000;

// The releases on which the thread never asks the session.
bool IsQueryFreeRelease(const QString &versionName)
{
    for (const char *name : {"W7", "WV", "08"}) {
        // Whole names are compared ignoring case, so only these three exact names match.
        if (versionName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

TConnectionState ConnectionStateFromSessionFlags(uint32_t SessionFlags)
{
    // The whole value must equal one flag; any other value, including one with extra bits, gives
    // csUnknown.
    switch (SessionFlags) {
    case WTS_SESSIONSTATE_LOCK:
        return csLocked;
    case WTS_SESSIONSTATE_UNLOCK:
        return csUnlocked;
    default:
        return csUnknown;
    }
}

// --- TConnentionMonitor ----------------------------------------------------------

TConnentionMonitor::TConnentionMonitor() : f_Monitor(std::make_shared<TMonitorHandle>())
{
    // The callback captures the shared handle, not the monitor, so it only touches state that
    // lives as long as either side.
    auto onDone = [handle = f_Monitor](TSelfOwningThread *) {
        {
            const std::lock_guard hold(handle->lock);
            handle->thread = nullptr;
        }
        handle->done.notify_all();
    };
    // The handle is held while the thread starts, so that its completion
    // callback cannot clear it before it has been set.
    const std::lock_guard hold(f_Monitor->lock);
    try {
        f_Monitor->thread = new TthrdConnectionMonitor(onDone, this);
    } catch (const std::system_error &) {
        // No thread: the state stays csUnknown, which every reader handles.
        f_Monitor->thread = nullptr;
    }
}

TConnentionMonitor::~TConnentionMonitor()
{
    std::unique_lock hold(f_Monitor->lock);
    // When no thread started, the pointer is null and the wait below returns at once; resuming a
    // suspended thread lets it see the request.
    if (TthrdConnectionMonitor *thread = f_Monitor->thread) {
        thread->Terminate();
        if (thread->Suspended())
            thread->SetSuspended(false);
    }
    // The thread ends within one query (bounded by the session layer's own
    // time-out): its pause returns at once once it is asked to end.
    f_Monitor->done.wait(hold, [this] { return f_Monitor->thread == nullptr; });
}

TConnectionState TConnentionMonitor::ConnectionState() const
{
    const std::lock_guard hold(f_Lock);
    return f_ConnectionState;
}

void TConnentionMonitor::SetConnectionState(TConnectionState Value)
{
    const TSharedLoggerHold logger;
    const std::lock_guard hold(f_Lock);
    // States are logged as numbers, e.g. "from 2 to 1" for csUnknown to csUnlocked.
    logger.Log(UnitName, QStringLiteral("SetConnectionState"),
               QStringLiteral("State Changed from %1 to %2").arg(int(f_ConnectionState)).arg(int(Value)));
    f_ConnectionState = Value;
}

bool TConnentionMonitor::Suspended() const
{
    const std::lock_guard hold(f_Monitor->lock);
    return f_Monitor->thread && f_Monitor->thread->Suspended();
}

void TConnentionMonitor::SetSuspended(bool Value)
{
    const std::lock_guard hold(f_Monitor->lock);
    if (f_Monitor->thread)
        f_Monitor->thread->SetSuspended(Value);
}

// --- TthrdConnectionMonitor --------------------------------------------------------

TthrdConnectionMonitor::TthrdConnectionMonitor(TNotifyEvent onDone, TConnentionMonitor *pConMon)
    : TSelfOwningThread(std::move(onDone)), f_ConnectionMonitor(pConMon)
{
    Start();
}

void TthrdConnectionMonitor::Execute()
{
    // This is decided once per run. On these releases GetConnectionState returns csUnknown without
    // querying, and the thread never writes the monitor.
    f_Win7MemLeakFixActive = IsQueryFreeRelease(GetWindowsVersionName());
    TConnectionState current = GetConnectionState();
    // Starting from the stored value means a first answer equal to it, such as csUnknown at
    // start-up, is not written.
    TConnectionState previous = f_ConnectionMonitor->ConnectionState();
    while (!Terminated()) {
        if (!f_Win7MemLeakFixActive && current != previous) {
            f_ConnectionMonitor->SetConnectionState(current);
            previous = current;
        }
        Pause(PollIntervalMs);
        // No query is made after the terminate request, so shutdown does not wait for one more
        // session call.
        if (!f_Win7MemLeakFixActive && !Terminated())
            current = GetConnectionState();
    }
}

TConnectionState TthrdConnectionMonitor::GetConnectionState() const
{
    return f_Win7MemLeakFixActive ? csUnknown : QueryConnectionState();
}

TConnectionState TthrdConnectionMonitor::QueryConnectionState()
{
    const QString method = QStringLiteral("GetConnectionState");
    const TSharedLoggerHold logger;
    TConnectionState result = csUnknown;
    // The session record, held from the answer until it has been read.
    std::optional<TWTSInfoEx> buffer;
    try {
        logger.Log(UnitName, method, QStringLiteral("Query Session - Handle : 0  Session: -1"));
        TWTSSessionQuery query = QueryCurrentSession();
        if (query.Succeeded) {
            buffer = std::move(query.Info);
            if (buffer) {
                const TWTSInfoEx &info = *buffer;
                logger.Log(UnitName, method,
                           QStringLiteral("Received data: %1 ^ - bytes: %2 - Size: %3")
                               .arg(quintptr(&info))
                               .arg(sizeof(TWTSInfoEx))
                               .arg(sizeof(TWTSInfoEx)));
                logger.Log(UnitName, method, QStringLiteral("SessionId: %1").arg(info.SessionId));
                logger.Log(UnitName, method, QStringLiteral("State: %1").arg(info.SessionState));
                logger.Log(UnitName, method,
                           QStringLiteral("SessionFlags: %1").arg(static_cast<int32_t>(info.SessionFlags)));
                logger.Log(UnitName, method, QStringLiteral("WinStationName: %1").arg(info.WinStationName));
                result = ConnectionStateFromSessionFlags(info.SessionFlags);
                logger.Log(UnitName, method, QStringLiteral("Release WTS Buffer"));
                buffer.reset();
            } else {
                logger.Log(UnitName, method, QStringLiteral("Buffer empty "));
            }
        } else {
            logger.Log(UnitName, method, QStringLiteral("Query Session failed: %1").arg(query.Error));
        }
    } catch (...) {
        // The failure value; the thread goes on polling.
        result = csUnknown;
    }
    // A record is left here only when something raised between taking and releasing it, such as a
    // failing Log call; it is released here.
    if (buffer) {
        logger.Log(UnitName, method, QStringLiteral("Unexpected: Release WTS Buffer"));
        buffer.reset();
    }
    return result;
}

// --- Citrix --------------------------------------------------------------------------

int32_t GetCitrixConnectState()
{
    // 9: no answer; there is no Citrix library to ask.
    return 9;
}

bool IsCitrixSessionConnected()
{
    // With the fixed 9 this is always false here.
    return GetCitrixConnectState() < 4;
}
