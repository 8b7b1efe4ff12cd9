/*
 * Implements the shared badge-scan test helpers. These are a polling wait, control of a separately
 * started tallivex-messaged whose presence is judged by probing the active message server, a
 * configuration store written as registry-style text, and recorders and a counting proxy that
 * other threads call under a mutex. Start, Stop and Kill each end by waiting until the probe
 * reports the expected state, so a test never goes on while an old server still answers. The
 * reader-channel helpers at the end talk to whatever server GetActiveMessageServer returns.
 */
#include "BadgeScanFixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <stdexcept>

bool WaitUntil(const std::function<bool()> &Condition, int TimeoutMs)
{
    QDeadlineTimer deadline(TimeoutMs);
    // The condition is checked before the deadline, so a condition already true returns true at
    // once even with a zero timeout. Between checks it runs pending events for up to 10 ms and
    // sleeps 5 ms, so conditions fed by this thread's queued events can become true.
    while (!Condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

namespace {

bool ServerRunning()
{
    // Any std::exception from Probe counts as no server, while exceptions of other types propagate
    // to the caller.
    try {
        GetActiveMessageServer()->Probe();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

bool TMessagedProcess::Start(const QStringList &arguments, bool CaptureStderr)
{
    // Refuses to start while a server already answers, because the probe that follows could not
    // tell the new process from the old one.
    if (ServerRunning()) {
        Error = QStringLiteral("another message server still owns the name");
        return false;
    }
    // With CaptureStderr only stdout is forwarded, and stderr stays readable through Process().
    // Otherwise both channels go to the test's own output.
    m_process.setProcessChannelMode(CaptureStderr ? QProcess::ForwardedOutputChannel
                                                  : QProcess::ForwardedChannels);
    m_process.start(QStringLiteral(TALLIVEX_BIN_DIR "/tallivex-messaged"), arguments);
    if (!m_process.waitForStarted(10000)) {
        Error = QStringLiteral("tallivex-messaged did not start: ") + m_process.errorString();
        return false;
    }
    // waitForStarted only shows that the process launched; a successful probe, within the default
    // 20 s, shows that it took its name.
    if (!WaitUntil(&ServerRunning)) {
        Error = QStringLiteral("tallivex-messaged did not take its name on the bus within 20 s");
        return false;
    }
    return true;
}

bool TMessagedProcess::Stop()
{
    // A process that never started or has already finished still reports whether some server
    // answers, so Stop is true only when the name is free.
    if (m_process.state() == QProcess::NotRunning)
        return !ServerRunning();
    m_process.terminate();
    // terminate lets it exit cleanly. If it has not finished within 10 s it is killed, and the
    // second wait collects it.
    if (!m_process.waitForFinished(10000))
        m_process.kill();
    m_process.waitForFinished(10000);
    return WaitUntil([] { return !ServerRunning(); });
}

bool TMessagedProcess::Kill()
{
    m_process.kill();
    m_process.waitForFinished(10000);
    return WaitUntil([] { return !ServerRunning(); });
}

TTestStore::TTestStore()
{
    // Points the variable at the temporary directory, which lives exactly as long as this object.
    qputenv("TALLIVEX_CONFIG_DIR", m_dir.path().toLocal8Bit());
}

void TTestStore::Write(const std::map<QByteArray, int> &client, int applicationMode) const
{
    // Each value is written as "name"=dword: followed by eight lowercase hex digits, so 26 becomes
    // dword:0000001a.
    QByteArray text = "Windows Registry Editor Version "
                      "5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient]\n";
    for (const auto &[name, value] : client)
        text += "\"" + name + "\"=dword:" + QByteArray::number(value, 16).rightJustified(8, '0') + "\n";
    // A negative applicationMode leaves the second key out entirely.
    if (applicationMode >= 0)
        text += "\n[HKEY_LOCAL_MACHINE\\Software\\Brindlecor\\Tessaroline]\n\"ApplicationMode\"=dword:" +
                QByteArray::number(applicationMode, 16).rightJustified(8, '0') + "\n";
    // Written beside and renamed, so a reading thread never sees half a file.
    const QString path = m_dir.filePath(QStringLiteral("machine.reg"));
    QFile file(path + QStringLiteral(".new"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        throw std::runtime_error("cannot write the test store");
    file.close();
    // The old file is removed first because QFile::rename does not overwrite an existing file.
    QFile::remove(path);
    if (!QFile::rename(path + QStringLiteral(".new"), path))
        throw std::runtime_error("cannot put the test store in place");
}

QStringList TRecordingSink::Events() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_events;
}

// The event is recorded before any throw, so a raising sink still lists every call in Events().
// The lock is released before throwing.
void TRecordingSink::Record(const QString &event)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_events << event;
    }
    if (m_raising)
        throw EOleException(QStringLiteral("The sink refuses ") + event, HResult::E_FAIL_);
}

QStringList TRecordingLog::Lines() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lines;
}

// Counts only lines equal to the whole given line.
int TRecordingLog::Count(const QString &line) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_lines.count(line));
}

void TRecordingLog::Add(const QString &line)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_lines << line;
}

void TRecordingLog::LogMessage(const QString &, const QString &MethodName, const QString &Text)
{
    Add(MethodName + QStringLiteral(": ") + Text);
}

void TRecordingLog::CriticalError(const QString &, const QString &, const QString &MethodName,
                                  const QString &Text)
{
    Add(QStringLiteral("CRITICAL ") + MethodName + QStringLiteral(": ") + Text);
}

// A method never called reports 0 without adding a map entry.
int TCountingMessageServer::Calls(const QString &method) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_calls.find(method);
    return found == m_calls.end() ? 0 : found->second;
}

void TCountingMessageServer::Count(const QString &method)
{
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_calls[method];
}

// Looks up the active server on every call rather than keeping one, so calls reach whichever
// server is current at that moment.
std::shared_ptr<IMessageServer2> TCountingMessageServer::Server()
{
    return GetActiveMessageServer();
}

void TCountingMessageServer::UnregisterInstance(const QString &Channel, const QString &Instance)
{
    // Counted before passing on, so a call counts even when the server throws; the same holds for
    // every forwarding method here.
    Count(QStringLiteral("UnregisterInstance"));
    Server()->UnregisterInstance(Channel, Instance);
}

int32_t TCountingMessageServer::QueueMessage(const QString &Channel, const QString &Instance,
                                             const QString &Kind, const QString &Params,
                                             int32_t MessageNumber, int32_t Lifetime)
{
    Count(QStringLiteral("QueueMessage"));
    return Server()->QueueMessage(Channel, Instance, Kind, Params, MessageNumber, Lifetime);
}

TFetchedMessage TCountingMessageServer::FetchMessage(const QString &Channel, const QString &Instance)
{
    Count(QStringLiteral("FetchMessage"));
    return Server()->FetchMessage(Channel, Instance);
}

int32_t TCountingMessageServer::PendingCount(const QString &Channel, const QString &Instance)
{
    Count(QStringLiteral("PendingCount"));
    return Server()->PendingCount(Channel, Instance);
}

QString TCountingMessageServer::ListInstances(const QString &Channel)
{
    Count(QStringLiteral("ListInstances"));
    return Server()->ListInstances(Channel);
}

QString TCountingMessageServer::Probe()
{
    Count(QStringLiteral("Probe"));
    return Server()->Probe();
}

void TCountingMessageServer::RegisterInstance(const QString &Channel, const QString &Instance,
                                              const QString &EventName)
{
    Count(QStringLiteral("RegisterInstance"));
    Server()->RegisterInstance(Channel, Instance, EventName);
}

QStringList ReaderInstances()
{
    // The server answers with newline-separated names. SkipEmptyParts drops the trailing empty
    // part, so an empty answer gives an empty list.
    return GetActiveMessageServer()
        ->ListInstances(ProxReaderChannel)
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void QueueReaderMessage(const QString &instance, const QString &kind, const QString &params)
{
    GetActiveMessageServer()->QueueMessage(ProxReaderChannel, instance, kind, params, 0,
                                           MessageLifetimeSeconds);
}
