/*
 * Runs the server as a child process. Start launches it, by default on a loopback address, and
 * reads its stdout until the "listening on" line gives host and port. Stop terminates it and
 * returns the exit code. StandardError gathers stderr into m_stderr and is called by Stop and
 * WaitForStandardError, so the text outlives the process until the next Start clears it.
 */
#include "TBadgeServerProcess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <csignal>
#include <sys/prctl.h>

TBadgeServerProcess::~TBadgeServerProcess()
{
    Stop();
}

QString TBadgeServerProcess::BuiltBinary()
{
    return QStringLiteral(TALLIVEX_BADGE_SERVER_BINARY);
}

bool TBadgeServerProcess::Start(const QString &binary, const QStringList &arguments, QString &error,
                                int timeoutMs)
{
    Stop();
    m_stderr.clear();
    m_host.clear();
    m_process = std::make_unique<QProcess>();
    if (m_errors == ErrorOutput::Discard)
        m_process->setStandardErrorFile(QProcess::nullDevice());
    // A test or benchmark that ends without its destructors (a failed check
    // that exits) must not leave its server running.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    QStringList all = arguments;
    // Only a separate "--listen" argument counts here; port 0 lets the system choose a free port.
    if (!all.contains(QStringLiteral("--listen")))
        all << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:0");
    m_process->start(binary, all);
    if (!m_process->waitForStarted(timeoutMs)) {
        error = QStringLiteral("cannot start %1: %2").arg(binary, m_process->errorString());
        m_process.reset();
        return false;
    }
    // The greedy host group splits at the last colon, so "[::1]:4000" gives host "[::1]" and port
    // 4000; the brackets are then removed.
    static const QRegularExpression listening(QStringLiteral("^listening on (.+):(\\d+)\\s*$"));
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (m_process->canReadLine()) {
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_process->readLine()));
            if (match.hasMatch()) {
                m_host = match.captured(1);
                if (m_host.startsWith(QLatin1Char('[')))
                    m_host = m_host.mid(1, m_host.size() - 2);
                m_port = quint16(match.captured(2).toUInt());
                return true;
            }
            // Other stdout lines are skipped.
            continue;
        }
        if (m_process->state() == QProcess::NotRunning)
            break;
        // Polls in 100 ms steps, so an exit or the deadline is noticed.
        m_process->waitForReadyRead(100);
    }
    error =
        QStringLiteral("the server did not report its port; stderr: ") + QString::fromUtf8(StandardError());
    Stop();
    return false;
}

int TBadgeServerProcess::Stop(int timeoutMs)
{
    if (!m_process)
        return -1;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(timeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(timeoutMs);
        }
    }
    const int code = m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    // Collects the last stderr before the process object goes away.
    StandardError();
    m_process.reset();
    m_port = 0;
    return code;
}

QByteArray TBadgeServerProcess::StandardError()
{
    if (m_process && m_errors == ErrorOutput::Collect)
        m_stderr += m_process->readAllStandardError();
    return m_stderr;
}

bool TBadgeServerProcess::WaitForStandardError(const QByteArray &text, qsizetype offset, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (StandardError().indexOf(text, offset) >= 0)
            return true;
        if (!m_process || deadline.hasExpired())
            return false;
        // waitForReadyRead waits on the current read channel. Stderr is therefore selected for the
        // wait, and stdout restored afterwards for Start's line reading.
        m_process->setReadChannel(QProcess::StandardError);
        m_process->waitForReadyRead(100);
        m_process->setReadChannel(QProcess::StandardOutput);
    }
}
