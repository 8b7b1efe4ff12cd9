#pragma once

#include "CardCollector.h"

#include <QString>
#include <QStringList>
#include <chrono>

struct TBridgeOptions
{
    QString Device;
    TCollectorSettings Collector;
    int Bits = 26;
    std::chrono::seconds HoldTime{15};
    // Wait for a device that is not there at start, as for one that went away.
    bool Wait = false;
    bool Verbose = false;
};

// Reads the command line. Returns false when the program should end at
// once with ExitCode: 0 after --help or --version (printed on stdout), 2
// after a mistake (said on stderr).
bool ParseBridgeOptions(const QStringList &Arguments, TBridgeOptions &Options, int &ExitCode);
