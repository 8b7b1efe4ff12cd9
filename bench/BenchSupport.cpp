/*
 * Shared helpers for the benchmarks: a steady wall clock, CPU clocks for the process and for the
 * calling thread, a median, a server child process and a configuration store. TServer runs the
 * built server binary with --quiet and a database file in its own temporary folder, followed by
 * the caller's arguments, and reads the child's CPU time from /proc. TStore points the
 * configuration-folder variable at its own temporary folder when it is constructed, and Write then
 * fills in one loopback server entry there. A failed server start or a failed store write ends the
 * benchmark with exit status 2.
 */
#include "BenchSupport.h"

#include "RegistryStore.h"
#include "unitClientConfiguration.h"
#include "unitCodecRegistry.h"
#include "unitIndyEncryptor.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <unistd.h>

namespace Bench {

double WallSeconds()
{
    using namespace std::chrono;
    // The steady clock's epoch is unspecified, so only the difference between two readings means
    // anything.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double ProcessSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// The vector is taken by value, so sorting leaves the caller's order alone. With an even count the
// two middle values are averaged: {4, 1, 3, 2} sorts to 1, 2, 3, 4, middle is 2, and the result is
// (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void TServer::Start(const QStringList &arguments)
{
    QString error;
    if (!m_process.Start(TBadgeServerProcess::BuiltBinary(),
                         QStringList{QStringLiteral("--quiet"), QStringLiteral("--db"),
                                     m_dir.filePath(QStringLiteral("badges.sqlite"))} +
                             arguments,
                         error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        std::exit(2);
    }
}

double TServer::CpuSeconds() const
{
    // A stopped process, an unreadable stat file or too few fields all give 0 rather than an
    // error.
    if (!m_process.IsRunning())
        return 0;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(m_process.ProcessId()));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // Fields 14 and 15 (user and system time in clock ticks) after the
    // command name, which ends with the last ")".
    const QByteArray text = stat.readAll();
    // Skipping ") " makes the state field index 0, so field 14 is index 11 and field 15 is index
    // 12; their tick sum is then divided by the ticks per second.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

void TServer::Stop()
{
    m_process.Stop();
}

TStore::TStore()
{
    // The variable is set for the whole process, so every later configuration read or write in
    // this run uses this folder.
    qputenv("TALLIVEX_CONFIG_DIR", m_dir.path().toLocal8Bit());
}

void TStore::Write(quint16 port, const QString &encryption, const QString &compression) const
{
    TRegistryStore indy(RegistryRoot::LocalMachine);
    if (!indy.OpenKey(ClientConfigurationKeys::Indy, true)) {
        std::fprintf(stderr, "cannot write the configuration store %s\n", qPrintable(indy.HivePath()));
        std::exit(2);
    }
    indy.WriteString(QStringLiteral("EnabledServerIDs"), QStringLiteral("MAIN"));
    indy.WriteString(QStringLiteral("MAIN"), QStringLiteral("127.0.0.1"));
    indy.WriteInteger(QStringLiteral("Port"), port);
    indy.WriteString(QStringLiteral("EncryptionClass"), encryption);
    indy.WriteString(QStringLiteral("CompressionClass"), compression);
}

void InitCodecs()
{
    RegisterAllCodecs();
    InitTransportEncoder();
}

void TStore::WaitUntilSettled()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
}

} // namespace Bench
