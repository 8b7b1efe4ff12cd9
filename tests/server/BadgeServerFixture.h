#pragma once

#include "TBadgeServerProcess.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdint>
#include <functional>
#include <memory>

// The built tallivex-badge-server on a loopback port the system picked.
class TServerProcess : public TBadgeServerProcess
{
public:
    bool Start(const QStringList &arguments, QString &error)
    {
        return TBadgeServerProcess::Start(Binary(), arguments, error);
    }
    static QString Binary() { return BuiltBinary(); }
};

// The welcome as the client reads it.
struct TRawWelcome
{
    QByteArray Line; // with its line end
    QStringList Fields;
    uint32_t Protocol = 100;
    QString ServerVersion;
    QString HashID;
    QByteArray ConnectionData;

    static TRawWelcome Parse(const QByteArray &line);
};

// The client's side of one exchange, written by hand from the protocol rules
// and the pipeline classes, independent of the product's command client.
class TRawBadgeClient
{
public:
    TRawBadgeClient(QString host, quint16 port, QString encryption = QStringLiteral("NONE"),
                    QString compression = QStringLiteral("NONE"));

    // The plain text of the key a client shares with servers below 3.0.
    void SetSharedKey(const QByteArray &key) { m_sharedKey = key; }

    struct TResult
    {
        bool Connected = false;
        bool Answered = false; // a whole reply line arrived
        TRawWelcome Welcome;
        QByteArray RequestLine;
        QByteArray ReplyLine; // without its line end
        bool Ok = false;      // "OK", plain or decoded
        bool Failed = false;  // an "ERROR:" reply, plain or decoded
        QString Error;        // the text after "ERROR:"
        QString Data;         // the decoded reply otherwise
    };

    // Connects, reads the welcome, sends command and parameters in the layout
    // of the welcome's protocol version, reads and decodes the reply.
    TResult Send(const QString &command, const QString &parameters) const;

    // Connects, reads the welcome, lets build() make the request bytes from
    // it (sent as they are, nothing appended), and reads the reply line.
    template<typename Build>
    TResult SendRaw(Build build, int timeoutMs = 30000) const
    {
        return Exchange([&](const TRawWelcome &welcome) { return build(welcome); }, timeoutMs);
    }

    // Pieces of the exchange, for tests that build hostile requests.
    QByteArray Key(const TRawWelcome &welcome) const;
    QString CommunicationsType() const;
    // The payload of a parameter text for the welcome's protocol version.
    QByteArray Payload(const TRawWelcome &welcome, const QString &command, const QString &parameters) const;
    QByteArray RequestLine(const TRawWelcome &welcome, const QString &command,
                           const QByteArray &payload) const;

private:
    TResult Exchange(const std::function<QByteArray(const TRawWelcome &)> &build, int timeoutMs) const;
    void Decode(TResult &result) const;

    QString m_host;
    quint16 m_port;
    QString m_encryption;
    QString m_compression;
    QByteArray m_sharedKey;
};

// The test's one-time set-up of the codec registries and the type table.
void InitCodecsForTests();
