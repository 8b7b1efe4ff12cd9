#pragma once

// What the badge-scan tests share: the real tallivex-messaged started by
// hand, a configuration store they rewrite, sinks and a logger that record
// what reached them from other threads, and a message server that counts
// the calls a thread makes before passing them on.

#include "../platform/NullLogging.h"
#include "unitMessageServer.h"
#include "unitReaderEvents.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

// Waits up to TimeoutMs for Condition, letting the test thread's events run.
bool WaitUntil(const std::function<bool()> &Condition, int TimeoutMs = 20000);

// A tallivex-messaged of this build, owning the server's name on the test bus.
class TMessagedProcess
{
public:
    ~TMessagedProcess() { Stop(); }
    // False (with the reason in Error) when it did not come up in time.
    // CaptureStderr keeps the server's stderr for Process() to read.
    bool Start(const QStringList &arguments = {}, bool CaptureStderr = false);
    // Ends it and waits until its name is free again.
    bool Stop();
    // Kills it without letting it tidy up.
    bool Kill();
    QProcess &Process() { return m_process; }
    QString Error;

private:
    QProcess m_process;
};

// The machine hive of the tests: TALLIVEX_CONFIG_DIR is set once, before any
// thread runs; the tests only rewrite the file.
class TTestStore
{
public:
    TTestStore();
    // Values under \SOFTWARE\Brindlecor\TallivexClient and under
    // \Software\Brindlecor\Tessaroline (ApplicationMode), as name=number.
    void Write(const std::map<QByteArray, int> &client, int applicationMode = -1) const;
    QString Path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

// Records every event a sink gets, as "scan <bits> <card hex>", "connected"
// and "disconnected"; can be told to raise from every call.
class TRecordingSink : public ITallivexReaderEvents
{
public:
    explicit TRecordingSink(bool raising = false) : m_raising(raising) {}

    void OnConnected() override { Record(QStringLiteral("connected")); }
    void OnDisconnected() override { Record(QStringLiteral("disconnected")); }
    void OnTallivexRead(int32_t bitCount, uint64_t cardId) override
    {
        Record(QStringLiteral("scan %1 %2").arg(bitCount).arg(QString::number(cardId, 16).toUpper()));
    }
    QStringList Events() const;

private:
    void Record(const QString &event);

    bool m_raising;
    mutable std::mutex m_lock;
    QStringList m_events;
};

// A logger that records, from any thread: LogMessage as "Method: text",
// CriticalError as "CRITICAL Method: text".
class TRecordingLog : public TNullLogging
{
public:
    QStringList Lines() const;
    int Count(const QString &line) const;
    bool Contains(const QString &line) const { return Count(line) > 0; }

    void LogMessage(const QString &, const QString &MethodName, const QString &Text) override;
    void CriticalError(const QString &, const QString &, const QString &MethodName,
                       const QString &Text) override;

private:
    void Add(const QString &line);
    mutable std::mutex m_lock;
    QStringList m_lines;
};

// Passes every call on to the running server and counts them by method.
class TCountingMessageServer : public IMessageServer2
{
public:
    int Calls(const QString &method) const;

    void UnregisterInstance(const QString &Channel, const QString &Instance) override;
    int32_t QueueMessage(const QString &Channel, const QString &Instance, const QString &Kind,
                         const QString &Params, int32_t MessageNumber, int32_t Lifetime) override;
    TFetchedMessage FetchMessage(const QString &Channel, const QString &Instance) override;
    int32_t PendingCount(const QString &Channel, const QString &Instance) override;
    QString ListInstances(const QString &Channel) override;
    QString Probe() override;
    void RegisterInstance(const QString &Channel, const QString &Instance, const QString &EventName) override;

private:
    std::shared_ptr<IMessageServer2> Server();
    void Count(const QString &method);

    mutable std::mutex m_lock;
    std::map<QString, int> m_calls;
};

// The instances registered on the reader channel of the running server.
QStringList ReaderInstances();
// Queues one message on the reader channel for the instance.
void QueueReaderMessage(const QString &instance, const QString &kind, const QString &params);
