// The command exchange of the command client: request lines byte for byte,
// keys, line encodings, replies, the server-up notice, the start-up retry and
// servers that answer badly.

#include "AnsiCodePage.h"
#include "ClientTestConfig.h"
#include "RecordingLogging.h"
#include "ScriptedBadgeServer.h"
#include "UnitBase254Encoder.h"
#include "unitCodecRegistry.h"
#include "unitIndyEncryptor.h"
#include "unitProtectedText.h"
#include "unitServerNotification.h"
#include "unitTIndyClient.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMap>
#include <QTest>

namespace {

// Checks what the command client sends, and how it reads the answer, once it is connected to a
// ScriptedBadgeServer. This covers the request line byte for byte per protocol version, the
// transport key, reply decoding and its errors, the server-up notice, the log lines, missing code
// pages, the start-up retry and replies that go wrong. init installs a fresh RecordingSender as
// the notification messenger before every row. cleanup removes it, clears the config and turns
// both code pages back on, so no row sees another's state. Most tests pass NONE for both methods
// so the wire bytes can be compared as written, while transportKey and wrongKey run the real
// pipeline on both sides.
const QString Product = QStringLiteral("tallivex-admin");
// The communications type a request line carries when encryption and compression are both NONE, as
// the Run log also shows.
const QByteArray NoneType = "A246F8904B30BC5CBF5C3EB2C7C16341";
// HELLO reads as version 100 with no connection data; the other two read as 202 and 300 with
// connection data abc.
const QByteArray Welcome100 = "HELLO\r\n";
const QByteArray Welcome202 = "X,2.2,{A439AF92-98CD-4C20-83AC-5FD12308F51A},abc\r\n";
const QByteArray Welcome300 = "X,3.0,{A439AF92-98CD-4C20-83AC-5FD12308F51A},abc\r\n";
// Lower-case hex MD5 of abc, the connection hash both longer welcomes produce.
const QByteArray HashOfAbc = QCryptographicHash::hash("abc", QCryptographicHash::Md5).toHex();
// Start of every message for a reply that cannot be decoded; the rest names the cause and adds a
// hint about keys and methods.
const QString UndecodablePrefix = QStringLiteral("The reply from the server could not be decoded (");

// Maps a row's version to a welcome: 300 and above get 3.0, 201 to 299 get 2.2, and anything lower
// gets HELLO. So 202 gives Welcome202 and 100 gives Welcome100.
QByteArray welcomeFor(int version)
{
    return version >= 300 ? Welcome300 : version >= 201 ? Welcome202 : Welcome100;
}

// As in the connection tests: failed is set only when an Exception escaped, and an empty error
// means success.
struct Outcome
{
    bool failed = false;
    QString result;
    QString error;
};

// The reply bound the tests of the bound use, to keep their lines small.
constexpr qsizetype SmallReplyBound = 1048576;

// Catches only Exception and its subclasses, so other throws fail the test; every caller here
// names the command and parameters.
Outcome sendCommand(TIndyClient &client, const QString &cmd, const QString &params)
{
    Outcome outcome;
    try {
        outcome.result = client.SendCommand(cmd, params);
    } catch (const Exception &error) {
        outcome.failed = true;
        outcome.error = error.Message();
    }
    return outcome;
}

// The base-254 form a version-100 request carries for protected text, used to build the expected
// lines.
QByteArray base254(const QByteArray &bytes)
{
    return TBase254Encoder().Encode(bytes);
}

// The message-server side of the server notices: instances registered on
// the application channel, processes of the notification program by desktop,
// and a record of every notice queued ("instance|kind|params|number").
class RecordingSender : public INotificationMessenger
{
public:
    // Registered instances; only the APP_NOTIFICATIONS channel returns them, and any other channel
    // gets none.
    QStringList instances{QStringLiteral("usernotification::41.42")};
    // The notification program's process on each desktop (empty: this thread's).
    QMap<QString, pid_t> processes;
    // Every desktop the client asked about, so a test can prove one was never asked.
    QStringList desktopsAsked;
    QStringList sent;
    // When set, a notice is still recorded and then throws, so sent counts attempts rather than
    // deliveries.
    bool failing = false;

    QStringList GetRegisteredInstances(const QString &Channel) override
    {
        return Channel == QLatin1String("APP_NOTIFICATIONS") ? instances : QStringList();
    }
    pid_t FindProcessOnDesktop(const QString &Program, const QString &Desktop) override
    {
        desktopsAsked << Desktop;
        // An unknown desktop gives 0 from value(), which serverUpNoticeTargets uses to mean no
        // program runs there.
        return Program == QLatin1String("USERNOTIFICATION.EXE") ? processes.value(Desktop) : 0;
    }
    void SendAppNoticeMessage(const QString &Instance, const QString &Kind, const QString &Params,
                              const std::shared_ptr<TLogging> &, int32_t MessageNumber) override
    {
        // Records instance, kind, params and number joined by bars, the form SrvUpNotice and the
        // expected lists use.
        sent << QStringList{Instance, Kind, Params, QString::number(MessageNumber)}.join(QLatin1Char('|'));
        if (failing)
            throw Exception(QStringLiteral("The notification could not be sent"));
    }
};

// The notice an OK reply sends to the default instance: kind SRVUP, params 0 and number 0.
const QString SrvUpNotice = QStringLiteral("usernotification::41.42|SRVUP|0|0");

} // namespace

class TestIndyClientExchange : public QObject
{
    Q_OBJECT

private:
    ClientTestConfig m_config;
    // Replaced for every row in init, so sent and desktopsAsked start empty.
    std::shared_ptr<RecordingSender> m_sender;

private Q_SLOTS:
    // Fails the run early if the test config cannot be used, then registers codecs and the
    // transport encoder once.
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        RegisterAllCodecs();
        InitTransportEncoder();
    }
    // Installed before any client exists, so the client's notices reach this sender.
    void init()
    {
        m_sender = std::make_shared<RecordingSender>();
        SetNotificationMessenger(m_sender);
    }
    // Both code pages are turned back on because codePageMissing switches one off and the next row
    // must find both available.
    void cleanup()
    {
        SetNotificationMessenger(nullptr);
        m_config.clear();
        AnsiCodePage::SetCodePageAvailableForTesting(AnsiCodePage::Utf8CodePageId, true);
        AnsiCodePage::SetCodePageAvailableForTesting(AnsiCodePage::AnsiCodePageId, true);
    }

    // The rows fix the line: "cmd", the communications type, the command, from version 201 the
    // word false, then the parameters and CRLF.
    void requestLine_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("cmd");
        QTest::addColumn<QString>("params");
        QTest::addColumn<QByteArray>("line");

        const QByteArray cmd = "cmd " + NoneType + " ";
        QTest::newRow("100 GET") << 100 << "GET"
                                 << "12345" << cmd + "GET 12345\r\n";
        QTest::newRow("202 GET") << 202 << "GET"
                                 << "12345" << cmd + "GET false 12345\r\n";
        // At 300 the parameters are encoded before sending, so 12345 no longer goes as plain
        // digits, while empty parameters stay empty.
        QTest::newRow("300 GET") << 300 << "GET"
                                 << "12345"
                                 << cmd + "GET false 1\x01\x01"
                                          "2\x01\x01"
                                          "3\x01\x01"
                                          "4\x01\x01"
                                          "5\x01\x01\r\n";
        // Empty parameters still leave the blank before CRLF, at every version.
        QTest::newRow("100 empty") << 100 << "GET"
                                   << "" << cmd + "GET \r\n";
        QTest::newRow("202 empty") << 202 << "GET"
                                   << "" << cmd + "GET false \r\n";
        QTest::newRow("300 empty") << 300 << "GET"
                                   << "" << cmd + "GET false \r\n";
        // At 202 the text goes as Windows-1252 bytes, one per character: é as 0xE9 and the euro
        // sign as 0x80.
        QTest::newRow("202 Windows-1252 byte") << 202 << "SET"
                                               << "\u00e9\u20ac" << cmd + "SET false \xe9\x80\r\n";
        // Each payload byte from 0x80 up travels as the UTF-8 form of its
        // Windows-1252 character: 0xE9 as U+00E9, 0xAC as U+00AC, 0x80 as
        // U+20AC, the undefined 0x81 as U+0081.
        QTest::newRow("300 UTF-8 per byte")
            << 300 << "SET" << QString::fromUtf16(u"\u00e9\u20ac\u0080\u0081")
            << cmd + "SET false \xc3\xa9\x01\x01\xc2\xac\x01\x07\xe2\x82\xac\x01\x01\xc2\x81\x01\x01\r\n";
        // Below 201 the parameter text is protected; a blank splits it into
        // two protected halves, and a GET without a blank stays as it is.
        QTest::newRow("100 EDIT with a blank")
            << 100 << "EDIT"
            << "alice 4711"
            << cmd + "EDIT " + base254(ProtectText("alice") + ' ' + ProtectText("4711")) + "\r\n";
        QTest::newRow("100 DEL without a blank")
            << 100 << "DEL"
            << "alice" << cmd + "DEL " + base254(ProtectText("alice")) + "\r\n";
    }
    // Both methods are NONE so the line can be compared byte for byte; one command makes exactly
    // one request.
    void requestLine()
    {
        QFETCH(int, version);
        QFETCH(QString, cmd);
        QFETCH(QString, params);
        ServerScript script;
        script.welcome = welcomeFor(version);
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());

        TIndyClient client(Product, nullptr, QStringLiteral("127.0.0.1"), server.port(),
                           QStringLiteral("NONE"), QStringLiteral("NONE"));
        const Outcome outcome = sendCommand(client, cmd, params);
        QCOMPARE(outcome.error, QString());
        // The version comes from the welcome welcomeFor chose.
        QCOMPARE(client.GetServerVersion(), uint32_t(version));
        QCOMPARE(server.requests().size(), 1);
        QTEST(server.requests().first(), "line");
    }

    // The transport key: the stored key (or its passphrase) and the
    // connection hash below 300, the connection hash alone from 300. The
    // server decrypts the request and encrypts its reply with it.
    void transportKey_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("storedKey");
        QTest::addColumn<QByteArray>("key");

        // With no stored key the passphrase stands in for it, still followed by the connection
        // hash.
        QTest::newRow("202, no stored key") << 202 << "" << QByteArray(StoredKeyPassphrase) + HashOfAbc;
        QTest::newRow("202, stored key") << 202 << "s3cret key" << QByteArray("s3cret key") + HashOfAbc;
        // HELLO carries no connection data, so the key is the stored key alone.
        QTest::newRow("100, stored key, no connection data")
            << 100 << "s3cret key" << QByteArray("s3cret key");
        // From 300 the stored key is ignored, and the key is the connection hash alone.
        QTest::newRow("300, stored key unused") << 300 << "s3cret key" << HashOfAbc;
    }
    void transportKey()
    {
        QFETCH(int, version);
        QFETCH(QString, storedKey);
        QFETCH(QByteArray, key);
        // Non-ASCII parameters and answer, so the text encoding of each version takes part in the
        // check.
        const QString params = QStringLiteral("12345 \u00e9t\u00e9");
        const QString answer = QStringLiteral("Name=J\u00f6rg\r\nDomain=HQ");

        TIndyEncryptor pipeline(QStringLiteral("VCLZIP"), QStringLiteral("RIJNDAEL"));
        ServerScript script;
        script.welcome = welcomeFor(version);
        // The reply is encrypted under the expected key, so the client can only return answer if
        // it derived the same key. At 300 the pipeline works on Unicode text, below on
        // Windows-1252 bytes.
        if (version >= 300)
            script.reply = pipeline.Encrypt(answer, AnsiCodePage::ToUnicode(key)).toUtf8() + "\r\n";
        else
            script.reply = pipeline.Encrypt(AnsiCodePage::FromUnicode(answer), key) + "\r\n";
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        QByteArray indy = ClientTestConfig::stringValue("CompressionClass", "VCLZIP") +
                          ClientTestConfig::stringValue("EncryptionClass", "RIJNDAEL");
        if (!storedKey.isEmpty()) {
            // The stored key is kept encrypted with the passphrase and written to the config as
            // text under Key.
            const QByteArray stored = EncryptStoredKey(storedKey, StoredKeyPassphrase);
            indy += ClientTestConfig::stringValue("Key", AnsiCodePage::ToUnicode(stored));
        }
        m_config.write(indy);

        TIndyClient client(Product, nullptr, QStringLiteral("127.0.0.1"), server.port());
        const Outcome outcome = sendCommand(client, QStringLiteral("GET"), params);
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.result, answer);

        QCOMPARE(server.requests().size(), 1);
        const QByteArray line = server.requests().first();
        // The prefix as in requestLine, with the type for RIJNDAEL and VCLZIP; the payload is what
        // lies between it and CRLF.
        const QByteArray prefix = "cmd " + GetCommunicationsType("RIJNDAEL", "VCLZIP").toLatin1() + " GET" +
                                  (version >= 201 ? " false " : " ");
        QVERIFY(line.startsWith(prefix));
        QVERIFY(line.endsWith("\r\n"));
        const QByteArray payload = line.mid(prefix.size(), line.size() - prefix.size() - 2);
        // The test plays the server and decrypts the payload with the same key, in the form each
        // version uses.
        if (version >= 300) {
            QCOMPARE(pipeline.DeCrypt(QString::fromUtf8(payload), AnsiCodePage::ToUnicode(key)), params);
        } else if (version >= 201) {
            QCOMPARE(pipeline.DeCrypt(payload, key), AnsiCodePage::FromUnicode(params));
        } else {
            // Below 201 the parameters split at the first blank and each half is protected on its
            // own before encryption.
            const QByteArray plain = pipeline.DeCrypt(payload, key);
            const qsizetype blank = plain.indexOf(' ');
            QVERIFY(blank > 0);
            QCOMPARE(UnprotectText(plain.left(blank)), QStringLiteral("12345"));
            QCOMPARE(UnprotectText(plain.mid(blank + 1)), QStringLiteral("\u00e9t\u00e9"));
        }
    }

    // Rows: OK gives an empty result and one SRVUP notice. An "ERROR:" marker gives the text after
    // it and no notice. Anything else is decoded payload, returned as the result.
    void reply_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("notices");

        QTest::newRow("OK") << 202 << QByteArray("OK\r\n") << ""
                            << "" << 1;
        QTest::newRow("OK at 300") << 300 << QByteArray("OK\r\n") << ""
                                   << "" << 1;
        QTest::newRow("server error") << 202 << QByteArray("ERROR:User not found\r\n") << ""
                                      << "User not found" << 0;
        // The text after the first ERROR: marker is the message, even mid-line and with later
        // markers; a bare LF ends the line.
        QTest::newRow("error inside") << 300 << QByteArray("busy ERROR:Try later ERROR:x\n") << ""
                                      << "Try later ERROR:x" << 0;
        QTest::newRow("decoded A B") << 202 << QByteArray("\x41\x01\x07\x42\r\n") << "A B"
                                     << "" << 0;
        QTest::newRow("decoded A B at 300") << 300
                                            << QByteArray("A\x01\x01\x01\x07\x01\x01"
                                                          "B\x01\x01\r\n")
                                            << "A B"
                                            << "" << 0;
        // An empty line is neither OK nor an error: empty result, no notice.
        QTest::newRow("empty reply") << 202 << QByteArray("\r\n") << ""
                                     << "" << 0;
        // A payload that decodes to OK counts as OK and sends the notice, at either version.
        QTest::newRow("decodes to OK") << 202 << QByteArray("\x01OK\r\n") << ""
                                       << "" << 1;
        QTest::newRow("decodes to OK at 300") << 300 << QByteArray("O\x01\x01K\x01\x01\r\n") << ""
                                              << "" << 1;
        // A decoded ERROR: marker is a server error too.
        QTest::newRow("decodes to an error") << 202 << QByteArray("ERROR\x01:Locked\r\n") << ""
                                             << "Locked" << 0;
        // At 300 the decoded data must be whole UTF-16 units, so an odd byte count is refused.
        QTest::newRow("odd UTF-16 bytes") << 300
                                          << QByteArray("A\x01\x01"
                                                        "B\r\n")
                                          << ""
                                          << "its decoded data is not UTF-16 text" << 0;
        QTest::newRow("lone surrogate") << 300 << QByteArray("\x01\x01\xc3\x98\r\n") << ""
                                        << "its decoded data is not UTF-16 text" << 0;
        // Long decoded texts are checked for surrogates several units at a
        // time: a lone one is found at every position, a pair passes.
        const QByteArray unitA("A\x01\x01");
        const QByteArray loneHigh("\x01\x01\xc3\x98");
        // Positions 1 to 11 put the lone surrogate at each place within a multi-unit check, with
        // six more units after it.
        for (const int before : {1, 2, 3, 4, 5, 8, 11}) {
            QTest::newRow(qPrintable(QStringLiteral("lone surrogate after %1 units").arg(before)))
                << 300 << unitA.repeated(before) + loneHigh + unitA.repeated(6) + "\r\n"
                << ""
                << "its decoded data is not UTF-16 text" << 0;
        }
        // A high and a low surrogate together pass, and the result keeps them between the two runs
        // of five A.
        QTest::newRow("surrogate pair in a long text")
            << 300 << unitA.repeated(5) + QByteArray("=\xc3\x98\x01\x01\xc3\x9e") + unitA.repeated(5) + "\r\n"
            << QString("AAAAA") + QString::fromUtf8("\xf0\x9f\x98\x80") + "AAAAA"
            << "" << 0;
        // At 300 the reply line must be valid UTF-8 before any decoding.
        QTest::newRow("broken UTF-8") << 300 << QByteArray("\xff\xfe\r\n") << ""
                                      << "it is not valid UTF-8 text" << 0;
        // Valid UTF-8, but its character has no Windows-1252 byte, so it cannot be turned back
        // into payload.
        QTest::newRow("outside Windows-1252") << 300 << QByteArray("\xe4\xb8\x80\r\n") << ""
                                              << "it holds characters outside Windows-1252" << 0;
        // At 202 a decoded zero character is refused.
        QTest::newRow("zero character") << 202 << QByteArray("A\x01\x01\r\n") << ""
                                        << "its decoded text holds a zero character" << 0;
    }
    void reply()
    {
        QFETCH(int, version);
        QFETCH(QByteArray, reply);
        QFETCH(QString, error);
        ServerScript script;
        script.welcome = welcomeFor(version);
        script.reply = reply;
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());

        TIndyClient client(Product, nullptr, QStringLiteral("127.0.0.1"), server.port(),
                           QStringLiteral("NONE"), QStringLiteral("NONE"));
        const Outcome outcome = sendCommand(client, QStringLiteral("GET"), QStringLiteral("12345"));
        // Rows whose error starts with "it" hold only the cause, wrapped here in the full message.
        // A call that wrongly succeeds falls to the plain comparison, where it shows as empty
        // against the expected text.
        if (error.startsWith("it") && !outcome.error.isEmpty())
            QCOMPARE(outcome.error,
                     UndecodablePrefix + error +
                         "). The transport key or the compression and encryption methods may not "
                         "match the server's.");
        else
            QCOMPARE(outcome.error, error);
        QTEST(outcome.result, "result");
        QFETCH(int, notices);
        // QStringList(n, value) holds n copies: one notice for OK rows, none for the rest.
        QCOMPARE(m_sender->sent, QStringList(notices, SrvUpNotice));
    }

    // The server has done the work once it answers "OK": a notice that
    // cannot be queued never turns that into a failure (a Save would be
    // retried, a deletion reported as failed).
    void failingNotice_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("error");
        QTest::newRow("plain OK") << QByteArray("OK\r\n") << "";
        QTest::newRow("decoded OK") << QByteArray("\x01OK\r\n") << "";
    }
    void failingNotice()
    {
        QFETCH(QByteArray, reply);
        // The sender records the notice, then throws.
        m_sender->failing = true;
        ServerScript script;
        script.reply = reply;
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        const auto log = std::make_shared<RecordingLogging>();
        TIndyClient client(Product, log, QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("NONE"),
                           QStringLiteral("NONE"));
        const Outcome outcome = sendCommand(client, QStringLiteral("SET"), QStringLiteral("a"));
        // The error stays empty: the reply was OK, so the failed notice is not the command's
        // failure.
        QTEST(outcome.error, "error");
        QCOMPARE(outcome.result, QString());
        // Exactly one notice was tried.
        QCOMPARE(m_sender->sent.size(), 1);
        // After the failed notice the run still disconnects and logs its exit, as the last three
        // Run lines show.
        QCOMPARE(
            log->linesOf("Run").mid(log->linesOf("Run").size() - 3),
            (QStringList{"Disconnect...BEGIN", "Disconnect...END", "---===EXIT unitTIndyClient.Run===---"}));
    }

    // Every log line of one command, in order, and all of them under the
    // unit's name.
    void logLines()
    {
        ServerScript script;
        script.reply = "\x41\x01\x07\x42\r\n";
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        const auto log = std::make_shared<RecordingLogging>();
        TIndyClient client(Product, log, QStringLiteral("127.0.0.1"), server.port());
        QCOMPARE(sendCommand(client, QStringLiteral("GET"), QStringLiteral("12345")).result,
                 QStringLiteral("A B"));

        // This hasher line appears twice, once while the message is generated and once while the
        // reply is processed.
        const QString hasher =
            QStringLiteral("GetConnectionHash:Conneciton Hasher: {A439AF92-98CD-4C20-83AC-5FD12308F51A}");
        const QStringList expected = {
            "Create:Compression: NONE Encryption: NONE",
            "Run:---===ENTER unitTIndyClient.Run===---",
            "Run:Communications Type: A246F8904B30BC5CBF5C3EB2C7C16341",
            "Run:Initializing server connection...BEGIN",
            "InitializeConnection:Connecting to Server...BEGIN",
            "ConnectToServer:<entry>",
            "ConnectToServer:Getting Server to connect to...BEGIN",
            "ConnectToServer:Getting Server to connect to...END - Have:127.0.0.1",
            "ConnectToServer:Connecting to host: 127.0.0.1",
            "ConnectToServer:Attempting Server Connection...BEGIN",
            "TCPConnected:***CONNECTED",
            "TCPConnected:Get Welcome...BEGIN",
            "TCPConnected:Get Welcome...END",
            "TCPConnected:INDY client connect receive welcome",
            "TCPConnected:X,2.2,{A439AF92-98CD-4C20-83AC-5FD12308F51A},abc",
            "ConnectToServer:Attempting Server Connection...END",
            "ConnectToServer:<exit>",
            "InitializeConnection:Connecting to Server...END",
            "Run:Initializing server connection...END",
            "Run:Generating Message...BEGIN",
            "Run:Server version is 2.1 ansistring",
            "GetConnectionHash:<entry>",
            hasher,
            "GetConnectionHash:<exit>",
            "Run:Generating Message...END",
            "Run:Sending...BEGIN",
            "Run:Sending...END",
            "Run:Waiting for Result...BEGIN",
            "Run:Waiting for Result...END",
            "Run:Processing Message...BEGIN",
            "GetConnectionHash:<entry>",
            hasher,
            "GetConnectionHash:<exit>",
            "Run:Processing Message...END",
            "Run:Disconnect...BEGIN",
            "Run:Disconnect...END",
            "Run:---===EXIT unitTIndyClient.Run===---",
        };
        // The full sequence for one GET against a 2.2 welcome, with a decoded reply.
        QCOMPARE(log->lines, expected);
        // Every line is logged under the unit name, whichever method wrote it.
        QCOMPARE(log->units, QStringList(log->units.size(), QStringLiteral("unitTIndyClient")));
        // A successful command raises no warning.
        QCOMPARE(log->warnings, QStringList());
    }

    void logLinesAt300()
    {
        ServerScript script;
        script.welcome = Welcome300;
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        const auto log = std::make_shared<RecordingLogging>();
        TIndyClient client(Product, log, QStringLiteral("127.0.0.1"), server.port());
        QCOMPARE(sendCommand(client, QStringLiteral("GET"), QStringLiteral("12345")).error, QString());
        const QStringList run = log->linesOf("Run");
        const qsizetype at = run.indexOf("Generating Message...BEGIN");
        QVERIFY(at >= 0);
        // At 300, generating the message also logs the Unicode parameters before they are
        // compressed.
        QCOMPARE(run.mid(at, 4),
                 (QStringList{"Generating Message...BEGIN", "Server version is 3.0 ansistring",
                              "Compressing Unicode: 12345", "Generating Message...END"}));
    }

    // A logging component that fails on every call stops nothing; without
    // one nothing is logged.
    void loggingIsOptional_data()
    {
        QTest::addColumn<bool>("present");
        QTest::newRow("failing logger") << true;
        QTest::newRow("no logger") << false;
    }
    void loggingIsOptional()
    {
        QFETCH(bool, present);
        ServerScript script;
        script.reply = "\x41\x01\x07\x42\r\n";
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        // Null when the row has no logger, so the client runs without one.
        std::shared_ptr<RecordingLogging> log;
        if (present) {
            log = std::make_shared<RecordingLogging>();
            // Every logging call now fails, but the line is still recorded, so the exit line
            // proves Run reached its end.
            log->throwing = true;
        }
        TIndyClient client(Product, log, QStringLiteral("127.0.0.1"), server.port());
        const Outcome outcome = sendCommand(client, QStringLiteral("GET"), QStringLiteral("12345"));
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.result, QStringLiteral("A B"));
        if (present)
            QVERIFY(log->lines.contains("Run:---===EXIT unitTIndyClient.Run===---"));
    }

    void emptyCommandSendsNothing()
    {
        ScriptedBadgeServer server(ServerScript{});
        QVERIFY(server.listening());
        const auto log = std::make_shared<RecordingLogging>();
        TIndyClient client(Product, log, QStringLiteral("127.0.0.1"), server.port());
        // An empty command ends Run before any connection: no error, an empty result, no connect
        // seen by the server, and only three Run lines.
        const Outcome outcome = sendCommand(client, QString(), QStringLiteral("12345"));
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.result, QString());
        QCOMPARE(server.connections(), 0);
        QCOMPARE(log->linesOf("Run"), (QStringList{"---===ENTER unitTIndyClient.Run===---",
                                                   "Communications Type: A246F8904B30BC5CBF5C3EB2C7C16341",
                                                   "---===EXIT unitTIndyClient.Run===---"}));
    }

    // At 300 the UTF-8 code page is needed, below it the ANSI one; the raised message and the
    // logged warning differ in the final period.
    void codePageMissing_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<uint>("codePage");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("warning");

        QTest::newRow("65001 at 300")
            << 300 << uint(AnsiCodePage::Utf8CodePageId)
            << "Code Page 65001 isnot available, making communications incompatible with the server"
            << "Code Page 65001 is not available, making communications incompatible with the server.";
        QTest::newRow("1252 at 202") << 202 << uint(AnsiCodePage::AnsiCodePageId)
                                     << "Code Pages 20127 or 1252 are not available, making communications "
                                        "incompatible with the server"
                                     << "Code Pages 20127 or 1252 are not available, making communications "
                                        "incompatible with the server.";
        QTest::newRow("1252 at 100") << 100 << uint(AnsiCodePage::AnsiCodePageId)
                                     << "Code Pages 20127 or 1252 are not available, making communications "
                                        "incompatible with the server"
                                     << "Code Pages 20127 or 1252 are not available, making communications "
                                        "incompatible with the server.";
    }
    void codePageMissing()
    {
        QFETCH(int, version);
        QFETCH(uint, codePage);
        QFETCH(QString, error);
        QFETCH(QString, warning);
        // Turned back on in cleanup.
        AnsiCodePage::SetCodePageAvailableForTesting(codePage, false);
        ServerScript script;
        script.welcome = welcomeFor(version);
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        const auto log = std::make_shared<RecordingLogging>();
        TIndyClient client(Product, log, QStringLiteral("127.0.0.1"), server.port());
        try {
            client.SendCommand(QStringLiteral("GET"), QStringLiteral("12345"));
            QFAIL("no error for a missing code page");
        } catch (const EOleException &raised) {
            // The error arrives as EOleException with code -20127 and a source naming Run.
            QCOMPARE(raised.Message(), error);
            QCOMPARE(raised.ErrorCode(), -20127);
            QCOMPARE(raised.Source(), QStringLiteral("unitTIndyClient.Run"));
        }
        QCOMPARE(log->warnings, QStringList{"WARNING " + Product + "|unitTIndyClient|Run|" + warning});
        // The connection was open when the code page check failed, so Run still disconnects; no
        // request had been sent.
        QVERIFY(log->linesOf("Run").contains("Disconnect...END"));
        QCOMPARE(server.requests().size(), 0);
    }

    // A start-up request retries the connection every 3 seconds within the
    // start-up wait (at least 30 seconds); any other request fails at once.
    void startupRetry_data()
    {
        QTest::addColumn<QString>("params");
        QTest::addColumn<int>("wait");
        QTest::addColumn<int>("attempts");

        // Wait 5 is raised to 30: 30 s at 3 s a pause is 10 pauses and 11 attempts. Wait 45 gives
        // 15 pauses and 16 attempts.
        QTest::newRow("start-up, wait raised to 30") << "###no-user###" << 5 << 11;
        QTest::newRow("start-up, wait 45") << "###no-user###" << 45 << 16;
        QTest::newRow("ordinary request") << "12345" << 45 << 1;
        // The marker must match exactly: a trailing blank makes this an ordinary request with one
        // attempt.
        QTest::newRow("almost the marker") << "###no-user### " << 45 << 1;
    }
    void startupRetry()
    {
        QFETCH(QString, params);
        QFETCH(int, wait);
        QFETCH(int, attempts);
        const RefusingPort refusing;
        // ConnectionTimeout 0 makes each attempt a single try, so every further attempt is a
        // start-up retry.
        m_config.write(ClientTestConfig::stringValue("EnabledServerIDs", "main") +
                           ClientTestConfig::stringValue("main", "127.0.0.1") +
                           ClientTestConfig::numberValue("Port", refusing.port()),
                       ClientTestConfig::numberValue("ConnectionTimeout", 0) +
                           ClientTestConfig::numberValue("ServcieStartupConnectionWaitTimeout", wait));
        const auto log = std::make_shared<RecordingLogging>();
        TIndyClient client(Product, log);
        int64_t now = 0;
        QList<int64_t> sleeps;
        // Fake time: only the sleep callback moves now, so the start-up wait costs no real time
        // and every pause is recorded.
        client.SetTimingForTesting([&] { return now; },
                                   [&](int64_t ms) {
                                       sleeps << ms;
                                       now += ms;
                                   });
        const Outcome outcome = sendCommand(client, QStringLiteral("GET"), params);
        QVERIFY(outcome.error.startsWith("Timed out attempting to connect to the Server:  127.0.0.1"));
        // Each failed attempt logs one failure and raises one warning.
        QCOMPARE(log->valuesAfter("Run", "Connection Attempt Failed: ").size(), attempts);
        QCOMPARE(log->warnings.size(), attempts);
        // Every pause is 3000 ms, one fewer than the attempts.
        QCOMPARE(sleeps, QList<int64_t>(attempts - 1, 3000));
    }

    // The server comes up while a start-up request is retrying.
    void startupRetryReachesLateServer()
    {
        ServerScript script;
        script.reply = "\x41\x01\x07\x42\r\n";
        // The third argument false keeps the server from listening until startListening.
        ScriptedBadgeServer server(script, false, false);
        m_config.write(ClientTestConfig::stringValue("main", "127.0.0.1"),
                       ClientTestConfig::numberValue("ConnectionTimeout", 0));
        const auto log = std::make_shared<RecordingLogging>();
        TIndyClient client(Product, log, QStringLiteral("main"), server.port(), QStringLiteral("NONE"),
                           QStringLiteral("NONE"));
        int64_t now = 0;
        int naps = 0;
        client.SetTimingForTesting([&] { return now; },
                                   [&](int64_t ms) {
                                       now += ms;
                                       // Starts the server in the second pause, so two attempts
                                       // fail and the third connects.
                                       if (++naps == 2)
                                           server.startListening();
                                   });
        const Outcome outcome = sendCommand(client, QStringLiteral("GET"), QStringLiteral("###no-user###"));
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.result, QStringLiteral("A B"));
        // The two attempts before the server came up.
        QCOMPARE(log->valuesAfter("Run", "Connection Attempt Failed: ").size(), 2);
        QCOMPARE(server.connections(), 1);
    }

    // Servers that go wrong after the welcome: each ends with a clear error
    // within its bound, and the connection is closed.
    void hostileReply_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("error");

        // The server reads the request and sends nothing more; ReplyTimeout 1 gives the "1 second"
        // text.
        QTest::newRow("silent") << 202 << QByteArray() << true << "No reply from the server within 1 second.";
        // Part of a reply without a line end, then silence, still ends at the reply time-out.
        QTest::newRow("half a reply, then silence") << 202 << QByteArray("A\x01\x07B and no line end") << true
                                                    << "No reply from the server within 1 second.";
        QTest::newRow("closes without reply")
            << 202 << QByteArray() << false << "The server closed the connection without replying.";
        // Part of a line, then a close, is told apart from a close with nothing sent.
        QTest::newRow("closes mid-line") << 300 << QByteArray("O\x01\x01K") << false
                                         << "The server closed the connection in the middle of its reply.";
        // One byte over SmallReplyBound, which hostileReply sets as the client's bound.
        QTest::newRow("over-long at 202") << 202 << QByteArray(SmallReplyBound + 1, 'A') + "\r\n"
                                          << false << "Max line length exceeded.";
        QTest::newRow("over-long at 300") << 300 << QByteArray(SmallReplyBound + 1, 'A') + "\n"
                                          << false << "Max line length exceeded.";
        // Over the bound with no line end from a silent server: the bound ends the read, not the
        // time-out.
        QTest::newRow("over-long, never ended")
            << 202 << QByteArray(SmallReplyBound + 24, 'A') << true << "Max line length exceeded.";
        // "OK" and then bytes that are no payload: not an acknowledgement.
        QTest::newRow("garbage after OK at 202")
            << 202 << QByteArray("OK\x01\x01\xff\xfe garbage\r\n") << false
            << UndecodablePrefix + "its decoded text holds a zero character). The transport key or the "
                                   "compression and encryption methods may not match the server's.";
        // At 300 the bytes after OK are not valid UTF-8, so that check fails first.
        QTest::newRow("garbage after OK at 300")
            << 300 << QByteArray("OK\xff\xfe\x01\x01\r\n") << false
            << UndecodablePrefix + "it is not valid UTF-8 text). The transport key or the compression and "
                                   "encryption methods may not match the server's.";
    }
    // Who hears that the server is up: outside remote kiosk mode every
    // registered instance of the notification program; in it, only those of
    // the program's process on this thread's desktop (the remote kiosk lock
    // desktop cannot be opened here).
    void serverUpNoticeTargets_data()
    {
        QTest::addColumn<bool>("remoteKiosk");
        QTest::addColumn<QStringList>("instances");
        QTest::addColumn<int>("process"); // of the program on this thread's desktop
        QTest::addColumn<QStringList>("targets");
        const QStringList three{"usernotification::12.40", "usernotification::7.41", "usernotification::12.42"};
        // Outside kiosk mode every registered instance gets the notice, whatever the process.
        QTest::newRow("not kiosk: all") << false << three << 7 << three;
        // In kiosk mode with process 12 only the instances whose number before the dot is 12 get
        // it.
        QTest::newRow("kiosk: the process's own")
            << true << three << 12 << QStringList{"usernotification::12.40", "usernotification::12.42"};
        // No program on the desktop means no targets.
        QTest::newRow("kiosk: no program on the desktop") << true << three << 0 << QStringList();
        QTest::newRow("nobody registered") << true << QStringList() << 12 << QStringList();
    }
    void serverUpNoticeTargets()
    {
        QFETCH(bool, remoteKiosk);
        QFETCH(QStringList, instances);
        QFETCH(int, process);
        QFETCH(QStringList, targets);
        // The bool is written as 0 or 1.
        m_config.write(QByteArray(), ClientTestConfig::numberValue("RemoteKioskModeEnabled", remoteKiosk));
        m_sender->instances = instances;
        // The empty desktop name stands for this thread's desktop.
        m_sender->processes.insert(QString(), pid_t(process));
        // The lock desktop has a process too, but the last check shows the client never asks about
        // it.
        m_sender->processes.insert(QStringLiteral("brxkmlock"), pid_t(7));
        ServerScript script;
        script.reply = "OK\r\n";
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        TIndyClient client(Product, nullptr, QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("NONE"),
                           QStringLiteral("NONE"));
        const Outcome outcome = sendCommand(client, QStringLiteral("DEL"), QStringLiteral("12345"));
        QVERIFY2(!outcome.failed, qPrintable(outcome.error));
        QStringList expected;
        for (const QString &target : targets)
            expected << target + QStringLiteral("|SRVUP|0|0");
        QCOMPARE(m_sender->sent, expected);
        QVERIFY(!m_sender->desktopsAsked.contains(QStringLiteral("brxkmlock")));
    }

    // The client's own notice: an empty text travels as "0", every target in
    // list order gets it with number 0; without a messenger nothing happens.
    void sendServerNotification()
    {
        // Two instances, so each notice is sent twice, in list order.
        m_sender->instances = QStringList{"a::1.2", "b::3.4"};
        TIndyClient client(Product, nullptr);
        // The empty text travels as 0.
        client.SendServerNotification(QStringLiteral("SRVDWN"), QString());
        client.SendServerNotification(QStringLiteral("X"), QStringLiteral("1,2"));
        QCOMPARE(m_sender->sent,
                 (QStringList{"a::1.2|SRVDWN|0|0", "b::3.4|SRVDWN|0|0", "a::1.2|X|1,2|0", "b::3.4|X|1,2|0"}));
        // Outside kiosk mode the targets are the messenger's registered instances.
        QCOMPARE(client.NotificationTargets(), m_sender->instances);
        // Without a messenger there are no targets and nothing is sent, so sent stays at the four
        // from before.
        SetNotificationMessenger(nullptr);
        client.SendServerNotification(QStringLiteral("SRVUP"), QString());
        QVERIFY(client.NotificationTargets().isEmpty());
        QCOMPARE(m_sender->sent.size(), 4);
    }

    void hostileReply()
    {
        QFETCH(int, version);
        QFETCH(QByteArray, reply);
        QFETCH(bool, silent);
        ServerScript script;
        // A silent server sends nothing after the request, so rows that give it reply bytes send
        // them straight after the welcome.
        script.welcome = welcomeFor(version) + (silent ? reply : QByteArray());
        script.reply = reply;
        script.silent = silent;
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        // Only ReplyTimeout is written; host, port and methods come from the constructor.
        m_config.write(QByteArray(), ClientTestConfig::numberValue("ReplyTimeout", 1));
        const auto log = std::make_shared<RecordingLogging>();
        TIndyClient client(Product, log, QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("NONE"),
                           QStringLiteral("NONE"));
        // The small bound the over-long rows are measured against.
        client.SetReplyMaxLineLengthForTesting(SmallReplyBound);
        const Outcome outcome = sendCommand(client, QStringLiteral("GET"), QStringLiteral("12345"));
        QTEST(outcome.error, "error");
        QVERIFY(log->linesOf("Run").contains("Disconnect...END"));
        // A failed reply never sends the server-up notice.
        QCOMPARE(m_sender->sent, QStringList());
    }

    // The connection breaks while the client waits for the reply of a
    // change: reset by the server, or a reply trickled slower than the reply
    // time-out allows. Either ends in an error within the time-out; nothing
    // passes for an acknowledged change.
    void brokenReply_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<int>("trickleMs");
        QTest::addColumn<QString>("error");
        QTest::newRow("reset after the request")
            << true << 0 << "Socket Error # 10054\r\nConnection reset by peer.";
        QTest::newRow("one byte a second") << false << 1000 << "No reply from the server within 2 seconds.";
    }
    void brokenReply()
    {
        QFETCH(bool, reset);
        QFETCH(int, trickleMs);
        ServerScript script;
        script.welcome = welcomeFor(202);
        // The reply starts with OK, and the trickled row must still not pass for an acknowledged
        // change.
        script.reply = "OK, and then a good deal more than fits in two seconds at this pace\r\n";
        // In the first row the server resets the connection once the request is read.
        script.resetAfterRequest = reset;
        script.trickleIntervalMs = trickleMs;
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        constexpr int ReplyTimeoutSeconds = 2;
        m_config.write(QByteArray(), ClientTestConfig::numberValue("ReplyTimeout", ReplyTimeoutSeconds));
        TIndyClient client(Product, nullptr, QStringLiteral("127.0.0.1"), server.port(),
                           QStringLiteral("NONE"), QStringLiteral("NONE"));
        QElapsedTimer elapsed;
        elapsed.start();
        // A change, so a false success would report a change as done.
        const Outcome outcome = sendCommand(client, QStringLiteral("ADD"), QStringLiteral("badgeid=1\r\n"));
        QVERIFY2(outcome.failed, qPrintable(outcome.result));
        QTEST(outcome.error, "error");
        // The time-out and a generous margin for a busy machine.
        QVERIFY2(elapsed.elapsed() < (ReplyTimeoutSeconds + 20) * 1000,
                 qPrintable(QStringLiteral("took %1 ms").arg(elapsed.elapsed())));
        // The request reached the server in both rows.
        QCOMPARE(server.requests().size(), 1);
        // No notice without a complete OK.
        QCOMPARE(m_sender->sent, QStringList());
    }

    // The longest reply counts characters, not UTF-8 bytes.
    void longestReplyInUtf8()
    {
        ServerScript script;
        script.welcome = Welcome300;
        QByteArray reply;
        // SmallReplyBound copies of a two-byte character: twice the bound in bytes, but exactly
        // the bound in characters.
        reply.reserve(2 * SmallReplyBound + 2);
        for (int i = 0; i < SmallReplyBound; ++i)
            reply += "\xc3\xa9";
        script.reply = reply + "\r\n";
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        TIndyClient client(Product, nullptr, QStringLiteral("127.0.0.1"), server.port(),
                           QStringLiteral("NONE"), QStringLiteral("NONE"));
        client.SetReplyMaxLineLengthForTesting(SmallReplyBound);
        const Outcome outcome = sendCommand(client, QStringLiteral("GET"), QStringLiteral("12345"));
        QCOMPARE(outcome.error, QString());
        // The result has half as many units as the line has characters: 1048576 characters give
        // 524288.
        QCOMPARE(outcome.result, QString(SmallReplyBound / 2, QChar(0xE9E9)));
    }

    // A user list of a large site is longer than a mebibyte: the default
    // bound reads it.
    void replyOfSeveralMebibytes()
    {
        ServerScript script;
        script.welcome = welcomeFor(202);
        // 5 MiB of A, well over SmallReplyBound; no bound is set here, so the default applies.
        const QByteArray answer(5 * 1024 * 1024, 'A');
        script.reply = answer + "\r\n";
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        TIndyClient client(Product, nullptr, QStringLiteral("127.0.0.1"), server.port(),
                           QStringLiteral("NONE"), QStringLiteral("NONE"));
        const Outcome outcome = sendCommand(client, QStringLiteral("GET"), QStringLiteral("12345"));
        QCOMPARE(outcome.error, QString());
        // At 202 with NONE each reply byte becomes one character.
        QCOMPARE(outcome.result.size(), answer.size());
    }

    // A reply encrypted under another key is an error, not a garbled result.
    void wrongKey_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("compression");
        QTest::newRow("300, no compression") << 300 << "NONE";
        QTest::newRow("202, ZIP") << 202 << "VCLZIP";
        QTest::newRow("300, ZIP") << 300 << "VCLZIP";
    }
    void wrongKey()
    {
        QFETCH(int, version);
        QFETCH(QString, compression);
        // Long and varied, so text decrypted under the wrong key is unlikely to pass as an answer.
        const QString answer =
            QStringLiteral("Name=J\u00f6rg Example,Domain=HEADQUARTERS,Badges=12345;23456;34567;"
                           "45678;56789,Comment=Long enough to be more than noise at random");
        TIndyEncryptor pipeline(compression, QStringLiteral("RIJNDAEL"));
        ServerScript script;
        script.welcome = welcomeFor(version);
        const QString wrong = QStringLiteral("not the key of this connection");
        // The server encrypts under a key that is not the connection's, in the form each version
        // uses.
        script.reply = version >= 300
                           ? pipeline.Encrypt(answer, wrong).toUtf8() + "\r\n"
                           : pipeline.Encrypt(AnsiCodePage::FromUnicode(answer), wrong.toLatin1()) + "\r\n";
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        TIndyClient client(Product, nullptr, QStringLiteral("127.0.0.1"), server.port(),
                           QStringLiteral("RIJNDAEL"), compression);
        const Outcome outcome = sendCommand(client, QStringLiteral("GET"), QStringLiteral("12345"));
        QVERIFY2(outcome.failed, qPrintable(outcome.result));
        QVERIFY(!outcome.error.isEmpty());
        // Only without compression is the message pinned: decoding then fails as undecodable,
        // while with ZIP the failure may come from another stage.
        if (compression == QStringLiteral("NONE"))
            QVERIFY2(outcome.error.startsWith(UndecodablePrefix), qPrintable(outcome.error));
    }
};

QTEST_GUILESS_MAIN(TestIndyClientExchange)
#include "TestIndyClientExchange.moc"
