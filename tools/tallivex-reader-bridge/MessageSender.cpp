/*
 * Delivers posted messages in order on one worker thread. Post appends to m_waiting under m_lock
 * and wakes the worker; Run takes the front message, marks m_busy, and calls Deliver outside the
 * lock, retrying every RetryInterval until it succeeds, the message's deadline passes, or m_stop
 * is set. m_changed serves both sides: the worker waits on it for work and stop, and notifies it
 * after each message so WaitIdle sees the queue empty and m_busy false. The destructor stops and
 * joins the thread, then reports every message still queued.
 */
#include "MessageSender.h"

#include "unitMessageBroadcast.h"

namespace {

// Spacing of retries; the last wait before a deadline is cut short to the deadline.
constexpr std::chrono::milliseconds RetryInterval(500);

} // namespace

TReaderMessageSender::TReaderMessageSender(std::chrono::milliseconds HoldTime, TReport Report, bool Verbose,
                                           TConnect Connect)
    : m_holdTime(HoldTime), m_report(std::move(Report)), m_verbose(Verbose), m_connect(std::move(Connect))
{
    // Started in the body, after every member is initialised, since Run uses them at once.
    m_thread = std::thread([this] { Run(); });
}

TReaderMessageSender::~TReaderMessageSender()
{
    {
        // m_stop is set under the lock so the worker cannot miss it between testing its predicate
        // and going to sleep.
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_changed.notify_all();
    // Waits for the attempt under way to finish; a Deliver in progress is not cut short.
    m_thread.join();
    // After the join no other thread touches m_waiting, so it is read without the lock.
    for (const TMessage &message : m_waiting)
        Drop(message, QStringLiteral("the bridge ended"));
}

void TReaderMessageSender::Post(const QString &Kind, const QString &Params)
{
    // The deadline is fixed at posting, so time spent queued behind other messages counts against
    // HoldTime too.
    TMessage message{Kind, Params, TClock::now() + m_holdTime, {}, {}};
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_waiting.size() < MaxWaiting) {
            m_waiting.push_back(std::move(message));
            m_changed.notify_all();
            return;
        }
    }
    // Reached only when the queue is full; the drop is reported after the lock is released.
    Drop(message, QStringLiteral("%1 messages are waiting already").arg(MaxWaiting));
}

bool TReaderMessageSender::WaitIdle(std::chrono::milliseconds Timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // m_busy matters as well, since a message taken off the queue but still being tried is no
    // longer in m_waiting.
    return m_changed.wait_for(lock, Timeout, [this] { return m_waiting.empty() && !m_busy; });
}

void TReaderMessageSender::Run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // Stop wins even over waiting messages; those are left for the destructor to drop.
        m_changed.wait(lock, [this] { return m_stop || !m_waiting.empty(); });
        if (m_stop)
            return;
        TMessage message = std::move(m_waiting.front());
        m_waiting.pop_front();
        // Set under the same lock that empties the queue, so WaitIdle never sees an empty queue
        // while a message is in flight.
        m_busy = true;
        // Released during delivery so Post never waits on the server.
        lock.unlock();

        // Keeps at the one message until it is out or too old, so that
        // messages never overtake each other.
        bool delivered = false;
        bool stopped = false;
        while (!(delivered = Deliver(message))) {
            if (TClock::now() >= message.Deadline)
                break;
            lock.lock();
            // Returns true only when m_stop was set; a timeout yields false and the loop tries
            // again.
            stopped = m_changed.wait_until(lock, std::min(TClock::now() + RetryInterval, message.Deadline),
                                           [this] { return m_stop; });
            lock.unlock();
            if (stopped)
                break;
        }
        // The seconds are HoldTime truncated: 1500 ms reads as 1 s.
        if (!delivered)
            Drop(message, stopped
                              ? QStringLiteral("the bridge ended")
                              : QStringLiteral("it waited %1 s: %2")
                                    .arg(std::chrono::duration_cast<std::chrono::seconds>(m_holdTime).count())
                                    .arg(message.LastFailure));

        lock.lock();
        m_busy = false;
        // Wakes WaitIdle, which may now see nothing waiting.
        m_changed.notify_all();
    }
}

bool TReaderMessageSender::Deliver(TMessage &message)
{
    try {
        const std::shared_ptr<IMessageServer2> server = m_connect();
        // The same TMessage, with its QueuedFor set, goes into every retry of this message.
        const int queued = QueueForInstances(*server, ProxReaderChannel, QString(), message.Kind,
                                             message.Params, message.QueuedFor);
        // m_failing is used only on the worker thread, and makes one report line per switch
        // between failing and working rather than one per attempt.
        if (m_failing)
            m_report(QStringLiteral("the message server takes messages again"));
        m_failing = false;
        if (m_verbose)
            m_report(QStringLiteral("queued %1 for %2 instance%3")
                         .arg(Describe(message))
                         .arg(queued)
                         .arg(queued == 1 ? QString() : QStringLiteral("s")));
        return true;
    } catch (const std::exception &error) {
        // An Exception supplies its own Message(); any other std::exception gives what().
        const auto *own = dynamic_cast<const Exception *>(&error);
        message.LastFailure = own ? own->Message() : QString::fromUtf8(error.what());
        if (!m_failing)
            m_report(QStringLiteral("cannot queue %1 yet (%2); trying again for up to %3 s")
                         .arg(Describe(message), message.LastFailure)
                         .arg(std::chrono::duration_cast<std::chrono::seconds>(m_holdTime).count()));
        m_failing = true;
        return false;
    }
}

void TReaderMessageSender::Drop(const TMessage &message, const QString &why)
{
    m_report(QStringLiteral("dropped %1: %2").arg(Describe(message), why));
}

QString TReaderMessageSender::Describe(const TMessage &message)
{
    // A Kind K with Params P reads "K P"; with empty Params just "K".
    return message.Params.isEmpty() ? message.Kind : message.Kind + QLatin1Char(' ') + message.Params;
}
