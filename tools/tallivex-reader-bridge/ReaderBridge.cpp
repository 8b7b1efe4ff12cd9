/*
 * Runs the bridge's two states on the main event loop: attached, with a TInputSource whose
 * descriptor a QSocketNotifier watches, or waiting, with a TPathWatcher whose Changed signal
 * retries the open. Start opens once and waits only when Wait is set and the failure may change.
 * ReadEvents feeds each record to the collector, turns outcomes into posts or report lines, and on
 * end or loss posts DisconnectedKind, then finishes for a recording or waits again for a device.
 * Finish ends the loop once; later calls change nothing.
 */
#include "ReaderBridge.h"

#include "Exceptions.h"

#include <QCoreApplication>
#include <vector>

TReaderBridge::TReaderBridge(const TBridgeOptions &Options, TReaderMessageSender &Sender, TReport Report,
                             QObject *parent)
    : QObject(parent), m_options(Options), m_sender(Sender), m_report(std::move(Report)),
      m_collector(Options.Collector)
{}

TReaderBridge::~TReaderBridge() = default;

void TReaderBridge::Start()
{
    TOpenFailure failure;
    std::unique_ptr<TInputSource> source = TInputSource::Open(m_options.Device, failure);
    if (source) {
        Attach(std::move(source));
        return;
    }
    // Without Wait, or for a failure waiting cannot cure, the first failure ends the loop with 1.
    if (!m_options.Wait || !failure.MayChange) {
        m_report(failure.Message);
        Finish(1);
        return;
    }
    WaitForDevice();
}

void TReaderBridge::Stop()
{
    if (m_source) {
        // Posted only while attached, so each ConnectedKind is matched by one DisconnectedKind.
        m_sender.Post(DisconnectedKind, QString());
        Detach();
    }
    Finish(0);
}

void TReaderBridge::WaitForDevice()
{
    // Cleared so the first reason of a new wait is reported even if it equals the last reason of
    // an earlier wait.
    m_lastWaitReason.clear();
    try {
        m_watcher = std::make_unique<TPathWatcher>(m_options.Device);
        connect(m_watcher.get(), &TPathWatcher::Changed, this, &TReaderBridge::TryOpen);
    } catch (const Exception &error) {
        m_report(error.Message());
        Finish(1);
        return;
    }
    // Tried at once, since a path that is usable already may never produce a change.
    TryOpen();
}

// Runs at the start of the wait and after every change where the path will
// appear; between them the process sleeps.
void TReaderBridge::TryOpen()
{
    // Returns when no wait is under way, as after Attach or Finish dropped the watcher.
    if (!m_watcher)
        return;
    TOpenFailure failure;
    std::unique_ptr<TInputSource> source;
    try {
        // Arm comes before the open, so a change between the look and the sleep still wakes the
        // watcher.
        m_watcher->Arm();
        source = TInputSource::Open(m_options.Device, failure);
    } catch (const Exception &error) {
        // A folder that cannot be watched is final, like a failure that cannot change.
        failure = {error.Message(), false};
    }
    if (source) {
        // Watching stops once the device is open; a later loss builds a new watcher.
        m_watcher.reset();
        Attach(std::move(source));
        return;
    }
    if (!failure.MayChange) {
        m_report(failure.Message);
        Finish(1);
        return;
    }
    // A reason repeated over many changes is reported once: a node that stays denied through
    // several folder events gives one line.
    if (failure.Message != m_lastWaitReason)
        m_report(QStringLiteral("waiting for the reader (%1)").arg(failure.Message));
    m_lastWaitReason = failure.Message;
}

void TReaderBridge::Attach(std::unique_ptr<TInputSource> Source)
{
    m_source = std::move(Source);
    // A fresh collector, so a run half typed before a loss cannot join keys from the new source.
    m_collector = TCardCollector(m_options.Collector);
    m_report(QStringLiteral("reader connected: %1 (%2)").arg(m_source->Name(), m_options.Device));
    m_sender.Post(ConnectedKind, QString());
    m_notifier = std::make_unique<QSocketNotifier>(m_source->Descriptor(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TReaderBridge::ReadEvents);
}

void TReaderBridge::Detach()
{
    // The notifier goes first, before the source closes the descriptor it watches.
    m_notifier.reset();
    m_source.reset();
}

void TReaderBridge::ReadEvents()
{
    if (!m_source)
        return;
    std::vector<input_event> events;
    QString reason;
    const TInputSource::TReadStatus status = m_source->Read(events, reason);
    // Records are fed before the status is acted on, so keys read together with the end still
    // count.
    for (const input_event &event : events) {
        if (const std::optional<TCollectorOutcome> outcome = m_collector.Feed(event))
            Handle(*outcome);
    }
    if (status == TInputSource::TReadStatus::More)
        return;

    m_sender.Post(DisconnectedKind, QString());
    // Read before Detach destroys the source.
    const bool recording = m_source->Kind() == TInputSource::TKind::Recording;
    Detach();
    if (recording) {
        if (m_options.Verbose)
            m_report(QStringLiteral("the recording ended (%1)").arg(reason));
        Finish(0);
        return;
    }
    m_report(QStringLiteral("reader disconnected: %1 (%2); waiting for it to come back")
                 .arg(m_options.Device, reason));
    WaitForDevice();
}

void TReaderBridge::Handle(const TCollectorOutcome &Outcome)
{
    // Truncated to whole milliseconds: 50,000 us gives 50.
    const int maxGapMs = static_cast<int>(m_options.Collector.MaxGapUs / 1000);
    switch (Outcome.Kind) {
    case TCollectorOutcome::Card: {
        // CardID goes out in uppercase hexadecimal whatever the reader's format, then '|' and
        // Bits: CardID 255 with Bits 26 gives "FF|26".
        const QString params = QString::number(Outcome.CardID, 16).toUpper() + QLatin1Char('|') +
                               QString::number(m_options.Bits);
        if (m_options.Verbose)
            m_report(QStringLiteral("card %1 read").arg(Outcome.Digits));
        m_sender.Post(ScanUserKind, params);
        return;
    }
    // Refused runs are said always: they come from a reader set up otherwise
    // than the bridge, never from typing (which the gap keeps out).
    case TCollectorOutcome::TooManyDigits:
        m_report(QStringLiteral("refused a card of more than %1 digits (--max-digits)")
                     .arg(m_options.Collector.MaxDigits));
        return;
    case TCollectorOutcome::TooLarge:
        m_report(QStringLiteral("refused a card beyond 64 bits (%1...)").arg(Outcome.Digits));
        return;
    case TCollectorOutcome::TooFewDigits:
        if (m_options.Verbose)
            m_report(QStringLiteral("dropped %1: fewer than %2 digits (--min-digits)")
                         .arg(Outcome.Digits)
                         .arg(m_options.Collector.MinDigits));
        return;
    case TCollectorOutcome::TooSlow:
        if (m_options.Verbose)
            m_report(QStringLiteral("dropped %1: %2 ms between two keys, more than %3 ms (--max-gap)")
                         .arg(Outcome.Digits)
                         .arg(Outcome.GapUs / 1000)
                         .arg(maxGapMs));
        return;
    case TCollectorOutcome::Interrupted:
        if (m_options.Verbose)
            m_report(QStringLiteral("dropped %1: another key came before Enter").arg(Outcome.Digits));
        return;
    }
}

void TReaderBridge::Finish(int ExitCode)
{
    // Later calls are ignored, so the first exit code stands.
    if (m_finished)
        return;
    m_finished = true;
    // Dropping the watcher stops further TryOpen calls while the loop winds down.
    m_watcher.reset();
    QCoreApplication::exit(ExitCode);
}
