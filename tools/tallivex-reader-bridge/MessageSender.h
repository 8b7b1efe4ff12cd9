#pragma once

#include "unitMessageServer.h"

#include <QSet>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Hands the reader's messages to the local message server on a thread of
// its own, so that reading the device never waits for the server. Messages
// go out in the order they were posted, each to every instance registered
// on the reader channel. One that cannot go out (no server, a server that
// restarts, no instance registered yet) is tried again every half second
// and dropped, with a line on the report, once it has waited HoldTime.
class TReaderMessageSender
{
public:
    using TReport = std::function<void(const QString &line)>;
    using TConnect = std::function<std::shared_ptr<IMessageServer2>()>;

    // Report is called from the sender's thread. Connect finds the server
    // (by default the bus starts it when it is not running).
    TReaderMessageSender(std::chrono::milliseconds HoldTime, TReport Report, bool Verbose,
                         TConnect Connect = &StartMessageServer);
    // Ends the thread after the attempt under way; what is still waiting is
    // dropped with a line on the report.
    ~TReaderMessageSender();
    TReaderMessageSender(const TReaderMessageSender &) = delete;
    TReaderMessageSender &operator=(const TReaderMessageSender &) = delete;

    // Never waits for the server.
    void Post(const QString &Kind, const QString &Params);
    // Waits until every message posted so far has gone out or been dropped,
    // at most Timeout; true when nothing is waiting any more.
    bool WaitIdle(std::chrono::milliseconds Timeout);

    // How many messages may wait at once; more are dropped at once.
    static constexpr size_t MaxWaiting = 64;

private:
    using TClock = std::chrono::steady_clock;
    struct TMessage
    {
        QString Kind;
        QString Params;
        TClock::time_point Deadline;
        QSet<QString> QueuedFor; // the instances that have it
        QString LastFailure;
    };

    void Run();
    // Tries once; true when the message has gone to every instance.
    bool Deliver(TMessage &message);
    void Drop(const TMessage &message, const QString &why);
    static QString Describe(const TMessage &message);

    const std::chrono::milliseconds m_holdTime;
    const TReport m_report;
    const bool m_verbose;
    const TConnect m_connect;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<TMessage> m_waiting;
    bool m_busy = false; // the thread holds a message taken off m_waiting
    bool m_stop = false;
    bool m_failing = false; // the last attempt failed
    std::thread m_thread;
};
