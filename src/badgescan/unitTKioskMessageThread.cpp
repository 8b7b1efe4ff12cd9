/*
 * A reader message thread for kiosk use: it passes scans, connects and disconnects to the caller's
 * callbacks, but only when the override flag is set or the process is in kiosk application mode.
 * Scans also need standard badge scanning when the check flag is set. The shared logger is taken
 * at construction and released in the destructor, and every trace write swallows its own errors.
 * ShouldCheckMessages always returns true and ConnectNotifyAddedOnly does nothing.
 */
#include "unitTKioskMessageThread.h"

#include "unitClientConfiguration.h"

namespace {
const QString UnitName = QStringLiteral("unitTKioskMessageThread");
} // namespace

// CheckStandardBadgeScanning is passed to the base class and also kept here for NotifyCardScanned.
TKioskMessageThread::TKioskMessageThread(TNotifyEvent OnDone, TScanned CardScan, ::TNotifyEvent Connected,
                                         ::TNotifyEvent Disconnected, bool CheckStandardBadgeScanning,
                                         bool OverrideKioskModeOnly, TBadgeScanServices Services)
    : TMessageThread(std::move(OnDone), nullptr, CheckStandardBadgeScanning, nullptr, std::move(Services)),
      f_OnScanned(std::move(CardScan)), f_OnConnected(std::move(Connected)),
      f_OnDisconnected(std::move(Disconnected)), f_CheckStandardBadgeScanning(CheckStandardBadgeScanning),
      f_OverrideKioskModeOnly(OverrideKioskModeOnly), f_Logging(GetSharedLogger())
{
    Trace(QStringLiteral("TKioskMessageThread.Create"), ClassName() + QStringLiteral(" created"));
}

TMessageThreadHandle TKioskMessageThread::Create(TNotifyEvent OnDone, TScanned CardScan,
                                                 ::TNotifyEvent Connected, ::TNotifyEvent Disconnected,
                                                 bool CheckStandardBadgeScanning, bool OverrideKioskModeOnly,
                                                 TBadgeScanServices Services)
{
    // Every callback is in place before the thread's first cycle.
    auto *thread = new TKioskMessageThread(std::move(OnDone), std::move(CardScan), std::move(Connected),
                                           std::move(Disconnected), CheckStandardBadgeScanning,
                                           OverrideKioskModeOnly, std::move(Services));
    // StartThread starts the thread and returns the handle to it.
    return thread->StartThread();
}

TKioskMessageThread::~TKioskMessageThread()
{
    // Released only when GetSharedLogger returned a logger, so each release matches one get.
    if (f_Logging)
        ReleaseSharedLogger();
    f_Logging.reset();
}

void TKioskMessageThread::Trace(const QString &method, const QString &text) const
{
    if (!f_Logging)
        return;
    // A failing log write must not stop a scan from being passed on.
    try {
        f_Logging->LogMessage(UnitName, method, text);
    } catch (...) {
        // Only the trace writes of this class swallow their own errors.
    }
}

bool TKioskMessageThread::CallbacksAllowed() const
{
    // The override bypasses the kiosk-mode check entirely.
    return f_OverrideKioskModeOnly || IsKioskApplicationMode();
}

void TKioskMessageThread::NotifyCardScanned(int32_t bitCount, uint64_t cardId)
{
    const QString method = QStringLiteral("NotifyCardScanned");
    Trace(method, ClassName() + QStringLiteral(" NotifyCardScanned...enter"));
    // With the override off, kiosk mode on, the check on and standard scanning disabled, the scan
    // is dropped and only the two traces are written.
    if (CallbacksAllowed() && (!f_CheckStandardBadgeScanning || IsStandardBadgeScanningEnabled()))
        Notify(bitCount, cardId);
    Trace(method, ClassName() + QStringLiteral(" NotifyCardScanned...leave"));
}

void TKioskMessageThread::Notify(int32_t bitCount, uint64_t cardId)
{
    const QString method = QStringLiteral("Notify");
    Trace(method, ClassName() + QStringLiteral(" Notify...enter"));
    if (f_OnScanned)
        f_OnScanned(bitCount, cardId);
    Trace(method, ClassName() + QStringLiteral(" Notify...leave"));
}

void TKioskMessageThread::NotifyDisconnected()
{
    // The callback is given a null sender.
    if (CallbacksAllowed() && f_OnDisconnected)
        f_OnDisconnected(nullptr);
}

void TKioskMessageThread::NotifyConnected()
{
    if (CallbacksAllowed() && f_OnConnected)
        f_OnConnected(nullptr);
}

// Nothing to do for this class.
void TKioskMessageThread::ConnectNotifyAddedOnly(TStringList &) {}

// Always true for this class.
bool TKioskMessageThread::ShouldCheckMessages()
{
    return true;
}
