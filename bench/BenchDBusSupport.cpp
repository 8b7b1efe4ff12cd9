/*
 * Puts each message-server benchmark on a private session bus of its own with this build's
 * tallivex-messaged on it. EnsurePrivateBus must be called first: it re-executes the whole process
 * under dbus-run-session and only the re-run continues. TMessaged then starts the daemon and
 * blocks until WaitForName sees its bus name, and Percentile summarises the timings afterwards.
 */
#include "BenchDBusSupport.h"

#include "unitMessageServer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace BenchBus {

void EnsurePrivateBus(int argc, char *argv[])
{
    // The marker is set before exec, so the copy started by dbus-run-session inherits it and
    // returns here instead of re-executing again.
    if (qEnvironmentVariableIsSet("TALLIVEX_BENCH_PRIVATE_BUS"))
        return;
    qputenv("TALLIVEX_BENCH_PRIVATE_BUS", "1");
    std::vector<char *> arguments;
    static const QByteArray config = QByteArrayLiteral("--config-file=" TALLIVEX_DBUS_SESSION_CONFIG);
    arguments.push_back(const_cast<char *>("dbus-run-session"));
    arguments.push_back(const_cast<char *>(config.constData()));
    arguments.push_back(const_cast<char *>("--"));
    for (int i = 0; i < argc; ++i)
        arguments.push_back(argv[i]);
    // execvp needs a null-terminated argument list; on success it never returns, so the lines
    // below run only when exec fails.
    arguments.push_back(nullptr);
    ::execvp("dbus-run-session", arguments.data());
    std::perror("cannot run dbus-run-session");
    std::exit(2);
}

bool WaitForName(const QString &name)
{
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value())
            return true;
        QThread::msleep(10);
    }
    return false;
}

TMessaged::TMessaged()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(TALLIVEX_BIN_DIR "/tallivex-messaged"), QStringList());
    // A started process is not yet a serving one, so the bus name must have an owner too.
    if (!m_process.waitForStarted(10000) || !WaitForName(MessageServerProgID)) {
        std::fprintf(stderr, "tallivex-messaged did not start\n");
        std::exit(2);
    }
}

TMessaged::~TMessaged()
{
    m_process.terminate();
    if (!m_process.waitForFinished(10000))
        m_process.kill();
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank: 10 values at fraction 0.95 give ceil(9.5) - 1 = index 9; min keeps fractions
    // above 1 on the last value.
    const auto index = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size()))) - 1;
    return values[std::min(index, values.size() - 1)];
}

} // namespace BenchBus
