#pragma once

#include "BridgeOptions.h"
#include "CardCollector.h"
#include "InputSource.h"
#include "MessageSender.h"
#include "PathWatcher.h"

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

// The bridge's life with its reader: opens the device, says CONNECTED,
// turns what it types into scans, says DISCONNECTED when it goes away and
// waits for the same path to come back. Everything runs on the event loop
// of the main thread; only the sender talks to the message server.
class TReaderBridge : public QObject
{
    Q_OBJECT

public:
    using TReport = std::function<void(const QString &line)>;

    TReaderBridge(const TBridgeOptions &Options, TReaderMessageSender &Sender, TReport Report,
                  QObject *parent = nullptr);
    ~TReaderBridge() override;

    // Opens the device (or starts waiting for it). The event loop ends with
    // 0 when a recording has been played, 1 when the device cannot be used.
    void Start();
    // Ends the event loop with 0, saying DISCONNECTED while attached.
    void Stop();

private:
    void TryOpen();
    void Attach(std::unique_ptr<TInputSource> Source);
    void Detach();
    void WaitForDevice();
    void ReadEvents();
    void Handle(const TCollectorOutcome &Outcome);
    void Finish(int ExitCode);

    TBridgeOptions m_options;
    TReaderMessageSender &m_sender;
    TReport m_report;
    TCardCollector m_collector;
    std::unique_ptr<TInputSource> m_source;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<TPathWatcher> m_watcher;
    QString m_lastWaitReason;
    bool m_finished = false;
};
