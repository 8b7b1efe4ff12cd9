#pragma once

// The pieces every end-to-end test needs: a tallivex-badge-server process on
// a loopback port the system picked, with its own database, and a client
// configuration store in a folder of its own that TALLIVEX_CONFIG_DIR names.

#include "TBadgeServerProcess.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace E2E {

// The client settings an end-to-end test chooses.
struct TClientSettings
{
    quint16 Port = 0;
    QString Host = QStringLiteral("127.0.0.1");
    QString Encryption = QStringLiteral("NONE");
    QString Compression = QStringLiteral("NONE");
    // Plain text of the transport key shared with servers below 3.0; stored
    // in its protected form. Empty stores no Key value.
    QString TransportKey;
    int ConnectionTimeout = 2;
    int ReplyTimeout = 30;
};

// A configuration folder of its own, named by TALLIVEX_CONFIG_DIR from
// construction on.
class TClientStore
{
public:
    TClientStore();
    bool IsValid() const { return m_dir.isValid(); }
    QString Path() const { return m_dir.path(); }
    // Writes the settings through the configuration store: one server ID
    // "MAIN" with the host, the port, the methods and the protected key.
    void Write(const TClientSettings &settings) const;
    // The machine hive as text, for failure messages.
    QByteArray MachineHive() const;

private:
    QTemporaryDir m_dir;
};

// One tallivex-badge-server with a database in a folder of its own.
class TBadgeServer
{
public:
    TBadgeServer() = default;
    TBadgeServer(const TBadgeServer &) = delete;
    TBadgeServer &operator=(const TBadgeServer &) = delete;

    // Starts the server on 127.0.0.1:0 with a new database and these further
    // arguments, and waits for its "listening on" line. False with the
    // reason in error otherwise.
    bool Start(const QStringList &arguments, QString &error);
    // SIGTERM and wait; the exit code, or -1 when it crashed or hung.
    int Stop() { return m_process.Stop(); }

    bool IsRunning() const { return m_process.IsRunning(); }
    quint16 Port() const { return m_process.Port(); }
    QString DatabasePath() const;
    QByteArray StandardError() { return m_process.StandardError(); }
    // Waits until what the server wrote to stderr from offset on holds text.
    bool WaitForStandardError(const QByteArray &text, qsizetype offset, int timeoutMs = 10000)
    {
        return m_process.WaitForStandardError(text, offset, timeoutMs);
    }

    static QString Binary();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    TBadgeServerProcess m_process;
};

// Registries and the table of communications types, once per process.
void InitCodecs();

// Path of a program built beside the tests.
QString ProgramPath(const QString &name);

} // namespace E2E
