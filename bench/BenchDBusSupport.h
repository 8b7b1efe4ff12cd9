#pragma once

// What the message-server benchmarks share: a private session bus (the
// benchmark runs itself again under dbus-run-session), tallivex-messaged of
// this build on it, and percentiles.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <vector>

namespace BenchBus {

// Returns only when running on a private session bus of this build; the
// first call replaces the process with itself under dbus-run-session.
void EnsurePrivateBus(int argc, char *argv[]);

// Waits up to 20 s for a name to have an owner on the session bus.
bool WaitForName(const QString &name);

// tallivex-messaged started by hand; the benchmark exits when it does not
// come up.
class TMessaged
{
public:
    TMessaged();
    ~TMessaged();

private:
    QProcess m_process;
};

double Percentile(std::vector<double> values, double fraction);

} // namespace BenchBus
