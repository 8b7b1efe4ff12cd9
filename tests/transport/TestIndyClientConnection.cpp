// The command client up to an open connection: the welcome, the server
// rotation with its time budget, the address families and hostile servers.

#include "AbortSignal.h"
#include "ClientTestConfig.h"
#include "RecordingLogging.h"
#include "ScriptedBadgeServer.h"
#include "unitCodecRegistry.h"
#include "unitIndyEncryptor.h"
#include "unitTIndyClient.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTest>
#include <future>

namespace {

// Drives the command client up to an open connection against local test servers.
// ScriptedBadgeServer plays a server with a chosen welcome or with silence, and RefusingPort gives
// a port where every connect is refused. ClientTestConfig writes the settings before the client is
// built. Each test sends one command through sendCommand, then checks the error text, the attempts
// RecordingLogging saw under ConnectToServer, and the server's counters. FakeClock replaces the
// client's clock and sleep, so rotation tests spend their budgets without real waiting;
// timeBudget, silentWelcomeEndsWithinBudget and abandonedCallEndsAtOnce run on real time.
const QString Product = QStringLiteral("tallivex-admin");
// The hash method ID the welcome rows carry; welcomeOverTheWire shows it selects an MD5 of the
// connection data, matched in upper or lower case.
const QString Md5ID = QStringLiteral("{A439AF92-98CD-4C20-83AC-5FD12308F51A}");
// The text the client reports for a connect to the refusing port; tests expect it verbatim after
// "Last error: " in the thrown message and after "Error received: " in the log.
const QString RefusedText = QStringLiteral("Server has reached capacity, and rejected the connect attempt "
                                           "(or, the server is not listening on that port) "
                                           "Windows socket error: No connection could be made because the "
                                           "target machine actively refused it, on API "
                                           "\"connect\". (Error: 10061)");

// What one SendCommand call produced, so table rows compare results as data instead of each test
// catching on its own.
struct Outcome
{
    // Set only when an Exception escaped; error stays empty on success, so comparing error with an
    // empty QString checks success and shows the message when it fails.
    bool failed = false;
    QString result;
    QString error;
};

// Catches only Exception and its subclasses; anything else escapes and fails the test function.
// The defaults send GET with 12345, the request every connection test uses.
Outcome sendCommand(TIndyClient &client, const QString &cmd = QStringLiteral("GET"),
                    const QString &params = QStringLiteral("12345"))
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

// A clock that moves only when the client sleeps.
struct FakeClock
{
    // Starts at 0 and advances only inside the sleep callback, so after a run it equals the total
    // of all sleeps in milliseconds.
    int64_t now = 0;
    QList<QPair<int64_t, int64_t>> sleeps; // (when, how long)

    // Both lambdas keep a pointer to this FakeClock, so it must stay alive while the client can
    // still read the time or sleep.
    void attach(TIndyClient &client)
    {
        client.SetTimingForTesting([this] { return now; },
                                   [this](int64_t ms) {
                                       // Records the time before advancing: a first sleep of 1000
                                       // ms at 0 records (0, 1000) and leaves now at 1000.
                                       sleeps << qMakePair(now, ms);
                                       now += ms;
                                   });
    }
};

// Lower-case hex, the form GetConnectionHash is compared against; md5Hex("abc") is the hash the
// 2.2 welcome rows expect.
QByteArray md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

} // namespace

class TestIndyClientConnection : public QObject
{
    Q_OBJECT

private:
    // Cleared in cleanup, which Qt runs after every data row as well, so each row starts only from
    // the settings it writes itself.
    ClientTestConfig m_config;

    // Host strings logged by ConnectToServer after "Connecting to host: ", one per connect
    // attempt, in the order tried.
    QStringList attempts(const RecordingLogging &log) const
    {
        return log.valuesAfter(QStringLiteral("ConnectToServer"), QStringLiteral("Connecting to host: "));
    }

private Q_SLOTS:
    // Fails the whole run early if the test config cannot be used, then registers the codecs and
    // the transport encoder once for every test.
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        RegisterAllCodecs();
        InitTransportEncoder();
    }
    void cleanup() { m_config.clear(); }

    // Fields are split on commas. Exactly three fields is unreadable, as is a version that is not
    // two numbers joined by a dot. One, two or five fields still read, as version 100 with empty
    // strings.
    void welcomeTable_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<uint>("version");
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QString>("hash");
        QTest::addColumn<QString>("data");

        // Version codes by row: 2.0 gives 200, 2.2 gives 202 and 2.7 gives 203, 3.0 and 4.1 both
        // give 300, while 2.1 and 1.9 both give 101.
        QTest::newRow("2.2") << "X,2.2,{A439AF92-98CD-4C20-83AC-5FD12308F51A},abc" << true << 202u << "2.2"
                             << "{A439AF92-98CD-4C20-83AC-5FD12308F51A}"
                             << "abc";
        QTest::newRow("2.0") << "X,2.0,h,d" << true << 200u << "2.0"
                             << "h"
                             << "d";
        QTest::newRow("2.1 is 101") << "X,2.1,h,d" << true << 101u << "2.1"
                                    << "h"
                                    << "d";
        QTest::newRow("2.7") << "X,2.7,h,d" << true << 203u << "2.7"
                             << "h"
                             << "d";
        QTest::newRow("3.0") << "X,3.0,h,d" << true << 300u << "3.0"
                             << "h"
                             << "d";
        QTest::newRow("4.1") << "X,4.1,h,d" << true << 300u << "4.1"
                             << "h"
                             << "d";
        QTest::newRow("1.9") << "X,1.9,h,d" << true << 101u << "1.9"
                             << "h"
                             << "d";
        // A count of one, two or five fields is no error: the welcome reads as version 100 with
        // every other field empty.
        QTest::newRow("one field") << "HELLO" << true << 100u << ""
                                   << ""
                                   << "";
        QTest::newRow("empty line") << "" << true << 100u << ""
                                    << ""
                                    << "";
        QTest::newRow("two fields") << "X,2.2" << true << 100u << ""
                                    << ""
                                    << "";
        QTest::newRow("five fields") << "a,b,c,d,e" << true << 100u << ""
                                     << ""
                                     << "";
        // The empty second field is dropped, so 2.2 moves into the version position and the line
        // reads as four fields.
        QTest::newRow("empty field dropped") << "X,,2.2,h,d" << true << 202u << "2.2"
                                             << "h"
                                             << "d";
        // An empty last field is kept, so this line still has four fields and the connection data
        // is empty.
        QTest::newRow("empty last field kept") << "X,2.2,h," << true << 202u << "2.2"
                                               << "h"
                                               << "";
        // Dropping the empty hash field leaves three fields, which is refused like the plain
        // three-field row.
        QTest::newRow("empty hash leaves three") << "X,2.2,,d" << false << 0u << ""
                                                 << ""
                                                 << "";
        QTest::newRow("three fields") << "X,2.2,h" << false << 0u << ""
                                      << ""
                                      << "";
        // A word, a missing minor or an empty minor all fail the number-dot-number rule and are
        // refused.
        QTest::newRow("version not a number") << "X,two,h,d" << false << 0u << ""
                                              << ""
                                              << "";
        QTest::newRow("version without minor") << "X,2,h,d" << false << 0u << ""
                                               << ""
                                               << "";
        QTest::newRow("version with empty minor") << "X,2.,h,d" << false << 0u << ""
                                                  << ""
                                                  << "";
    }
    // Exactly one branch must hold: a parse that returns requires a readable row, and a throw
    // requires an unreadable row whose message quotes the line as given.
    void welcomeTable()
    {
        QFETCH(QString, line);
        QFETCH(bool, readable);
        try {
            const TWelcome welcome = TWelcome::Parse(line);
            QVERIFY2(readable, "an unreadable welcome was accepted");
            // QTEST compares against the column of the same name in the current row.
            QTEST(welcome.Version, "version");
            QTEST(welcome.ServerVersion, "serverVersion");
            QTEST(welcome.HashMethod, "hash");
            QTEST(welcome.ConnectionData, "data");
        } catch (const Exception &error) {
            QVERIFY2(!readable, qPrintable(error.Message()));
            QCOMPARE(error.Message(), QStringLiteral("Invalid welcome from the server: \"") + line + "\"");
        }
    }

    // What the welcome tells reaches the client: the protocol version and
    // the key material hashed from the connection data.
    void welcomeOverTheWire_data()
    {
        QTest::addColumn<QByteArray>("welcome");
        QTest::addColumn<uint>("version");
        QTest::addColumn<QByteArray>("hash");
        QTest::addColumn<QString>("error");

        // The connection hash is the MD5 hex of the fourth field, here abc.
        QTest::newRow("2.2 with MD5") << QByteArray("X,2.2,{A439AF92-98CD-4C20-83AC-5FD12308F51A},abc\r\n")
                                      << 202u << md5Hex("abc") << QString();
        // The hash ID also matches in lower case, and a line ending in LF alone counts as a full
        // welcome.
        QTest::newRow("lower-case hash ID, bare LF")
            << QByteArray("X,3.0,{a439af92-98cd-4c20-83ac-5fd12308f51a},conn-42\n") << 300u
            << md5Hex("conn-42") << QString();
        QTest::newRow("bytes above 0x7F read as ?")
            << QByteArray("X,2.2,{A439AF92-98CD-4C20-83AC-5FD12308F51A},a\xc3\xa9z\r\n") << 202u
            << md5Hex("a??z") << QString();
        // A one-field welcome gives version 100 with no connection data, and the hash stays empty.
        QTest::newRow("no connection data") << QByteArray("HELLO\r\n") << 100u << QByteArray() << QString();
        // An unknown hash ID still sets the version from the welcome but fails the command when
        // the key is made.
        QTest::newRow("unknown hash ID")
            << QByteArray("X,2.2,{00000000-0000-0000-0000-000000000000},abc\r\n") << 202u << QByteArray()
            << "Invalid ID Specified:{00000000-0000-0000-0000-000000000000}";
    }
    // Host, port and NONE for both encryption and compression go to the constructor, so these rows
    // write no config.
    void welcomeOverTheWire()
    {
        QFETCH(QByteArray, welcome);
        QFETCH(QString, error);
        ServerScript script;
        script.welcome = welcome;
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());

        TIndyClient client(Product, nullptr, QStringLiteral("127.0.0.1"), server.port(),
                           QStringLiteral("NONE"), QStringLiteral("NONE"));
        const Outcome outcome = sendCommand(client);
        QCOMPARE(outcome.error, error);
        // Checked in both outcomes: the welcome is read before the hash is made, so the version is
        // set even when the command fails.
        QTEST(client.GetServerVersion(), "version");
        if (error.isEmpty())
            QTEST(client.GetConnectionHash(), "hash");
        else
            QCOMPARE(server.requests().size(), 0); // nothing sent with a key that cannot be made
    }

    // The rows fix the rule. Digits inside the last pair of parentheses win; failing that, the
    // number after "# " up to a line break or the end. Text that is no number, or brackets in the
    // wrong order, gives 0. So "Socket Error # 10061 (10060)" gives 10060, and "Socket Error #
    // 10061\r\nConnection refused." gives 10061.
    void errorCodeFromMessage_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("code");

        QTest::newRow("socket error") << "Socket Error # 10061\r\nConnection refused." << 10061;
        QTest::newRow("second parentheses") << "failed (x) and (10060)" << 10060;
        QTest::newRow("no code") << "no code" << 0;
        QTest::newRow("parenthesised") << "Incorrect server (10049)" << 10049;
        QTest::newRow("closing first") << "a) (10048)" << 10048;
        QTest::newRow("not a number") << "(abc)" << 0;
        QTest::newRow("hash not a number") << "Socket Error # abc" << 0;
        QTest::newRow("hash at the end") << "Error # 11001" << 11001;
        QTest::newRow("parentheses win over hash") << "Socket Error # 10061 (10060)" << 10060;
        QTest::newRow("reversed parentheses") << ")(" << 0;
    }
    // Static, so no client or connection is needed.
    void errorCodeFromMessage()
    {
        QFETCH(QString, message);
        QTEST(TIndyClient::ErrorCodeFromMessage(message), "code");
    }

    // A, B and C refuse; the preferred ID goes first, the others keep their
    // order, and the rotation goes round until the budget is spent.
    void rotationOrder_data()
    {
        QTest::addColumn<QString>("preferred");
        QTest::addColumn<QStringList>("cycle");

        // With B preferred the attempts run B, A, C, B, A, C, B and so on: the preferred first,
        // the others in list order.
        QTest::newRow("B preferred") << "B" << QStringList{"B", "A", "C"};
        QTest::newRow("A preferred, already first") << "A" << QStringList{"A", "B", "C"};
        // The preferred ID matches regardless of case: c picks C.
        QTest::newRow("preferred in other case") << "c" << QStringList{"C", "A", "B"};
        QTest::newRow("no preferred") << "" << QStringList{"A", "B", "C"};
        // Z is not enabled, so it changes nothing and the list order stands.
        QTest::newRow("preferred not in the list") << "Z" << QStringList{"A", "B", "C"};
    }
    void rotationOrder()
    {
        QFETCH(QString, preferred);
        QFETCH(QStringList, cycle);
        // Every 127.x address is loopback, so A, B and C all reach this one refusing port and
        // every attempt fails.
        const RefusingPort refusing;
        const QMap<QString, QString> address = {
            {"A", "127.0.0.2"}, {"B", "127.0.0.3"}, {"C", "127.0.0.4"}, {"Z", "127.0.0.5"}};
        // The first section holds the enabled IDs, each ID's address, the preferred ID under the @
        // key and the port; the second holds ConnectionTimeout. An empty preferred is written as
        // @="".
        m_config.write(ClientTestConfig::stringValue("EnabledServerIDs", "A,B,C") +
                           ClientTestConfig::stringValue("A", address["A"]) +
                           ClientTestConfig::stringValue("B", address["B"]) +
                           ClientTestConfig::stringValue("C", address["C"]) + "@=\"" + preferred.toUtf8() +
                           "\"\n" + ClientTestConfig::numberValue("Port", refusing.port()),
                       ClientTestConfig::numberValue("ConnectionTimeout", 1));

        const auto log = std::make_shared<RecordingLogging>();
        TIndyClient client(Product, log);
        // Attached before sending so the whole rotation runs on fake time: connect attempts cost
        // nothing on this clock, and only the client's sleeps use up the budget.
        FakeClock clock;
        clock.attach(client);
        const Outcome outcome = sendCommand(client);

        const QStringList tried = attempts(*log);
        // Attempt i is checked against cycle entry i modulo 3, so every round repeats the same
        // order.
        QVERIFY2(tried.size() >= 7, qPrintable(tried.join(',')));
        for (qsizetype i = 0; i < tried.size(); ++i)
            QCOMPARE(tried.at(i), address[cycle.at(i % 3)]);
        // The budget of (3 + 1) x 1 s is spent, and the error names the
        // server picked for the next attempt.
        QVERIFY(clock.now >= 4000);
        // The next pick continues the cycle: after seven attempts with B preferred, 7 modulo 3 is
        // 1, so the error names A at 127.0.0.2.
        const QString next = address[cycle.at(tried.size() % 3)];
        QCOMPARE(outcome.error, QStringLiteral("Timed out attempting to connect to the Server:  ") + next +
                                    " on Port: " + QString::number(refusing.port()) +
                                    "\r\nLast error: " + RefusedText);
        // The first failure logged is the first server of the cycle, with the refused text after
        // the address.
        QCOMPARE(log->valuesAfter("ConnectToServer", "Failed Connecting to host: ").first(),
                 address[cycle.first()] + " Error received: " + RefusedText);
        // The run logs a single failure, carrying the final error, and raises it as its only
        // warning, with product, unit and method joined by bars.
        QCOMPARE(log->valuesAfter("Run", "Connection Attempt Failed: "), QStringList{outcome.error});
        QCOMPARE(log->warnings,
                 QStringList{"WARNING " + Product +
                             "|unitTIndyClient|Run|Connection Attempt Failed: " + outcome.error});
    }

    // An ID without an address: the first pick falls back to the preferred
    // host; a later pick waits a second and takes the next ID.
    void serverWithoutAddress()
    {
        const RefusingPort refusing;
        // Here the @ entry holds an address rather than an ID, and X has no address entry at all.
        m_config.write(ClientTestConfig::stringValue("EnabledServerIDs", "X,B") +
                           ClientTestConfig::stringValue("B", "127.0.0.3") + "@=\"127.0.0.5\"\n" +
                           ClientTestConfig::numberValue("Port", refusing.port()),
                       ClientTestConfig::numberValue("ConnectionTimeout", 2));
        const auto log = std::make_shared<RecordingLogging>();
        TIndyClient client(Product, log);
        FakeClock clock;
        clock.attach(client);
        const Outcome outcome = sendCommand(client);

        QVERIFY(outcome.failed);
        const QStringList tried = attempts(*log);
        QVERIFY2(tried.size() >= 3, qPrintable(tried.join(',')));
        QCOMPARE(tried.mid(0, 3), (QStringList{"127.0.0.5", "127.0.0.3", "127.0.0.3"}));
        QVERIFY(
            log->linesOf("ConnectToServer").contains("Getting Server to connect to...END - Have:127.0.0.5"));
        QVERIFY(!clock.sleeps.isEmpty());
        // That one-second pause is the client's first sleep.
        QCOMPARE(clock.sleeps.first().second, int64_t(1000));
    }

    // ConnectionTimeout 1 with one refusing server: a budget of 2 s; with 0
    // the first failure ends the run. Real time.
    void timeBudget_data()
    {
        QTest::addColumn<int>("connectionTimeout");
        QTest::newRow("1 second") << 1;
        QTest::newRow("0 seconds") << 0;
    }
    void timeBudget()
    {
        // No FakeClock here, so the budget is spent in real time, about two seconds in the first
        // row.
        QFETCH(int, connectionTimeout);
        const RefusingPort refusing;
        m_config.write(ClientTestConfig::stringValue("EnabledServerIDs", "main") +
                           ClientTestConfig::stringValue("main", "127.0.0.1") +
                           ClientTestConfig::numberValue("Port", refusing.port()),
                       ClientTestConfig::numberValue("ConnectionTimeout", connectionTimeout));
        const auto log = std::make_shared<RecordingLogging>();
        TIndyClient client(Product, log);
        const Outcome outcome = sendCommand(client);

        QCOMPARE(outcome.error, "Timed out attempting to connect to the Server:  127.0.0.1 on Port: " +
                                    QString::number(refusing.port()) + "\r\nLast error: " + RefusedText);
        const qsizetype tries = attempts(*log).size();
        // With 0 the first refusal ends the run; with 1 refused connects return soon enough for at
        // least a second try within the budget.
        if (connectionTimeout == 0)
            QCOMPARE(tries, 1);
        else
            QVERIFY(tries >= 2);
    }

    void noServers_data()
    {
        QTest::addColumn<QByteArray>("indy");
        QTest::addColumn<QString>("error");

        QTest::newRow("no server list") << QByteArray() << "No enabled servers to connect to";
        QTest::newRow("no address, no preferred")
            << ClientTestConfig::stringValue("EnabledServerIDs", "X") << "No server address configured";
    }
    // The first row writes an empty server section; the second enables an ID that has no address
    // and no @ entry.
    void noServers()
    {
        QFETCH(QByteArray, indy);
        m_config.write(indy);
        const auto log = std::make_shared<RecordingLogging>();
        TIndyClient client(Product, log);
        const Outcome outcome = sendCommand(client);
        QTEST(outcome.error, "error");
        // Both errors come before any connect is attempted.
        QCOMPARE(attempts(*log), QStringList());
    }

    // One host given by the caller: after its failure there is no address
    // left, which ends the run with the last error, not with a write to an
    // unconnected socket.
    void givenHostRunsOut()
    {
        const RefusingPort refusing;
        const auto log = std::make_shared<RecordingLogging>();
        // Host and port come from the constructor and the config is empty, so the rotation holds
        // this one host.
        TIndyClient client(Product, log, QStringLiteral("127.0.0.1"), refusing.port());
        FakeClock clock;
        clock.attach(client);
        const Outcome outcome = sendCommand(client);
        // This message begins "Unable to connect", where a spent budget gives "Timed out
        // attempting to connect".
        QCOMPARE(outcome.error, "Unable to connect to the Server:  127.0.0.1 on Port: " +
                                    QString::number(refusing.port()) + "\r\nLast error: " + RefusedText);
        QCOMPARE(attempts(*log), QStringList{"127.0.0.1"});
        // No socket was ever open, so Run logs no disconnect.
        QVERIFY(!log->linesOf("Run").contains("Disconnect...BEGIN"));
    }

    void ipv6Loopback_data()
    {
        QTest::addColumn<bool>("preferIPv4");
        QTest::newRow("IPv4 preferred") << true;
        QTest::newRow("IPv6 preferred") << false;
    }
    // Both rows expect success against an IPv6-only server, so with IPv4 preferred the client
    // still reaches an IPv6 literal.
    void ipv6Loopback()
    {
        QFETCH(bool, preferIPv4);
        // Skipped, not failed, on machines without IPv6.
        if (!IsIPv6Available())
            QSKIP("IPv6 is not installed here");
        ScriptedBadgeServer server(ServerScript{}, true);
        if (!server.listening())
            QSKIP("No IPv6 loopback address here");
        // An empty first section leaves the server list unset; only PreferIPv4 is written.
        m_config.write(QByteArray(), ClientTestConfig::numberValue("PreferIPv4", preferIPv4 ? 1 : 0));
        TIndyClient client(Product, nullptr, QStringLiteral("::1"), server.port(), QStringLiteral("NONE"),
                           QStringLiteral("NONE"));
        const Outcome outcome = sendCommand(client);
        QCOMPARE(outcome.error, QString());
        QCOMPARE(client.GetServerVersion(), 202u);
        QCOMPARE(server.requests().size(), 1);
    }

    // The family follows the preference; a literal of the other family is
    // "host not found" without asking any resolver.
    void familyMismatch()
    {
        if (!IsIPv6Available())
            QSKIP("IPv6 is not installed here");
        ScriptedBadgeServer server(ServerScript{});
        QVERIFY(server.listening());
        // IPv6 preferred against an IPv4 literal; ConnectionTimeout 0 allows a single attempt.
        m_config.write(QByteArray(), ClientTestConfig::numberValue("PreferIPv4", 0) +
                                         ClientTestConfig::numberValue("ConnectionTimeout", 0));
        TIndyClient client(Product, nullptr, QStringLiteral("127.0.0.1"), server.port());
        const Outcome outcome = sendCommand(client);
        QVERIFY(outcome.error.endsWith("Last error: Unable to resolve address for host.  Host not found on "
                                       "the network. (Error: 11001)"));
        // The literal is refused before any socket opens, so the server sees no connection.
        QCOMPARE(server.connections(), 0);
    }

    // Servers that accept but do not welcome properly: each attempt fails
    // with a clear error and the run ends.
    void hostileWelcome_data()
    {
        QTest::addColumn<QByteArray>("welcome");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("detail");

        // The server accepts and sends nothing; ReplyTimeout 1 gives the "1 second" text.
        QTest::newRow("silent") << QByteArray() << true << "No welcome from the server within 1 second.";
        QTest::newRow("three fields")
            << QByteArray("X,2.2,,d\r\n") << false << "Invalid welcome from the server: \"X,2.2,,d\"";
        // Control bytes in the version field make it no number; the message quotes the raw line.
        QTest::newRow("garbage version") << QByteArray("X,\x01\x02,h,d\r\n") << false
                                         << "Invalid welcome from the server: \"X,\x01\x02,h,d\"";
        // Part of a line, then a close, is told apart from a close before any byte.
        QTest::newRow("cut off") << QByteArray("X,2.2,h") << false
                                 << "The server closed the connection in the middle of its welcome.";
        QTest::newRow("closed at once")
            << QByteArray() << false << "The server closed the connection without sending a welcome.";
        // 16385 bytes before the line end, one over the 16384 that longestWelcome accepts.
        QTest::newRow("over-long") << QByteArray(16385, 'A') + "\r\n" << false << "Max line length exceeded.";
        // 70000 bytes with no line end from a silent server: the length limit ends the read, not
        // the reply time-out.
        QTest::newRow("over-long without end")
            << QByteArray(70000, 'A') << true << "Max line length exceeded.";
    }
    void hostileWelcome()
    {
        QFETCH(QByteArray, welcome);
        QFETCH(bool, silent);
        QFETCH(QString, detail);
        ServerScript script;
        script.welcome = welcome;
        script.silent = silent;
        // The server never reads a request, since none follows a bad welcome.
        script.readRequest = false;
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        // ConnectionTimeout 0 allows one attempt, which is why exactly one failure is logged and
        // the server counts one connection.
        m_config.write(ClientTestConfig::stringValue("EnabledServerIDs", "main") +
                           ClientTestConfig::stringValue("main", "127.0.0.1") +
                           ClientTestConfig::numberValue("Port", server.port()),
                       ClientTestConfig::numberValue("ConnectionTimeout", 0) +
                           ClientTestConfig::numberValue("ReplyTimeout", 1));
        const auto log = std::make_shared<RecordingLogging>();
        TIndyClient client(Product, log);
        const Outcome outcome = sendCommand(client);

        // The welcome error becomes the last error of the timed-out run.
        QCOMPARE(outcome.error, "Timed out attempting to connect to the Server:  127.0.0.1 on Port: " +
                                    QString::number(server.port()) + "\r\nLast error: " + detail);
        QCOMPARE(log->valuesAfter("ConnectToServer", "Failed Connecting to host: "),
                 QStringList{"127.0.0.1 Error received: " + detail});
        QCOMPARE(server.connections(), 1);
    }

    // A welcome of exactly sixteen kilobytes is still a welcome.
    void longestWelcome()
    {
        ServerScript script;
        script.welcome = "X,2.2,{A439AF92-98CD-4C20-83AC-5FD12308F51A},";
        // Pads the connection data so the line before CRLF is exactly 16384 bytes: the prefix
        // length is subtracted from 16384.
        script.welcome += QByteArray(16384 - script.welcome.size(), 'd') + "\r\n";
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        TIndyClient client(Product, nullptr, QStringLiteral("127.0.0.1"), server.port(),
                           QStringLiteral("NONE"), QStringLiteral("NONE"));
        QCOMPARE(sendCommand(client).error, QString());
        // The long welcome is read whole and parsed as 2.2.
        QCOMPARE(client.GetServerVersion(), 202u);
    }

    // A silent welcome within the connect budget: with no reply limit set,
    // the wait still ends when the budget does.
    void silentWelcomeEndsWithinBudget()
    {
        ServerScript script;
        // The server sends no welcome and stays silent after accepting.
        script.sendWelcome = false;
        script.silent = true;
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        // ReplyTimeout 0 sets no reply limit; ConnectionTimeout 1 with one server gives a
        // two-second budget, which the "2 seconds" in the message reflects.
        m_config.write(ClientTestConfig::stringValue("EnabledServerIDs", "main") +
                           ClientTestConfig::stringValue("main", "127.0.0.1") +
                           ClientTestConfig::numberValue("Port", server.port()),
                       ClientTestConfig::numberValue("ConnectionTimeout", 1) +
                           ClientTestConfig::numberValue("ReplyTimeout", 0));
        TIndyClient client(Product, nullptr);
        const Outcome outcome = sendCommand(client);
        QVERIFY2(
            outcome.error.startsWith("Timed out attempting to connect to the Server:  127.0.0.1 on Port: "),
            qPrintable(outcome.error));
        QVERIFY2(outcome.error.endsWith("Last error: No welcome from the server within 2 seconds."),
                 qPrintable(outcome.error));
    }

    // A call nobody waits for any more (the window was closed) ends at once
    // with EOperationAborted, wherever it waits: in the pause between
    // unreachable servers, or for the reply of a server that stays silent.
    void abandonedCallEndsAtOnce_data()
    {
        QTest::addColumn<bool>("serverListens");
        QTest::newRow("between unreachable servers") << false;
        QTest::newRow("waiting for a silent server's reply") << true;
    }

    void abandonedCallEndsAtOnce()
    {
        QFETCH(bool, serverListens);
        ServerScript script;
        script.silent = true;
        // The third argument decides whether the server listens at once. When it does not, its
        // port refuses, and the client moves between main and backup with pauses.
        ScriptedBadgeServer server(script, false, serverListens);
        // Generous time-outs: only the abort can end the call in time.
        m_config.write(ClientTestConfig::stringValue("EnabledServerIDs", "main,backup") +
                           ClientTestConfig::stringValue("main", "127.0.0.1") +
                           ClientTestConfig::stringValue("backup", "127.0.0.1") +
                           ClientTestConfig::numberValue("Port", server.port()) +
                           ClientTestConfig::stringValue("CompressionClass", "NONE") +
                           ClientTestConfig::stringValue("EncryptionClass", "NONE"),
                       ClientTestConfig::numberValue("ConnectionTimeout", 60) +
                           ClientTestConfig::numberValue("ReplyTimeout", 0));
        // Shared by this thread, which raises it, and the worker, which runs the call.
        auto signal = std::make_shared<AbortSignal>();
        QElapsedTimer clock;
        clock.start();
        // The call blocks, so the client is built and used on a worker thread; the scope object
        // comes before the client so the signal is in place for the whole call.
        std::future<QString> ended = std::async(std::launch::async, [signal] {
            const AbortSignal::TScope scope(signal);
            TIndyClient client(Product, nullptr);
            try {
                client.SendCommand(QStringLiteral("GET"), QStringLiteral("12345"));
                return QStringLiteral("returned");
            } catch (const EOperationAborted &) {
                // EOperationAborted is caught before Exception, so an abort is told apart from an
                // ordinary failure; any other outcome returns text that fails the comparison.
                return QStringLiteral("abandoned");
            } catch (const Exception &error) {
                return error.Message();
            }
        });
        // Waits for the connection so the abort lands while the client waits for the silent reply;
        // the other row raises at once, during the rotation.
        if (serverListens)
            QTRY_VERIFY2_WITH_TIMEOUT(server.connections() == 1, "the client did not connect", 30000);
        signal->Raise();
        // 30 s is far below the budget: by the (servers + 1) × timeout rule, two servers at 60 s
        // give 180 s.
        QVERIFY2(ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready,
                 "the call did not end once abandoned");
        QCOMPARE(ended.get(), QStringLiteral("abandoned"));
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestIndyClientConnection)
#include "TestIndyClientConnection.moc"
