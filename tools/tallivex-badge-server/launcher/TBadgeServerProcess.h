#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

// A tallivex-badge-server process on a loopback port the system picks: starts
// it, learns the port from its "listening on HOST:PORT" line, stops it. For
// the tests, the benchmarks and the screenshot tool.
class TBadgeServerProcess
{
public:
    enum class ErrorOutput
    {
        Collect, // kept for StandardError()
        Discard
    };

    explicit TBadgeServerProcess(ErrorOutput errors = ErrorOutput::Collect) : m_errors(errors) {}
    ~TBadgeServerProcess();
    TBadgeServerProcess(const TBadgeServerProcess &) = delete;
    TBadgeServerProcess &operator=(const TBadgeServerProcess &) = delete;

    // Starts binary with these arguments (plus --listen 127.0.0.1:0 when they
    // name no address) and waits for its port. False with the reason in error.
    bool Start(const QString &binary, const QStringList &arguments, QString &error, int timeoutMs = 30000);
    // SIGTERM, then waits (SIGKILL after timeoutMs); the exit code, or -1 when
    // it crashed, hung or never ran.
    int Stop(int timeoutMs = 30000);

    bool IsRunning() const { return m_process && m_process->state() != QProcess::NotRunning; }
    const QString &Host() const { return m_host; }
    quint16 Port() const { return m_port; }
    qint64 ProcessId() const { return m_process ? m_process->processId() : 0; }

    // What the server wrote to stderr so far (empty when discarded).
    QByteArray StandardError();
    // Waits until stderr from offset on holds text.
    bool WaitForStandardError(const QByteArray &text, qsizetype offset, int timeoutMs);

    // The server built beside this build's programs.
    static QString BuiltBinary();

private:
    ErrorOutput m_errors;
    std::unique_ptr<QProcess> m_process;
    QString m_host;
    quint16 m_port = 0;
    QByteArray m_stderr;
};
