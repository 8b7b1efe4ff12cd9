#pragma once

#include "WireProtocol.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <chrono>

// The command line of tallivex-badge-server.
struct TServerOptions
{
    QHostAddress Address = QHostAddress(QHostAddress::LocalHost);
    quint16 Port = 30000;
    QString DatabasePath;
    WireProtocol::TServerVersion Version;
    QString HashID;
    QString TransportKey;
    bool SeedDemo = false;
    // Made-up users for an empty user table; 0 for none.
    int SeedUsers = 0;
    std::chrono::milliseconds IdleTimeout{30000};
    qsizetype MaxReplyCharacters = 64 * 1024 * 1024;
    int ZipLevel = 1;
    bool Quiet = false;

    // The address as the "listening on" line shows it: [::1] for IPv6.
    static QString HostText(const QHostAddress &address);
    static QString DefaultDatabasePath();
};

// Parses the arguments (the program name first). Returns false with the
// exit code set when the program should end: 0 after --help, 2 after a
// usage error, which has then been printed to stderr.
bool ParseServerOptions(const QStringList &arguments, TServerOptions &options, int &exitCode);
