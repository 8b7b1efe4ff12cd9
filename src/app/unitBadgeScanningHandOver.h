#pragma once

// The hand-over of badge taps between this program and the workstation's
// standard badge handling. The switch is StandardBadgeScanningEnabled in the
// configuration store: false while this program owns the taps, true while the
// standard handling does. The program takes the taps at start-up and after
// each applied look-up, gives them back while the rule below says so (the
// workstation locked, the session disconnected, another desktop with the
// input), and always gives them back when it ends.
//
// Everything here runs on the window's thread; only the session monitor's own
// thread runs elsewhere.

#include <future>

class TConnentionMonitor;

namespace BadgeScanningHandOver {

// True when the taps should go back to the standard handling, decided by the
// application mode:
//   1        another desktop (the lock screen) has the input;
//   3, 4, 6  single-user workstations: the monitor reads csLocked; others
//            (the monitor is then suspended): 4 on Windows XP, another
//            desktop has the input; 3 and 4, the session is not connected;
//            6, the Citrix session is not connected;
//   0, 2, 5  the session is not connected.
// An application mode or SingleUserOnly that cannot be read counts as its
// default (4, not single-user). A null monitor reads csUnknown.
bool ShouldReleaseBadgeScanning(TConnentionMonitor *Monitor);

// The current session's connect state is connected; false when the session
// cannot be asked.
bool IsSessionConnected();

// The timer task: writes StandardBadgeScanningEnabled only when it differs
// from what ShouldReleaseBadgeScanning asks for (a value that cannot be read
// is written over). Store errors on writing pass to the caller.
void SyncBadgeScanning(TConnentionMonitor *Monitor);

// A write of StandardBadgeScanningEnabled on a thread of its own. A write
// syncs the hive to disk, which can take long on a slow disk; the one at
// start-up must not hold up the window's first paint. Every later write waits
// for it first, so the writes keep their order.
class TPendingSwitchWrite
{
public:
    TPendingSwitchWrite() = default;
    // Waits for a write under way; its errors are dropped.
    ~TPendingSwitchWrite();
    TPendingSwitchWrite(const TPendingSwitchWrite &) = delete;
    TPendingSwitchWrite &operator=(const TPendingSwitchWrite &) = delete;

    // Writes Value, after any write still under way; at once on this thread
    // when no thread can be started (its errors then raise here).
    void Start(bool Value);
    // Returns once no write is under way; raises what the last one raised.
    void Wait();

private:
    std::future<void> m_write;
};

} // namespace BadgeScanningHandOver
