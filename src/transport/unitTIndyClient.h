#pragma once

#include "RegistryHiveFile.h"
#include "TcpConnection.h"
#include "unitLogging.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

// The text encoding of one connection's lines: ASCII until the server's
// protocol version is known, then Windows-1252 (code page 1252) or UTF-8
// (code page 65001).
class TLineEncoding
{
public:
    enum Kind
    {
        Ascii,
        Windows1252,
        Utf8
    };

    explicit TLineEncoding(Kind kind) : f_Kind(kind) {}

    Kind GetKind() const { return f_Kind; }
    QByteArray Encode(const QString &Text) const;
    // Bytes the encoding may need for one UTF-16 character.
    int MaxBytesPerChar() const { return f_Kind == Utf8 ? 3 : 1; }
    // Invalid is set when the bytes are not valid in the encoding (a byte
    // above 0x7F in ASCII, a broken UTF-8 sequence); they read as U+FFFD.
    QString Decode(const QByteArray &Bytes, bool *Invalid = nullptr) const;

private:
    Kind f_Kind;
};

// What the server's welcome line says, read by position.
struct TWelcome
{
    QStringList Fields;     // the line split at commas, empty fields dropped but the last
    uint32_t Version = 100; // the protocol version
    QString ServerVersion;  // field 1 when the welcome has one
    QString HashMethod;     // field 2
    QString ConnectionData; // field 3
    bool HasServerVersion = false;

    // Raises an error naming the welcome when it cannot be read: exactly
    // three fields, or a server version that is not two integers.
    static TWelcome Parse(const QString &Line);
};

// The client side of the badge server protocol: a short-lived object that
// opens one TCP connection, sends one command, reads one reply and closes.
// One object serves one SendCommand on one thread.
class TIndyClient
{
public:
    // Product: the calling program's file name, used in warnings. Logging: may
    // be null, then nothing is logged. Server: a comma list of server IDs or
    // one host; empty for the configured servers. Port: negative for the
    // configured port. Encrypt, Compress: method names; empty for the
    // configured ones.
    TIndyClient(const QString &Product, const std::shared_ptr<TLogging> &Logging,
                const QString &Server = QString(), int32_t Port = -1, const QString &Encrypt = QString(),
                const QString &Compress = QString());
    ~TIndyClient();
    TIndyClient(const TIndyClient &) = delete;
    TIndyClient &operator=(const TIndyClient &) = delete;

    // Connects, sends Cmd with Params, reads the reply and disconnects. Returns
    // the reply text; raises the server's "ERROR:" text and every other
    // failure. An empty Cmd sends nothing and returns empty text. Once the
    // thread's AbortSignal is raised, every wait (connecting, the pauses
    // between servers, the reply) ends at once with EOperationAborted.
    QString SendCommand(const QString &Cmd, const QString &Params);

    // The protocol version of the last connection.
    uint32_t GetServerVersion() const;

    // The connection data hashed with the welcome's hash method (byte text);
    // empty when the welcome carried no connection data.
    QByteArray GetConnectionHash();

    // The payload pipeline with this connection's methods and key.
    QByteArray EncodeAnsi(const QByteArray &Data);
    QByteArray DecodeAnsi(const QByteArray &Data);
    // The encoded text as byte text.
    QByteArray EncodeUnicode(const QString &Data);
    // Data: encoded byte text, one character per byte. Raises when the decoded
    // bytes are not UTF-16 text.
    QString DecodeUnicode(const QString &Data);

    // The instances of the user-notification program that a server notice
    // goes to. Outside remote kiosk mode, every instance registered on the
    // application channel; in remote kiosk mode, the instances of the
    // program's process on this thread's desktop, then those of its process
    // on the remote kiosk lock desktop "brxkmlock" when that can be opened.
    // Empty without a notification messenger or a message server.
    QStringList NotificationTargets();
    // Queues the application notice Code with Text ("0" when empty) for each
    // target in turn, with message number 0. Does nothing without a
    // notification messenger; a failing queueing raises. After every reply
    // that is, or decodes to, "OK", SendCommand sends "SRVUP" this way and
    // ignores such a failure: the server has done the work by then.
    void SendServerNotification(const QString &Code, const QString &Text);

    // The number in a socket error's message: "(10061)" or "# 10061";
    // 0 when there is none.
    static int32_t ErrorCodeFromMessage(const QString &Message);

    // Test seam for the waits: a millisecond clock that never goes back and
    // a sleep. The defaults are the steady clock and a real sleep, which the
    // thread's AbortSignal cuts short.
    void SetTimingForTesting(std::function<int64_t()> NowMs, std::function<void(int64_t)> SleepMs);

    // The longest reply line read, in characters. A user list of a large site
    // runs to millions of characters, so the bound only guards against a
    // server that never ends its line.
    static constexpr qsizetype DefaultReplyMaxLineLength = qsizetype(64) * 1024 * 1024;
    // Test seam: a smaller bound keeps the tests of the bound small.
    void SetReplyMaxLineLengthForTesting(qsizetype Length) { f_ReplyMaxLineLength = Length; }

private:
    void InitializeConnection();
    void ConnectToServer();
    void TCPConnected(int64_t WelcomeTimeoutMs);
    void TCPDisconnected();
    void ApplyIPVersionPreference();
    QString NextServerAddress();

    QString EncryptionName() const;
    QString CompressionName() const;
    QByteArray StoredKeyBytes() const;
    QByteArray BuildPayload(const QString &Cmd, const QString &Params);
    QString ReadReply(bool &Malformed);
    QString DecodeReply(const QString &Reply, bool Malformed);
    void Disconnect();
    void ReleaseConnection();
    // "SRVUP" after an "OK" reply; a notice that cannot be queued is only logged.
    void NoticeServerUp();

    void Log(const QString &Method, const QString &Text) const;
    void Warn(const QString &Method, const QString &Text) const;
    void LogEntry(const QString &Method) const;
    void LogExit(const QString &Method) const;
    int64_t NowMs() const;
    void SleepMs(int64_t Ms) const;

    // First, so that every setting the client reads during its one command
    // comes from one look at the configuration store.
    RegistryHiveFile::TReadSnapshot f_ConfigurationSnapshot;
    std::unique_ptr<TLineEncoding> f_Encoding;
    std::unique_ptr<TcpConnection> f_Connection;
    QString f_CompressClass;
    QString f_EncryptionClass;
    QString f_KEY;
    uint32_t f_Version = 100;
    QString f_ServerVersion;
    QString f_ConnectionData;
    QString f_HashMethod;
    std::shared_ptr<TLogging> f_Logging;
    QString f_Product;
    int32_t f_Port;
    QString f_Encrypt;
    QString f_Compress;
    QString f_Server;
    bool f_DestroyEncoder = false;

    // State of one connection run (ConnectToServer and its helpers).
    TcpAddressFamily f_Family = TcpAddressFamily::IPv4;
    qsizetype f_MaxLineLength = 16384; // the welcome's, until the reply raises it
    int64_t f_ConnectTimeoutMs = 0;
    int32_t f_ReplyTimeoutSeconds = 0;
    QStringList f_ServerIDs;
    QStringList f_RotationQueue;
    QString f_FallbackHost;
    bool f_RoundStarted = false;

    qsizetype f_ReplyMaxLineLength = DefaultReplyMaxLineLength;
    std::function<int64_t()> f_NowMs;
    std::function<void(int64_t)> f_SleepMs;
};
