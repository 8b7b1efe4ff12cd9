/*
 * Starts tallivex-fake-logind on the session bus and drives it for tests. The constructor points
 * the session layer at that bus through TALLIVEX_LOGIND_BUS, starts the program and waits for it
 * to print "ready". Every control method is a blocking D-Bus call through Call(), sent to the
 * well-known name org.freedesktop.login1 at the fake's own object and interface. Any failure
 * leaves its reason in m_problem. The destructor asks the fake to Quit, kills it if it lingers,
 * and then waits until the name leaves the bus.
 */
#include "FakeLogind.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>

namespace {

// Generous: the machine may be busy with other builds and tests.
constexpr int StartTimeoutMs = 30000;
// Used both as the limit of each D-Bus call and as each wait for the process to end in the
// destructor.
constexpr int CallTimeoutMs = 10000;

} // namespace

TFakeLogind::TFakeLogind()
{
    // Set before any check, so the session layer looks at the session bus even when starting the
    // fake fails.
    qputenv("TALLIVEX_LOGIND_BUS", "session");
    // Returns without starting the process, so m_started stays false and the destructor finds the
    // process not running.
    if (!QDBusConnection::sessionBus().isConnected()) {
        m_problem = QStringLiteral("no session bus: the test must run under dbus-run-session");
        return;
    }
    m_process.setProgram(QStringLiteral(TALLIVEX_BIN_DIR "/tests/tallivex-fake-logind"));
    // The fake's stderr goes to the test's own stderr; only stdout is read, to spot the ready
    // line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    const QDeadlineTimer deadline(StartTimeoutMs);
    QByteArray output;
    // Output is gathered across reads because "ready\n" may arrive split over more than one read.
    while (!output.contains("ready\n")) {
        if (deadline.hasExpired()) {
            m_problem = QStringLiteral("tallivex-fake-logind did not say it was ready within %1 ms")
                            .arg(StartTimeoutMs);
            return;
        }
        // Waits at most one second, or less if less time is left. An empty wait only fails when
        // the process has also stopped; otherwise the loop goes back to the deadline check.
        if (!m_process.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000))) &&
            m_process.state() == QProcess::NotRunning) {
            m_problem =
                QStringLiteral("tallivex-fake-logind ended before it was ready: ") + m_process.errorString();
            return;
        }
        output += m_process.readAllStandardOutput();
    }
    // Only reached once the ready line has been seen.
    m_started = true;
}

TFakeLogind::~TFakeLogind()
{
    if (m_process.state() != QProcess::NotRunning) {
        // If Quit gets no answer, its message replaces m_problem, and the kill below still stops
        // the process.
        Call(QStringLiteral("Quit"));
        if (!m_process.waitForFinished(CallTimeoutMs)) {
            m_process.kill();
            m_process.waitForFinished(CallTimeoutMs);
        }
    }
    // The bus drops the name once it has seen the fake go; the next fake (or
    // a test that wants no logind) must not find it still owned.
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    const QDeadlineTimer deadline(StartTimeoutMs);
    // Polls every 20 ms for up to 30 s; a missing bus interface skips the wait.
    while (bus && bus->isServiceRegistered(QStringLiteral("org.freedesktop.login1")) &&
           !deadline.hasExpired())
        QThread::msleep(20);
}

bool TFakeLogind::Call(const QString &Method, const QVariantList &Arguments, QVariant *Result)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/tallivex/FakeLogind"),
                                                       QStringLiteral("org.tallivex.FakeLogind"), Method);
    call.setArguments(Arguments);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, CallTimeoutMs);
    // An error reply, or no reply within CallTimeoutMs, counts as no answer.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_problem = QStringLiteral("the fake logind did not answer %1: %2").arg(Method, reply.errorMessage());
        return false;
    }
    if (Result)
        *Result = reply.arguments().value(0);
    return true;
}

bool TFakeLogind::SetLockedHint(bool Locked)
{
    return Call(QStringLiteral("SetLockedHint"), {Locked});
}

bool TFakeLogind::SetState(const QString &State)
{
    return Call(QStringLiteral("SetState"), {State});
}

bool TFakeLogind::SetSessionProperty(const QString &Name, const QVariant &Value)
{
    // Wrapping the value in a QDBusVariant sends it as a D-Bus variant of the value's own type, so
    // a single fake method can set properties of any type.
    return Call(QStringLiteral("SetSessionProperty"), {Name, QVariant::fromValue(QDBusVariant(Value))});
}

bool TFakeLogind::RemoveSessionProperty(const QString &Name)
{
    return Call(QStringLiteral("RemoveSessionProperty"), {Name});
}

bool TFakeLogind::RemoveSession()
{
    return Call(QStringLiteral("RemoveSession"));
}

bool TFakeLogind::RestoreSession()
{
    return Call(QStringLiteral("RestoreSession"));
}

bool TFakeLogind::SetAnswer(const QString &Answer)
{
    return Call(QStringLiteral("SetAnswer"), {Answer});
}

int TFakeLogind::QueryCount()
{
    QVariant count;
    // An answer that is not a number reads as 0 through toInt(); only a failed call gives -1.
    return Call(QStringLiteral("QueryCount"), {}, &count) ? count.toInt() : -1;
}

int TFakeLogind::HeldCount()
{
    QVariant count;
    return Call(QStringLiteral("HeldCount"), {}, &count) ? count.toInt() : -1;
}
