#pragma once

// What the API benchmarks share: a tallivex-badge-server process on a free
// loopback port with a database of its own, a client configuration store
// for it, wall-clock timing and medians.

#include "TBadgeServerProcess.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <vector>

namespace Bench {

double WallSeconds();
// CPU time of the calling thread.
double ThreadSeconds();
// CPU time of the whole process, every thread.
double ProcessSeconds();
double Median(std::vector<double> values);

// The server started with --quiet on 127.0.0.1:0 and its own database.
class TServer
{
public:
    // Exits the benchmark with a message when the server does not start.
    void Start(const QStringList &arguments);
    void Stop();
    quint16 Port() const { return m_process.Port(); }
    // CPU time the server process has used so far (all its threads).
    double CpuSeconds() const;

private:
    QTemporaryDir m_dir;
    TBadgeServerProcess m_process{TBadgeServerProcess::ErrorOutput::Discard};
};

// A configuration store in a folder of its own, named by
// TALLIVEX_CONFIG_DIR: one server on loopback at the port, the methods.
class TStore
{
public:
    TStore();
    void Write(quint16 port, const QString &encryption, const QString &compression) const;
    // A workstation's store changes rarely: readers reuse the parsed hive once
    // it has been left alone for a moment. Timed runs wait for that state.
    static void WaitUntilSettled();

private:
    QTemporaryDir m_dir;
};

// Registries and the communications-type table.
void InitCodecs();

} // namespace Bench
