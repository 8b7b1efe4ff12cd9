#pragma once

#include "unitTMessageThread.h"

#include <functional>

// The scan callback: bit count and card ID of a badge tap.
using TScanned = std::function<void(int32_t bitCount, uint64_t cardId)>;

// The message-server thread for a host inside this process: scans, attach
// and detach go to three callbacks instead of subscribers. All callbacks and
// OnDone run on this thread; the host hands over to its own thread itself
// and must expect a callback at any time until OnDone has run. The attach
// and detach callbacks get a null sender.
class TKioskMessageThread : public TMessageThread
{
public:
    // CheckStandardBadgeScanning: scans pass only while the standard badge
    // scanning switch is on. OverrideKioskModeOnly: callbacks whatever the
    // application mode; otherwise only in kiosk mode (mode 1).
    static TMessageThreadHandle Create(TNotifyEvent OnDone, TScanned CardScan, ::TNotifyEvent Connected,
                                       ::TNotifyEvent Disconnected, bool CheckStandardBadgeScanning,
                                       bool OverrideKioskModeOnly, TBadgeScanServices Services = {});
    ~TKioskMessageThread() override;

protected:
    TKioskMessageThread(TNotifyEvent OnDone, TScanned CardScan, ::TNotifyEvent Connected,
                        ::TNotifyEvent Disconnected, bool CheckStandardBadgeScanning,
                        bool OverrideKioskModeOnly, TBadgeScanServices Services);

    void NotifyCardScanned(int32_t bitCount, uint64_t cardId) override;
    void NotifyDisconnected() override;
    void NotifyConnected() override;
    void ConnectNotifyAddedOnly(TStringList &Notified) override;
    bool ShouldCheckMessages() override;
    QString ClassName() const override { return QStringLiteral("TKioskMessageThread"); }

private:
    void Notify(int32_t bitCount, uint64_t cardId);
    bool CallbacksAllowed() const;
    void Trace(const QString &method, const QString &text) const;

    TScanned f_OnScanned;
    ::TNotifyEvent f_OnConnected;
    ::TNotifyEvent f_OnDisconnected;
    bool f_CheckStandardBadgeScanning;
    bool f_OverrideKioskModeOnly;
    std::shared_ptr<TLogging> f_Logging;
};
