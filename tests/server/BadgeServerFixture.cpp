/*
 * Implements a hand-written client for the badge server. Exchange opens one TCP connection per
 * request, reads the server's welcome line and lets a builder make the request bytes from the
 * parsed welcome. It then reads one reply line. Send builds that request from Payload and
 * RequestLine, and Decode turns the reply into the result flags. The protocol number that Parse
 * derives from the welcome's version decides the key, the text encoding, the payload layout and
 * how the reply is decrypted.
 */
#include "BadgeServerFixture.h"

#include "AnsiCodePage.h"
#include "unitCodecRegistry.h"
#include "unitHashClasses.h"
#include "unitIndyEncryptor.h"
#include "unitProtectedText.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

namespace {

// Where blocking socket waits give up: far beyond any healthy answer.
constexpr int ExchangeTimeoutMs = 30000;

} // namespace

void InitCodecsForTests()
{
    RegisterAllCodecs();
    InitTransportEncoder();
}

TRawWelcome TRawWelcome::Parse(const QByteArray &line)
{
    TRawWelcome welcome;
    welcome.Line = line;
    QByteArray text = line;
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.endsWith('\r'))
        text.chop(1);
    // Empty fields are dropped, except the last one.
    const QList<QByteArray> parts = text.split(',');
    // Example: "W,2.2,,H," keeps W, 2.2, H and the empty last field, four in all, so
    // ConnectionData comes out empty.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!parts.at(i).isEmpty() || i == parts.size() - 1)
            welcome.Fields.append(QString::fromLatin1(parts.at(i)));
    }
    // Any other field count leaves Protocol at its default of 100 and the parsed fields empty.
    if (welcome.Fields.size() != 4)
        return welcome;
    welcome.ServerVersion = welcome.Fields.at(1);
    welcome.HashID = welcome.Fields.at(2);
    welcome.ConnectionData = welcome.Fields.at(3).toLatin1();
    const QStringList numbers = welcome.ServerVersion.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const int major = numbers.value(0).toInt();
    const int minor = numbers.value(1).toInt();
    welcome.Protocol = 101;
    // Example: "2.2" gives major 2 and minor 2, so protocol 202. "2.1" maps to 101 and "2.3" or
    // higher to 203. Major 1, or a version that does not read as a number, stays at 101.
    if (major == 2)
        welcome.Protocol = minor == 0 ? 200 : minor == 1 ? 101 : minor == 2 ? 202 : 203;
    else if (major >= 3)
        welcome.Protocol = 300;
    return welcome;
}

TRawBadgeClient::TRawBadgeClient(QString host, quint16 port, QString encryption, QString compression)
    : m_host(std::move(host)), m_port(port), m_encryption(std::move(encryption)),
      m_compression(std::move(compression)), m_sharedKey(StoredKeyPassphrase)
{}

QByteArray TRawBadgeClient::Key(const TRawWelcome &welcome) const
{
    QByteArray hash;
    // Without connection data the hash part is empty, so below protocol 300 the key is the shared
    // key alone.
    if (!welcome.ConnectionData.isEmpty())
        hash = FindHash(welcome.HashID)()->HashString(welcome.ConnectionData).toLatin1();
    // From 300 on the key is the hash alone; below that the shared key is put in front of the
    // hash.
    return welcome.Protocol >= 300 ? hash : m_sharedKey + hash;
}

QString TRawBadgeClient::CommunicationsType() const
{
    return GetCommunicationsType(m_encryption, m_compression);
}

QByteArray TRawBadgeClient::Payload(const TRawWelcome &welcome, const QString &command,
                                    const QString &parameters) const
{
    TIndyEncryptor pipeline(m_compression, m_encryption);
    const QByteArray key = Key(welcome);
    // From protocol 300 the parameter text itself is encrypted, and the result is converted to
    // code-page bytes.
    if (welcome.Protocol >= 300) {
        if (parameters.isEmpty())
            return QByteArray();
        return AnsiCodePage::FromUnicode(pipeline.Encrypt(parameters, AnsiCodePage::ToUnicode(key)));
    }
    QByteArray text = AnsiCodePage::FromUnicode(parameters);
    // Protocols below 201 protect the two parts around the first blank separately; a GET with no
    // blank goes unprotected.
    if (welcome.Protocol < 201) {
        if (text.isEmpty())
            return QByteArray();
        const qsizetype blank = text.indexOf(' ');
        if (blank >= 0)
            text = ProtectText(text.left(blank)) + ' ' + ProtectText(text.mid(blank + 1));
        else if (command != QLatin1StringView("GET"))
            text = ProtectText(text);
    }
    // At protocol 201 and later, empty parameters still pass through Encrypt rather than returning
    // early.
    return pipeline.Encrypt(text, key);
}

QByteArray TRawBadgeClient::RequestLine(const TRawWelcome &welcome, const QString &command,
                                        const QByteArray &payload) const
{
    QString line = QStringLiteral("cmd ") + CommunicationsType() + QLatin1Char(' ') + command;
    // From 201 on, a literal "false" field sits between the command and the payload.
    if (welcome.Protocol >= 201)
        line += QStringLiteral(" false");
    // The payload always follows a blank, so an empty payload leaves the line ending in a blank.
    line += QLatin1Char(' ') + AnsiCodePage::ToUnicode(payload);
    // From 300 the line is sent as UTF-8; before that it is sent in the code page.
    const QByteArray bytes = welcome.Protocol >= 300 ? line.toUtf8() : AnsiCodePage::FromUnicode(line);
    return bytes + "\r\n";
}

TRawBadgeClient::TResult TRawBadgeClient::Send(const QString &command, const QString &parameters) const
{
    return Exchange(
        [&](const TRawWelcome &welcome) {
            return RequestLine(welcome, command, Payload(welcome, command, parameters));
        },
        ExchangeTimeoutMs);
}

TRawBadgeClient::TResult
TRawBadgeClient::Exchange(const std::function<QByteArray(const TRawWelcome &)> &build, int timeoutMs) const
{
    TResult result;
    QTcpSocket socket;
    socket.connectToHost(m_host, m_port);
    if (!socket.waitForConnected(timeoutMs))
        return result;
    result.Connected = true;
    // One deadline, started once connected, covers both the wait for the welcome and the wait for
    // the reply.
    QDeadlineTimer deadline(timeoutMs);
    while (!socket.canReadLine() && !deadline.hasExpired()) {
        // At least 1 ms is passed, so the wait is never zero or negative.
        if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
    }
    if (!socket.canReadLine())
        return result;
    result.Welcome = TRawWelcome::Parse(socket.readLine());
    result.RequestLine = build(result.Welcome);
    socket.write(result.RequestLine);
    while (!socket.canReadLine() && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
    }
    if (!socket.canReadLine()) {
        // Without a whole reply line, whatever partial bytes arrived are kept, and Answered stays
        // false.
        result.ReplyLine = socket.readAll();
        return result;
    }
    QByteArray reply = socket.readLine();
    // canReadLine was true, so the line ends in '\n'; a '\r' before it is removed as well.
    reply.chop(1);
    if (reply.endsWith('\r'))
        reply.chop(1);
    result.ReplyLine = reply;
    result.Answered = true;
    Decode(result);
    return result;
}

void TRawBadgeClient::Decode(TResult &result) const
{
    const bool utf8 = result.Welcome.Protocol >= 300;
    const QString line =
        utf8 ? QString::fromUtf8(result.ReplyLine) : AnsiCodePage::ToUnicode(result.ReplyLine);
    auto examine = [&result](const QString &text) {
        if (text == QLatin1StringView("OK")) {
            result.Ok = true;
            return true;
        }
        const qsizetype error = text.indexOf(QLatin1StringView("ERROR:"));
        if (error >= 0) {
            result.Failed = true;
            result.Error = text.mid(error + 6);
            return true;
        }
        return false;
    };
    // A plain OK or ERROR reply needs no decryption, and an empty line leaves every flag false.
    if (examine(line) || line.isEmpty())
        return;
    TIndyEncryptor pipeline(m_compression, m_encryption);
    const QByteArray key = Key(result.Welcome);
    // At protocol 300 decryption works on text with the key as text. Below it, decryption works on
    // the raw bytes, which are decoded from the code page afterwards.
    const QString decoded = utf8 ? pipeline.DeCrypt(line, AnsiCodePage::ToUnicode(key))
                                 : AnsiCodePage::ToUnicode(pipeline.DeCrypt(result.ReplyLine, key));
    if (!examine(decoded))
        result.Data = decoded;
}
