// The two API objects against a scripted loopback server: which command and
// parameter text each operation sends, the passing and guarded failure modes
// in both error modes, OLE errors that pass in every mode, the version check
// of EditUser, the recorded protocol version, logging and concurrent calls.

#include "AnsiCodePage.h"
#include "ClientTestConfig.h"
#include "RecordingLogging.h"
#include "ScriptedBadgeServer.h"
#include "UnitBase254Encoder.h"
#include "unitAPICommands.h"
#include "unitAPIManagementTCP.h"
#include "unitAPIUserTCP.h"
#include "unitCodecRegistry.h"
#include "unitIndyEncryptor.h"

#include <QTest>
#include <atomic>
#include <thread>

namespace {

// Drives the user object and the admin object against a ScriptedBadgeServer on loopback. Each test
// points the client at that server's port through configure before any call. call routes an
// operation name through runOperation and turns any thrown error into an Outcome, so data-driven
// rows can compare the failure flag, code, source, message and result side by side. readRequest
// decodes the recorded request lines back into a command word and parameter text. welcomeFor picks
// the welcome line that fixes the protocol version each exchange reports, and cleanup restores the
// shared logger, the configuration and both code pages after every test.
const QByteArray Md5ID = "{A439AF92-98CD-4C20-83AC-5FD12308F51A}";
// Schedule ID passed as the first argument of each schedule operation and expected at the start of
// each schedule row's parameter text.
const QString ScheduleID = QStringLiteral("{5B2E1C7A-9D40-4F3B-8E61-2A7C0D95B14F}");
// Source the admin object puts on the errors it raises for guarded operations; passing operations
// leave the source empty.
const QString AdminSource = QStringLiteral("unitAPIManagementTCPTTCPAdminObject");
// E_UNEXPECTED as a signed 32-bit value, the code passing operations carry; the cast keeps the bit
// pattern so it compares directly with Outcome::code.
constexpr int32_t Unexpected = static_cast<int32_t>(0x8000FFFFu);

// Maps a protocol version code to the welcome line the server sends. 100 gets a line with no
// version field, and any code not listed, such as 202, falls to the default and gets the 2.2 line,
// which the tests expect to be recorded as 202.
QByteArray welcomeFor(int version)
{
    switch (version) {
    case 100:
        return "HELLO\r\n";
    case 101:
        return "X,1.9," + Md5ID + ",abc\r\n";
    case 200:
        return "X,2.0," + Md5ID + ",abc\r\n";
    case 203:
        return "X,2.7," + Md5ID + ",abc\r\n";
    case 300:
        return "X,3.0," + Md5ID + ",abc\r\n";
    default:
        return "X,2.2," + Md5ID + ",abc\r\n";
    }
}

// What one call of an interface operation did.
struct Outcome
{
    // Set by either catch in call; stays false when the operation returned normally.
    bool failed = false;
    // ErrorCode of an EOleException; 0 both for other errors and for success.
    int32_t code = 0;
    QString message;
    QString source;
    // Text returned by lookup, listing or version operations; empty for all the others.
    QString result;
};

// Runs operation op of the two objects with args; the result of a listing or
// version operation comes back as text.
QString runOperation(const QString &op, const QStringList &args, IRFUsers &users,
                     const std::shared_ptr<IRFAdmin> &admin)
{
    // Both casts yield null if the admin object lacks that facet; facetsOfTheAdminObject checks
    // that TTCPAdminObject has both.
    const auto schedules = std::dynamic_pointer_cast<ISchedAdmin>(admin);
    const auto server = std::dynamic_pointer_cast<IServerAdmin>(admin);
    // value() gives an empty string for a missing argument, so a row may pass fewer arguments than
    // an operation takes, such as the empty list given to GetAllSchedules.
    const QString a = args.value(0);
    const QString b = args.value(1);
    // The lookup is the only operation on the user object; every other operation goes to the admin
    // object or one of its facets.
    if (op == u"GetQVUserInfoFromID")
        return users.GetQVUserInfoFromID(a);
    if (op == u"AddUser")
        admin->AddUser(a);
    else if (op == u"DeleteUser")
        admin->DeleteUser(a);
    else if (op == u"EditUser")
        admin->EditUser(a, b);
    else if (op == u"GetAllUsers")
        return admin->GetAllUsers(a);
    else if (op == u"SetPinData")
        admin->SetPinData(a);
    else if (op == u"GetServerVersion")
        return QString::number(server->GetServerVersion());
    else if (op == u"GetAllSchedules")
        return schedules->GetAllSchedules();
    else if (op == u"GetAllBadgesInSchedule")
        return schedules->GetAllBadgesInSchedule(a);
    else if (op == u"AddSchedule")
        schedules->AddSchedule(a, b);
    else if (op == u"DeleteSchedule")
        schedules->DeleteSchedule(a);
    else if (op == u"SetScheduleComment")
        schedules->SetScheduleComment(a, b);
    else if (op == u"SetSchedule")
        schedules->SetSchedule(a, b);
    else if (op == u"AddBadgeIDToSchedule")
        schedules->AddBadgeIDToSchedule(a, b);
    else if (op == u"DeleteBadgeIDFromSchedule")
        schedules->DeleteBadgeIDFromSchedule(a, b);
    else
        qFatal("unknown operation %s", qPrintable(op));
    // Operations with no result fall through to an empty string, which failureModes compares
    // against.
    return QString();
}

// Runs one operation and turns a thrown error into an Outcome, so a row can check a failure the
// same way whether it was raised or dropped.
Outcome call(const QString &op, const QStringList &args, IRFUsers &users,
             const std::shared_ptr<IRFAdmin> &admin)
{
    Outcome outcome;
    try {
        outcome.result = runOperation(op, args, users, admin);
    } catch (const EOleException &error) {
        outcome.failed = true;
        outcome.code = error.ErrorCode();
        outcome.message = error.Message();
        outcome.source = error.Source();
    } catch (const std::exception &error) {
        outcome.failed = true;
        outcome.message = QStringLiteral("not an OLE error: ") + QString::fromUtf8(error.what());
    }
    return outcome;
}

// The command word and the decoded parameter text of a request line sent at
// protocol version 202 with the NONE methods.
struct Request
{
    QString word;
    QString params;
};

// Splits a request line on spaces and uses only the third field as the command word and the fifth
// as the encoded parameters. A line with four fields or fewer yields empty parameters, as the GS
// and bogus rows expect.
Request readRequest(const QByteArray &line)
{
    const QList<QByteArray> parts = line.trimmed().split(' ');
    Request request;
    request.word = QString::fromLatin1(parts.value(2));
    const QByteArray payload = parts.size() > 4 ? parts.value(4) : QByteArray();
    QByteArray bytes;
    if (!payload.isEmpty())
        TBase254Encoder().Decode(payload, bytes);
    // The decoded bytes go through the code-page conversion so params compares directly with the
    // QString columns.
    request.params = AnsiCodePage::ToUnicode(bytes);
    return request;
}

// A logger that also records the unit of every entry and exit line.
class UnitRecordingLogging : public RecordingLogging
{
public:
    QStringList calls;
    // Each line is recorded before the base call, so it stays in calls even when the base logger
    // is set to throw.
    void LogMethodEntry(const QString &Unit, const QString &Method) override
    {
        calls << QStringLiteral("entry ") + Unit + QLatin1Char('.') + Method;
        RecordingLogging::LogMethodEntry(Unit, Method);
    }
    void LogMethodExit(const QString &Unit, const QString &Method) override
    {
        calls << QStringLiteral("exit ") + Unit + QLatin1Char('.') + Method;
        RecordingLogging::LogMethodExit(Unit, Method);
    }
};

} // namespace

class TestAPIObjects : public QObject
{
    Q_OBJECT

private:
    // Client configuration shared by all tests; written by configure and cleared in cleanup.
    ClientTestConfig m_config;

    // The configured server: one ID on loopback at port, both methods NONE,
    // no connect budget beyond the first failure.
    void configure(uint16_t port) const
    {
        // The first group holds the server list, port and methods; the second holds the timeouts,
        // a 0 connection timeout and a 20 reply timeout.
        m_config.write(ClientTestConfig::stringValue("EnabledServerIDs", QStringLiteral("MAIN")) +
                           ClientTestConfig::stringValue("MAIN", QStringLiteral("127.0.0.1")) +
                           ClientTestConfig::numberValue("Port", port) +
                           ClientTestConfig::stringValue("CompressionClass", QStringLiteral("NONE")) +
                           ClientTestConfig::stringValue("EncryptionClass", QStringLiteral("NONE")),
                       ClientTestConfig::numberValue("ConnectionTimeout", 0) +
                           ClientTestConfig::numberValue("ReplyTimeout", 20));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Stops the whole run if the test configuration cannot be used; the codecs and the
        // transport encoder are then set up once for every test.
        QVERIFY(m_config.isValid());
        RegisterAllCodecs();
        InitTransportEncoder();
    }
    void cleanup()
    {
        // Undoes per-test state: the installed logger, the written configuration and the code page
        // that oleErrorsPassInEveryMode switches off, so no test sees another test's setup.
        InstallSharedLogger(nullptr);
        m_config.clear();
        AnsiCodePage::SetCodePageAvailableForTesting(AnsiCodePage::Utf8CodePageId, true);
        AnsiCodePage::SetCodePageAvailableForTesting(AnsiCodePage::AnsiCodePageId, true);
    }

    // Every operation sends its own command word with its parameter text.
    void commandOfEachOperation_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("params");

        // Two records that differ only in qvuser, so the old and new text of EditUser can be told
        // apart in the request.
        const QString record = QStringLiteral("badgeid=4711\r\nqvuser=CORP/jsmith\r\nbc=26\r\n");
        const QString other = QStringLiteral("badgeid=4711\r\nqvuser=CORP/jdoe\r\nbc=26\r\n");
        const QString pin =
            APIText::PinResetRecord(QStringLiteral("4711"), QStringLiteral("2024-05-01 10:00"));
        QTest::newRow("GET") << "GetQVUserInfoFromID" << QStringList{"4711"} << "GET"
                             << "4711";
        QTest::newRow("ADD") << "AddUser" << QStringList{record} << "ADD" << record;
        QTest::newRow("DELETE") << "DeleteUser" << QStringList{"4711"} << "DELETE"
                                << "4711";
        // EditUser sends both records in one parameter text, joined by a single space.
        QTest::newRow("EDIT") << "EditUser" << QStringList{record, other} << "EDIT" << record + u' ' + other;
        QTest::newRow("GETALL") << "GetAllUsers" << QStringList{"qvname,%smi%"} << "GETALL"
                                << "qvname,%smi%";
        // The PIN reset: badge ID, bit count 0 and the time, nothing else.
        QTest::newRow("SP, PIN reset") << "SetPinData" << QStringList{pin} << "SP"
                                       << "badgeid=4711\r\nbc=0\r\npt=2024-05-01 10:00\r\n";
        // GetServerVersion sends the word bogus with no parameter field.
        QTest::newRow("bogus") << "GetServerVersion" << QStringList{} << "bogus"
                               << "";
        QTest::newRow("GS") << "GetAllSchedules" << QStringList{} << "GS"
                            << "";
        QTest::newRow("GBS") << "GetAllBadgesInSchedule" << QStringList{ScheduleID} << "GBS"
                             << "ID_SCH=" + ScheduleID;
        QTest::newRow("AS") << "AddSchedule" << QStringList{ScheduleID, "Nights"} << "AS"
                            << "ID_SCH=" + ScheduleID + ",ID_NAME=Nights";
        // An empty name drops the ID_NAME field instead of sending it empty.
        QTest::newRow("AS without a name") << "AddSchedule" << QStringList{ScheduleID, ""} << "AS"
                                           << "ID_SCH=" + ScheduleID;
        QTest::newRow("DS") << "DeleteSchedule" << QStringList{ScheduleID} << "DS"
                            << "ID_SCH=" + ScheduleID;
        // A value holding a comma is sent as a quoted field.
        QTest::newRow("SC") << "SetScheduleComment" << QStringList{ScheduleID, "Ward 4, nights"} << "SC"
                            << "ID_SCH=" + ScheduleID + ",\"ID_COM=Ward 4, nights\"";
        // A value holding quotes is quoted as a whole and each inner quote is doubled, so "D=1,3"
        // becomes ""D=1,3"" inside the field.
        QTest::newRow("SS") << "SetSchedule" << QStringList{ScheduleID, "K=1,T=16,I=2,\"D=1,3\""} << "SS"
                            << "ID_SCH=" + ScheduleID + ",\"ID_DAT=K=1,T=16,I=2,\"\"D=1,3\"\"\"";
        QTest::newRow("ABS") << "AddBadgeIDToSchedule" << QStringList{ScheduleID, "4711"} << "ABS"
                             << "ID_SCH=" + ScheduleID + ",ID_BDG=4711";
        QTest::newRow("DBS") << "DeleteBadgeIDFromSchedule" << QStringList{ScheduleID, "4711"} << "DBS"
                             << "ID_SCH=" + ScheduleID + ",ID_BDG=4711";
    }
    void commandOfEachOperation()
    {
        QFETCH(QString, op);
        QFETCH(QStringList, args);
        ServerScript script;
        script.welcome = welcomeFor(202);
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        configure(server.port());

        TTCPUserObject users;
        // Error raising is on, so a guarded operation that failed would not be silently dropped.
        const std::shared_ptr<IRFAdmin> admin =
            std::make_shared<TTCPAdminObject>(true, QString(), -1, QString(), QString());
        const Outcome outcome = call(op, args, users, admin);
        // Comparing the message instead of failed prints the error text when a call throws.
        QCOMPARE(outcome.message, QString());
        // Each operation makes exactly one request.
        QCOMPARE(server.requests().size(), 1);
        const Request request = readRequest(server.requests().first());
        QTEST(request.word, "word");
        QTEST(request.params, "params");
    }

    // Passing operations raise every failure as it is; guarded ones drop it
    // while error raising is off and raise it classified while it is on.
    void failureModes_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("throwErrors");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("message"); // the whole message, or its start before "..."

        const QStringList badge{"4711"};
        const QStringList schedule{ScheduleID, "4711"};
        // The on mode upper-cases the connection error too; both forms end in ... so they are
        // matched by their start only.
        const QString refusedUpper = QStringLiteral("TIMED OUT ATTEMPTING TO CONNECT TO THE SERVER:  ...");
        const QString refused = QStringLiteral("Timed out attempting to connect to the Server:  ...");

        // Guarded, error raising off: every failure is dropped.
        for (const char *op : {"AddUser", "SetPinData", "AddSchedule", "DeleteSchedule", "SetScheduleComment",
                               "SetSchedule", "AddBadgeIDToSchedule", "DeleteBadgeIDFromSchedule",
                               "GetAllSchedules", "GetAllBadgesInSchedule"}) {
            // Every guarded operation gets the same two arguments. The server error is dropped
            // without a trace, so the code, source and message all stay empty.
            QTest::addRow("%s, off, server error", op) << op << schedule << false << false << false << 0 << ""
                                                       << "";
        }
        QTest::newRow("AddUser, off, refused") << "AddUser" << badge << false << true << false << 0 << ""
                                               << "";
        QTest::newRow("GetAllBadgesInSchedule, off, refused")
            << "GetAllBadgesInSchedule" << schedule << false << true << false << 0 << ""
            << "";

        // Guarded, error raising on: upper-cased, -10000 or -4000 for a
        // failed connection, the object's source.
        for (const char *op :
             {"AddUser", "SetPinData", "AddSchedule", "GetAllSchedules", "DeleteBadgeIDFromSchedule"}) {
            // Worked example: the reply ERROR:Badge 4711 is not enrolled. loses its ERROR: prefix
            // and final period and is upper-cased to BADGE 4711 IS NOT ENROLLED, with code -10000.
            QTest::addRow("%s, on, server error", op) << op << schedule << true << false << true << -10000
                                                      << AdminSource << "BADGE 4711 IS NOT ENROLLED";
        }
        // A refused connection gives -4000 instead of -10000, with the same upper-casing.
        QTest::newRow("SetPinData, on, refused")
            << "SetPinData" << badge << true << true << true << -4000 << AdminSource << refusedUpper;
        QTest::newRow("GetAllSchedules, on, refused")
            << "GetAllSchedules" << schedule << true << true << true << -4000 << AdminSource << refusedUpper;

        // Passing, in both error modes: the message as it is, E_UNEXPECTED.
        for (const bool on : {false, true}) {
            const char *mode = on ? "on" : "off";
            for (const char *op : {"DeleteUser", "GetAllUsers", "EditUser", "GetServerVersion"}) {
                // Passing operations keep the server's case but still lose the ERROR: prefix and
                // the final period.
                QTest::addRow("%s, %s, server error", op, mode)
                    << op << badge << on << false << true << Unexpected << ""
                    << "Badge 4711 is not enrolled";
            }
            QTest::addRow("DeleteUser, %s, refused", mode)
                << "DeleteUser" << badge << on << true << true << Unexpected << "" << refused;
        }
        // The user object takes no error mode, so its lookup is listed once and passes every
        // failure.
        QTest::newRow("GET, server error")
            << "GetQVUserInfoFromID" << badge << false << false << true << Unexpected << ""
            << "Badge 4711 is not enrolled";
        QTest::newRow("GET, refused")
            << "GetQVUserInfoFromID" << badge << false << true << true << Unexpected << "" << refused;
    }
    void failureModes()
    {
        QFETCH(QString, op);
        QFETCH(QStringList, args);
        QFETCH(bool, throwErrors);
        QFETCH(bool, refused);
        QFETCH(QString, message);

        ServerScript script;
        script.welcome = welcomeFor(202);
        // Every request gets this reply; the ERROR: prefix is what makes it a server error.
        script.reply = "ERROR:Badge 4711 is not enrolled.\r\n";
        ScriptedBadgeServer server(script);
        // A port that refuses connections, used only by the refused rows, so the scripted server
        // sees no connection from them.
        RefusingPort refusing;
        QVERIFY(server.listening());
        QVERIFY(refusing.port() != 0);
        configure(refused ? refusing.port() : server.port());

        TTCPUserObject users;
        const std::shared_ptr<IRFAdmin> admin =
            std::make_shared<TTCPAdminObject>(throwErrors, QString(), -1, QString(), QString());
        const Outcome outcome = call(op, args, users, admin);
        QTEST(outcome.failed, "failed");
        QTEST(outcome.code, "code");
        QTEST(outcome.source, "source");
        QCOMPARE(outcome.result, QString());
        // A message ending in ... is matched by its start, since the tail of the connection error
        // varies.
        if (message.endsWith(QStringLiteral("...")))
            QVERIFY2(outcome.message.startsWith(message.chopped(3)), qPrintable(outcome.message));
        else
            QCOMPARE(outcome.message, message);
        // The connection failure's socket error number is in the message.
        if (refused)
            QVERIFY2(outcome.failed == outcome.message.contains(QStringLiteral("10061")),
                     qPrintable(outcome.message));
        // A refused row never reaches the scripted server; every other row makes exactly one
        // connection.
        QCOMPARE(server.connections(), refused ? 0 : 1);
    }

    // An OLE error (here the code-page error of the exchange) reaches the
    // caller of every operation, guarded ones too, in both error modes.
    void oleErrorsPassInEveryMode_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<bool>("throwErrors");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("message");

        // Expected texts for a missing UTF-8 page at version 300 and for missing ANSI pages at
        // version 202.
        const QString utf8 = QStringLiteral(
            "Code Page 65001 isnot available, making communications incompatible with the server");
        const QString ansi = QStringLiteral(
            "Code Pages 20127 or 1252 are not available, making communications incompatible with the server");
        for (const bool on : {false, true}) {
            const char *mode = on ? "on" : "off";
            QTest::addRow("AddUser, %s, 300", mode) << "AddUser" << on << 300 << utf8;
            QTest::addRow("GetAllSchedules, %s, 300", mode) << "GetAllSchedules" << on << 300 << utf8;
            QTest::addRow("SetSchedule, %s, 202", mode) << "SetSchedule" << on << 202 << ansi;
            QTest::addRow("DeleteUser, %s, 202", mode) << "DeleteUser" << on << 202 << ansi;
        }
        // Only the off mode, since the user object has no error mode.
        QTest::newRow("GET, 300") << "GetQVUserInfoFromID" << false << 300 << utf8;
    }
    void oleErrorsPassInEveryMode()
    {
        QFETCH(QString, op);
        QFETCH(bool, throwErrors);
        QFETCH(int, version);
        ServerScript script;
        script.welcome = welcomeFor(version);
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        configure(server.port());
        // Version 300 and above needs the UTF-8 page and lower versions need the ANSI one, so
        // switching off that page makes the exchange fail; cleanup switches it back on.
        AnsiCodePage::SetCodePageAvailableForTesting(
            version >= 300 ? AnsiCodePage::Utf8CodePageId : AnsiCodePage::AnsiCodePageId, false);

        TTCPUserObject users;
        const std::shared_ptr<IRFAdmin> admin =
            std::make_shared<TTCPAdminObject>(throwErrors, QString(), -1, QString(), QString());
        // Every operation gets the schedule ID and x, enough arguments for any of them.
        const Outcome outcome = call(op, {ScheduleID, QStringLiteral("x")}, users, admin);
        QVERIFY(outcome.failed);
        // The same code and source in both modes shows the error reaches the caller as the
        // exchange raised it, not reclassified by the object.
        QCOMPARE(outcome.code, -20127);
        QCOMPARE(outcome.source, QStringLiteral("unitTIndyClient.Run"));
        QTEST(outcome.message, "message");
    }

    // EditUser sends EDIT to every server, and then refuses with the
    // not-supported error when the server's version cannot edit.
    void editUserVersionCheck_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("notSupported");
        // Versions below 202 cannot edit; the 202 row uses the default welcome.
        QTest::newRow("100") << 100 << true;
        QTest::newRow("101") << 101 << true;
        QTest::newRow("200") << 200 << true;
        QTest::newRow("202") << 202 << false;
        QTest::newRow("203") << 203 << false;
        QTest::newRow("300") << 300 << false;
    }
    void editUserVersionCheck()
    {
        QFETCH(int, version);
        QFETCH(bool, notSupported);
        ServerScript script;
        script.welcome = welcomeFor(version);
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        configure(server.port());

        // Both error modes run against the same server, each with a fresh admin object.
        for (const bool throwErrors : {false, true}) {
            const auto admin =
                std::make_shared<TTCPAdminObject>(throwErrors, QString(), -1, QString(), QString());
            TTCPUserObject users;
            const Outcome outcome =
                call(QStringLiteral("EditUser"),
                     {QStringLiteral("badgeid=1\r\n"), QStringLiteral("badgeid=2\r\n")}, users, admin);
            // The refusal passes in both modes, so turning error raising off does not hide it.
            QCOMPARE(outcome.failed, notSupported);
            if (notSupported) {
                QCOMPARE(outcome.code, -21000);
                QCOMPARE(outcome.message, QStringLiteral("Error Message"));
                QCOMPARE(outcome.source, QStringLiteral("unitAPIManagementTCP.EditUser"));
            }
            // The version is recorded from the welcome even when the edit is refused.
            QCOMPARE(admin->ProtocolVersion(), version);
        }
        // Two requests, one per mode, each an EDIT: the command goes out before the version check
        // refuses it.
        QCOMPARE(server.requests().size(), 2);
        for (const QByteArray &line : server.requests())
            QVERIFY2(line.contains(" EDIT "), line.constData());
    }

    // 0 before any exchange, then the version of the last one; a failed
    // connection teaches nothing and leaves it alone.
    void protocolVersion()
    {
        ServerScript script;
        script.welcome = welcomeFor(300);
        // An empty reply line makes each read return empty text.
        script.reply = "\r\n";
        ScriptedBadgeServer server(script);
        RefusingPort refusing;
        QVERIFY(server.listening());

        TTCPUserObject users;
        const std::shared_ptr<IRFAdmin> admin =
            std::make_shared<TTCPAdminObject>(false, QString(), -1, QString(), QString());
        // Each object keeps its own version, and both start at 0.
        QCOMPARE(users.ProtocolVersion(), 0);
        QCOMPARE(admin->ProtocolVersion(), 0);

        configure(server.port());
        QCOMPARE(admin->GetAllUsers(QStringLiteral("qvname,%%")), QString());
        QCOMPARE(admin->ProtocolVersion(), 300);
        // The admin object's exchange does not teach the user object its version; only its own
        // lookup does.
        QCOMPARE(users.ProtocolVersion(), 0);
        QCOMPARE(users.GetQVUserInfoFromID(QStringLiteral("1")), QString());
        QCOMPARE(users.ProtocolVersion(), 300);
        QCOMPARE(std::dynamic_pointer_cast<IServerAdmin>(admin)->GetServerVersion(), 300u);

        configure(refusing.port());
        // Guarded with error raising off, so the refused connection is dropped without throwing.
        admin->AddUser(QStringLiteral("badgeid=1\r\n"));
        QCOMPARE(admin->ProtocolVersion(), 300);
    }

    // The window holds IRFAdmin and reaches the other facets from it.
    void facetsOfTheAdminObject()
    {
        const std::shared_ptr<IRFAdmin> admin =
            std::make_shared<TTCPAdminObject>(false, QString(), -1, QString(), QString());
        // Both facets are reached by casting the one admin object, while the user object is not an
        // admin object.
        QVERIFY(std::dynamic_pointer_cast<IServerAdmin>(admin));
        QVERIFY(std::dynamic_pointer_cast<ISchedAdmin>(admin));
        const std::shared_ptr<IRFUsers> users = std::make_shared<TTCPUserObject>();
        QVERIFY(!std::dynamic_pointer_cast<IRFAdmin>(users));
    }

    // Entry and exit lines around each exchange, with the unit of each
    // object; a logger that throws stops nothing, and each object gives its
    // logger back.
    void logging_data()
    {
        QTest::addColumn<bool>("throwing");
        QTest::newRow("logger works") << false;
        QTest::newRow("logger throws") << true;
    }
    void logging()
    {
        QFETCH(bool, throwing);
        ServerScript script;
        script.welcome = welcomeFor(202);
        script.reply = "ERROR:nope\r\n";
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        configure(server.port());
        // Installed before the objects are built, so each of them takes it.
        const auto logger = std::make_shared<UnitRecordingLogging>();
        logger->throwing = throwing;
        InstallSharedLogger(logger);
        {
            TTCPUserObject users;
            const auto admin = std::make_shared<TTCPAdminObject>(false, QString(), -1, QString(), QString());
            // Two holds while both objects live; 0 after the block has destroyed them shows each
            // gave its logger back.
            QCOMPARE(SharedLoggerUseCount(), 2);
            // Guarded in off mode, so the ERROR reply is dropped; the lookup below passes it as an
            // EOleException even when the logger throws.
            admin->AddUser(QStringLiteral("badgeid=1\r\n"));
            QVERIFY_THROWS_EXCEPTION(EOleException, users.GetQVUserInfoFromID(QStringLiteral("1")));
        }
        QCOMPARE(SharedLoggerUseCount(), 0);
        // Only lines from the two object units are kept, showing one entry and one exit per call
        // in call order, in both logger modes.
        QCOMPARE(logger->calls.filter(QStringLiteral("unitAPI")),
                 (QStringList{"entry unitAPIManagementTCP.AddUser", "exit unitAPIManagementTCP.AddUser",
                              "entry unitAPIUserTCP.GetQVUserInfoFromID",
                              "exit unitAPIUserTCP.GetQVUserInfoFromID"}));
        // The command client got the same logger.
        QVERIFY(!logger->linesOf(QStringLiteral("Run")).isEmpty());
    }

    // The read connection serves the window's thread and the badge-tap thread
    // at once: every call has its own connection.
    void twoThreadsShareTheUserObject()
    {
        const QString record = QStringLiteral("badgeid=4711\r\nbc=26\r\n");
        ServerScript script;
        script.welcome = welcomeFor(202);
        // The server sends the record encoded, so an equal result means the reply was decoded.
        script.reply = TBase254Encoder().Encode(record.toLatin1()) + "\r\n";
        ScriptedBadgeServer server(script);
        QVERIFY(server.listening());
        configure(server.port());

        TTCPUserObject users;
        constexpr int CallsPerThread = 15;
        std::atomic<int> good{0};
        auto work = [&] {
            for (int i = 0; i < CallsPerThread; ++i) {
                // Failures are swallowed so they show up as a lower good count instead of ending
                // the thread.
                try {
                    if (users.GetQVUserInfoFromID(QStringLiteral("4711")) == record)
                        ++good;
                } catch (...) {
                }
            }
        };
        std::thread first(work);
        std::thread second(work);
        first.join();
        second.join();
        // All 30 calls returned the record, each over its own connection, and the user object
        // recorded version 202.
        QCOMPARE(good.load(), 2 * CallsPerThread);
        QCOMPARE(users.ProtocolVersion(), 202);
        QCOMPARE(server.connections(), 2 * CallsPerThread);
    }
};

QTEST_GUILESS_MAIN(TestAPIObjects)
#include "TestAPIObjects.moc"
