/*
 * Sets up the shared end-to-end test environment: a client configuration store in a temporary
 * folder named by TALLIVEX_CONFIG_DIR, and a badge server that gets a fresh database on each
 * start. TClientStore::Write sets the variable again and deletes machine.reg before it writes the
 * Client and Indy keys from a TClientSettings, so each call replaces the earlier settings.
 * TBadgeServer::Start stops any running process before it makes a new folder, and the --db path it
 * passes points into that new folder.
 */
#include "E2EFixture.h"

#include "AnsiCodePage.h"
#include "RegistryStore.h"
#include "unitClientConfiguration.h"
#include "unitCodecRegistry.h"
#include "unitIndyEncryptor.h"
#include "unitProtectedText.h"

#include <QFile>

namespace E2E {

void InitCodecs()
{
    RegisterAllCodecs();
    InitTransportEncoder();
}

QString ProgramPath(const QString &name)
{
    return QStringLiteral(TALLIVEX_BIN_DIR "/") + name;
}

TClientStore::TClientStore()
{
    // Set here so that any configuration store opened later in the process resolves to this
    // temporary folder.
    qputenv("TALLIVEX_CONFIG_DIR", m_dir.path().toLocal8Bit());
}

void TClientStore::Write(const TClientSettings &settings) const
{
    // Set again in case another store pointed the variable elsewhere after construction. Removing
    // machine.reg keeps values from an earlier Write, such as a Key, from surviving into this one.
    qputenv("TALLIVEX_CONFIG_DIR", m_dir.path().toLocal8Bit());
    QFile::remove(m_dir.filePath(QStringLiteral("machine.reg")));

    TRegistryStore client(RegistryRoot::LocalMachine);
    // Passing true creates the key when it is absent. On failure the exception names the hive
    // file, so the test can report it.
    if (!client.OpenKey(ClientConfigurationKeys::Client, true))
        throw Exception(QStringLiteral("cannot create the client key in ") + client.HivePath());
    client.WriteInteger(QStringLiteral("ConnectionTimeout"), settings.ConnectionTimeout);
    client.WriteInteger(QStringLiteral("ReplyTimeout"), settings.ReplyTimeout);
    client.CloseKey();

    TRegistryStore indy(RegistryRoot::LocalMachine);
    if (!indy.OpenKey(ClientConfigurationKeys::Indy, true))
        throw Exception(QStringLiteral("cannot create the INDY key in ") + indy.HivePath());
    // Only one server ID is enabled, and its host is stored in a value named after that ID.
    indy.WriteString(QStringLiteral("EnabledServerIDs"), QStringLiteral("MAIN"));
    indy.WriteString(QStringLiteral("MAIN"), settings.Host);
    indy.WriteInteger(QStringLiteral("Port"), settings.Port);
    indy.WriteString(QStringLiteral("EncryptionClass"), settings.Encryption);
    indy.WriteString(QStringLiteral("CompressionClass"), settings.Compression);
    if (!settings.TransportKey.isEmpty()) {
        // One character per byte of the protected form, as the reader expects.
        indy.WriteString(QStringLiteral("Key"), AnsiCodePage::ToUnicode(EncryptStoredKey(
                                                    settings.TransportKey, StoredKeyPassphrase)));
    }
    indy.CloseKey();
}

QByteArray TClientStore::MachineHive() const
{
    QFile file(m_dir.filePath(QStringLiteral("machine.reg")));
    // Returns an empty array when the file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString TBadgeServer::Binary()
{
    return ProgramPath(QStringLiteral("tallivex-badge-server"));
}

QString TBadgeServer::DatabasePath() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("badges.sqlite")) : QString();
}

bool TBadgeServer::Start(const QStringList &arguments, QString &error)
{
    m_process.Stop();
    // The old process is stopped first. Replacing the pointer then deletes the previous folder and
    // its database. The new folder must exist before DatabasePath is read on the next line.
    m_dir = std::make_unique<QTemporaryDir>();
    return m_process.Start(Binary(), QStringList{QStringLiteral("--db"), DatabasePath()} + arguments, error);
}

} // namespace E2E
