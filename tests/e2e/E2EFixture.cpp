#include "E2EFixture.h"

#include "AnsiCodePage.h"
#include "RegistryStore.h"
#include "unitClientConfiguration.h"
#include "unitCodecRegistry.h"
#include "unitIndyEncryptor.h"
#include "unitProtectedText.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

namespace E2E {

namespace {

constexpr int StartTimeoutMs = 30000;

} // namespace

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
    qputenv("TALLIVEX_CONFIG_DIR", m_dir.path().toLocal8Bit());
}

void TClientStore::Write(const TClientSettings &settings) const
{
    qputenv("TALLIVEX_CONFIG_DIR", m_dir.path().toLocal8Bit());
    QFile::remove(m_dir.filePath(QStringLiteral("machine.reg")));

    TRegistryStore client(RegistryRoot::LocalMachine);
    if (!client.OpenKey(ClientConfigurationKeys::Client, true))
        throw Exception(QStringLiteral("cannot create the client key in ") + client.HivePath());
    client.WriteInteger(QStringLiteral("ConnectionTimeout"), settings.ConnectionTimeout);
    client.WriteInteger(QStringLiteral("ReplyTimeout"), settings.ReplyTimeout);
    client.CloseKey();

    TRegistryStore indy(RegistryRoot::LocalMachine);
    if (!indy.OpenKey(ClientConfigurationKeys::Indy, true))
        throw Exception(QStringLiteral("cannot create the INDY key in ") + indy.HivePath());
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
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TBadgeServer::TBadgeServer() = default;

TBadgeServer::~TBadgeServer()
{
    Stop();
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
    Stop();
    m_stderr.clear();
    m_dir = std::make_unique<QTemporaryDir>();
    m_process = std::make_unique<QProcess>();
    const QStringList all = QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                        QStringLiteral("--db"), DatabasePath()} +
                            arguments;
    m_process->start(Binary(), all);
    if (!m_process->waitForStarted(StartTimeoutMs)) {
        error = QStringLiteral("cannot start %1: %2").arg(Binary(), m_process->errorString());
        m_process.reset();
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)\\s*$"));
    QDeadlineTimer deadline(StartTimeoutMs);
    while (!deadline.hasExpired()) {
        if (m_process->canReadLine()) {
            const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_process->readLine()));
            if (match.hasMatch()) {
                m_port = quint16(match.captured(1).toUInt());
                return true;
            }
            continue;
        }
        if (m_process->state() == QProcess::NotRunning)
            break;
        m_process->waitForReadyRead(100);
    }
    error =
        QStringLiteral("the server did not report its port; stderr: ") + QString::fromUtf8(StandardError());
    Stop();
    return false;
}

int TBadgeServer::Stop()
{
    if (!m_process)
        return -1;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(StartTimeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(StartTimeoutMs);
        }
    }
    const int code = m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    StandardError();
    m_process.reset();
    m_port = 0;
    return code;
}

bool TBadgeServer::WaitForStandardError(const QByteArray &text, qsizetype offset, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (StandardError().indexOf(text, offset) >= 0)
            return true;
        if (!m_process || deadline.hasExpired())
            return false;
        m_process->setReadChannel(QProcess::StandardError);
        m_process->waitForReadyRead(100);
        m_process->setReadChannel(QProcess::StandardOutput);
    }
}

QByteArray TBadgeServer::StandardError()
{
    if (m_process)
        m_stderr += m_process->readAllStandardError();
    return m_stderr;
}

} // namespace E2E
