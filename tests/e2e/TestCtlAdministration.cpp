// tallivexctl's administration commands, run as a program against the real
// tallivex-badge-server through a configuration store of their own: exit
// codes, what they print, enrolment by EDIT or ADD, and CSV import (with bad
// rows) and export round trips.

#include "E2EFixture.h"
#include "unitAPICommands.h"
#include "unitAPIManagementTCP.h"
#include "unitTQVUser.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Result of one tallivexctl run; exitCode stays at -1 and err holds a message of the test's own
// when the program does not finish or does not exit normally, so a hang or crash fails any
// exit-code comparison.
struct CtlRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Badges the server holds at the start of each test, and one schedule.
const QString NightsID = QStringLiteral("{6F0A2C1E-3B5D-4E7F-9A81-C2D3E4F50617}");

// Builds one user record string through TQVUser's GetQVUserInfo, so the seeded badges reach the
// server in the same form the client library writes.
QString record(const QString &badge, const QString &domain, const QString &account, int bitCount,
               const QString &pin)
{
    TQVUser user;
    user.SetBadgeID(badge);
    user.SetNTDomain(domain);
    user.SetNTName(account);
    user.SetBitCount(bitCount);
    user.SetPinData(pin);
    return user.GetQVUserInfo();
}

} // namespace

// Each test starts the server through startServer, talks to it only by running tallivexctl as a
// separate program, and leaves it to cleanup to stop the server and check its exit.
class TestCtlAdministration : public QObject
{
    Q_OBJECT

private:
    // The configuration directory every tallivexctl run gets through TALLIVEX_CONFIG_DIR;
    // startServer rewrites its settings for each test, and some tests overwrite them again
    // afterwards.
    E2E::TClientStore m_store;
    // One server object shared by all tests; importAndExport calls Start on it a second time to
    // get an empty server for its round trip.
    E2E::TBadgeServer m_server;
    // Holds the CSV files of the import and export tests; writeFile truncates, so a name reused
    // across tests starts empty.
    QTemporaryDir m_files;

    // Unlike the first file's Ctl, stdout and stderr are kept apart, so a test can tell a summary
    // line from an error line.
    CtlRun ctl(const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TALLIVEX_CONFIG_DIR"), m_store.Path());
        process.setProcessEnvironment(environment);
        process.start(E2E::ProgramPath(QStringLiteral("tallivexctl")), arguments);
        CtlRun run;
        // A crash is treated like a hang, because the exit code of an abnormal exit says nothing
        // about the command.
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
            // Killed and then waited for, so the process is reaped before the QProcess is
            // destroyed.
            process.kill();
            process.waitForFinished();
            run.err = QStringLiteral("tallivexctl did not finish");
            return run;
        }
        run.exitCode = process.exitCode();
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    // A fresh server announcing version, with two enrolled badges and one
    // schedule holding one badge; the store names it.
    void startServer(const QString &version)
    {
        QString error;
        // The version given here is what the server announces, and the client chooses EDIT or ADD
        // and whether it can search from it.
        QVERIFY2(m_server.Start({"--server-version", version}, error), qPrintable(error));
        E2E::TClientSettings settings;
        settings.Port = m_server.Port();
        settings.Encryption = QStringLiteral("TWOFISH");
        settings.Compression = QStringLiteral("VCLZIP");
        // These settings name the new server's port; tests that need other methods or ports write
        // the store again after this.
        m_store.Write(settings);
        TTCPAdminObject admin(true, QString(), -1, QString(), QString());
        // 10001 gets 26 bits and a PIN, which enrollEditsOrAdds expects to survive a re-enrolment;
        // 10002 gets 37 bits and no PIN.
        admin.AddUser(record("10001", "CORP", "jsmith", 26, "secret-pin"));
        admin.AddUser(record("10002", "LAB", "mgarcia", 37, QString()));
        admin.AddSchedule(NightsID, "Nights");
        // Only 10001 is attached to Nights, so "schedules badges" lists it alone and removing 4711
        // from Nights reports that it is not attached.
        admin.AddBadgeIDToSchedule(NightsID, "10001");
    }

    // Returns an empty path when the file cannot be opened or is written short, which is why
    // callers check isEmpty before using it.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_files.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return QString();
        return path;
    }

    // An unreadable file reads as empty bytes, so a comparison against it fails rather than
    // stopping the test.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_store.IsValid());
        QVERIFY(m_files.isValid());
        E2E::InitCodecs();
    }
    // A port of zero means no server was started; otherwise the server must still be running and
    // must stop with exit code 0, so a server crash during a test fails the test here.
    void cleanup()
    {
        if (QTest::currentTestFailed())
            qWarning("server stderr: %s", m_server.StandardError().constData());
        if (m_server.Port() != 0) {
            QVERIFY(m_server.IsRunning());
            QCOMPARE(m_server.Stop(), 0);
        }
    }

    // Exit 0 only when everything asked for was done; 2 for a command line
    // that cannot be right, before the server is asked anything.
    void exitCodes_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out"); // a line of stdout, or empty
        QTest::addColumn<QString>("err"); // a text of stderr, or empty

        // Rows run against a fresh 3.0 server holding the seeded badges, so each row's exit code
        // depends only on its own command.
        QTest::newRow("lookup") << QStringList{"lookup", "10001"} << 0 << "User:       jsmith"
                                << "";
        QTest::newRow("lookup unknown") << QStringList{"lookup", "4711"} << 1 << ""
                                        << "badge 4711 is not enrolled";
        QTest::newRow("lookup without badge") << QStringList{"lookup"} << 2 << ""
                                              << "expects one badge ID";
        QTest::newRow("enroll without domain") << QStringList{"enroll", "4711", "--user", "x"} << 2 << ""
                                               << "needs --user and --domain";
        QTest::newRow("enroll, domain with /")
            << QStringList{"enroll", "4711", "--user", "x", "--domain", "A/B"} << 2 << ""
            << "holds a \"/\"";
        QTest::newRow("enroll") << QStringList{"enroll", "4711", "--user", "jdoe", "--domain", "CORP"} << 0
                                << "Badge 4711 enrolled as CORP/jdoe."
                                << "";
        // The unknown badge gives exit 1, yet 10002 is still deleted: the command carries on past
        // a failing badge.
        QTest::newRow("delete, one unknown")
            << QStringList{"delete", "10002", "4711"} << 1 << "Deleted badge 10002."
            << "badge 4711: Badge 4711 is not enrolled";
        QTest::newRow("delete") << QStringList{"delete", "10001", "10002"} << 0 << "Deleted badge 10002."
                                << "";
        QTest::newRow("pin-reset") << QStringList{"pin-reset", "10001"} << 0 << ""
                                   << "";
        // The upper-case text shows how this error reaches stderr, differently from the lookup
        // error above.
        QTest::newRow("pin-reset unknown") << QStringList{"pin-reset", "4711"} << 1 << ""
                                           << "BADGE 4711 IS NOT ENROLLED";
        // "SMITH" finds jsmith, so the search ignores case and matches part of a name.
        QTest::newRow("search") << QStringList{"search", "SMITH"} << 0 << "1 user"
                                << "";
        QTest::newRow("search, nobody") << QStringList{"search", "nobody"} << 0 << "0 users"
                                        << "";
        QTest::newRow("schedules list") << QStringList{"schedules", "list"} << 0 << NightsID + "  Nights"
                                        << "";
        // A lower-case schedule ID is accepted for the upper-case NightsID.
        QTest::newRow("schedules badges, lower-case ID")
            << QStringList{"schedules", "badges", NightsID.toLower()} << 0 << "10001"
            << "";
        QTest::newRow("schedules badges, unknown")
            << QStringList{"schedules", "badges", "{00000000-0000-0000-0000-000000000001}"} << 1 << ""
            << "DOES NOT EXIST";
        QTest::newRow("schedules set")
            << QStringList{"schedules", "set", NightsID, "K=1,T=16,I=2,\"D=1,3\""} << 0 << ""
            << "";
        QTest::newRow("schedules set, K out of range")
            << QStringList{"schedules", "set", NightsID, "K=9"} << 2 << ""
            << "K must be 0 (daily), 1 (weekly) or 2 (monthly)";
        QTest::newRow("schedules set, no integer")
            << QStringList{"schedules", "set", NightsID, "K=1,T=x"} << 2 << ""
            << "'x' is not a valid integer value";
        QTest::newRow("schedules remove-badge, not attached")
            << QStringList{"schedules", "remove-badge", NightsID, "4711"} << 1 << ""
            << "IS NOT ATTACHED";
        QTest::newRow("schedules, unknown subcommand") << QStringList{"schedules", "rename"} << 2 << ""
                                                       << "unknown subcommand";
        // The summary goes to stderr, so stdout holds only the CSV rows.
        QTest::newRow("export to stdout") << QStringList{"export"} << 0 << "10001,jsmith,CORP"
                                          << "Exported 2 enrolments.";
    }
    void exitCodes()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, out);
        QFETCH(QString, err);
        startServer(QStringLiteral("3.0"));
        const CtlRun run = ctl(arguments);
        QTEST(run.exitCode, "exitCode");
        // The expected text passes either as a whole trimmed line or as a substring anywhere in
        // stdout.
        if (!out.isEmpty())
            QVERIFY2(run.out.split(QLatin1Char('\n')).contains(out.trimmed()) || run.out.contains(out),
                     qPrintable(run.out));
        if (!err.isEmpty())
            QVERIFY2(run.err.contains(err), qPrintable(run.err));
    }

    // Methods without a communications type: whether the client or the
    // server notices, the error says where the configuration is checked.
    void unknownMethodsPointToTheCheck_data()
    {
        QTest::addColumn<QString>("encryption");
        QTest::addColumn<QString>("compression");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("err");
        // Empty compression is noticed only by the server, AES by the client before sending; both
        // must end with the same hint to run "tallivexctl config check".
        QTest::newRow("no compression, the server answers")
            << "TWOFISH"
            << "" << QStringList{"server-version"} << "Unknown communications type";
        QTest::newRow("unknown encryption, the client refuses")
            << "AES"
            << "VCLZIP" << QStringList{"lookup", "10001"} << "Invalid Encryption requested: \"AES\"";
    }
    void unknownMethodsPointToTheCheck()
    {
        QFETCH(QString, encryption);
        QFETCH(QString, compression);
        QFETCH(QStringList, arguments);
        QFETCH(QString, err);
        startServer(QStringLiteral("3.0"));
        // Overwrites the settings startServer wrote, keeping its port so that the row's methods
        // are the only change.
        E2E::TClientSettings settings;
        settings.Port = m_server.Port();
        settings.Encryption = encryption;
        settings.Compression = compression;
        m_store.Write(settings);
        const CtlRun run = ctl(arguments);
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
        QVERIFY2(run.err.contains("Run \"tallivexctl config check\""), qPrintable(run.err));
    }

    // What the changing commands leave on the server.
    void changesReachTheServer()
    {
        startServer(QStringLiteral("3.0"));
        // The rule is given without T and I; the JSON listing below shows what the server stored.
        QCOMPARE(ctl({"schedules", "set", NightsID, "K=2,\"M=1,15\""}).exitCode, 0);
        QCOMPARE(ctl({"schedules", "comment", NightsID, "Ward 4, nights"}).exitCode, 0);
        QCOMPARE(ctl({"schedules", "add-badge", NightsID, "10002"}).exitCode, 0);
        const CtlRun added = ctl({"schedules", "add", "Weekend", "--rule", "K=1,\"D=0,6\"", "--json"});
        QCOMPARE(added.exitCode, 0);
        // The new schedule's ID comes only from the --json output of add.
        const QString weekend = QJsonDocument::fromJson(added.out.toUtf8()).object().value("id").toString();
        // 38 characters is the length of a braced GUID such as NightsID.
        QCOMPARE(weekend.size(), 38);

        const CtlRun listed = ctl({"schedules", "list", "--json"});
        QCOMPARE(listed.exitCode, 0);
        const QJsonArray schedules = QJsonDocument::fromJson(listed.out.toUtf8()).array();
        // Two schedules: Nights from startServer and Weekend from the add above.
        QCOMPARE(schedules.size(), 2);
        for (const QJsonValue &value : schedules) {
            const QJsonObject schedule = value.toObject();
            if (schedule.value("id").toString() == NightsID) {
                // Sent as the record writes it: every field, two-digit days.
                QCOMPARE(schedule.value("rule").toString(), QStringLiteral("K=2,T=0,I=0,\"M=01,15\""));
                QCOMPARE(schedule.value("comment").toString(), QStringLiteral("Ward 4, nights"));
            } else {
                QCOMPARE(schedule.value("id").toString(), weekend);
                QCOMPARE(schedule.value("name").toString(), QStringLiteral("Weekend"));
                QCOMPARE(schedule.value("rule").toString(), QStringLiteral("K=1,T=0,I=0,\"D=0,6\""));
            }
        }
        const CtlRun badges = ctl({"schedules", "badges", NightsID, "--json"});
        // Compared as an ordered array: 10001 from the seed, then 10002 from add-badge.
        QCOMPARE(QJsonDocument::fromJson(badges.out.toUtf8()).array(), (QJsonArray{"10001", "10002"}));
        QCOMPARE(ctl({"schedules", "delete", weekend}).exitCode, 0);
        // Once Weekend is deleted, only Nights remains.
        QCOMPARE(QJsonDocument::fromJson(ctl({"schedules", "list", "--json"}).out.toUtf8()).array().size(),
                 1);

        // The PIN reset empties the PIN and keeps the enrolment.
        QCOMPARE(ctl({"pin-reset", "10001"}).exitCode, 0);
        const QJsonObject user =
            QJsonDocument::fromJson(ctl({"lookup", "10001", "--json"}).out.toUtf8()).object();
        QCOMPARE(user.value("pinSet").toBool(), false);
        // The reset leaves a time of the reset behind while pinSet turns false.
        QVERIFY(!user.value("pinTime").toString().isEmpty());
        QCOMPARE(user.value("user").toString(), QStringLiteral("jsmith"));
    }

    // An enrolled badge is edited where the server can edit, else stored
    // anew; either way it keeps its other fields.
    void enrollEditsOrAdds_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("command");
        // The spaces make the value match the command as a word in the server's stderr log, not as
        // part of a longer word.
        QTest::newRow("3.0 edits") << "3.0"
                                   << " EDIT ";
        QTest::newRow("2.2 edits") << "2.2"
                                   << " EDIT ";
        QTest::newRow("2.0 adds") << "2.0"
                                  << " ADD ";
        QTest::newRow("1.9 adds, protected replies") << "1.9"
                                                     << " ADD ";
    }
    void enrollEditsOrAdds()
    {
        QFETCH(QString, version);
        QFETCH(QString, command);
        startServer(version);
        // Only server stderr written after this offset is searched, so the seeding done by
        // startServer cannot satisfy the wait.
        const qsizetype logStart = m_server.StandardError().size();
        const CtlRun run = ctl({"enroll", "10001", "--user", "john", "--domain", "HQ"});
        QCOMPARE(run.exitCode, 0);
        // "now assigned" is the message for a badge that was already enrolled, unlike the
        // "enrolled as" of a new badge in exitCodes.
        QCOMPARE(run.out, QStringLiteral("Badge 10001 now assigned to HQ/john.\n"));
        QVERIFY2(m_server.WaitForStandardError(command.toUtf8(), logStart),
                 m_server.StandardError().mid(logStart).constData());

        const CtlRun lookup = ctl({"lookup", "10001", "--json"});
        QCOMPARE(lookup.exitCode, 0);
        const QJsonObject user = QJsonDocument::fromJson(lookup.out.toUtf8()).object();
        QCOMPARE(user.value("qvName").toString(), QStringLiteral("HQ/john"));
        // bitCount 26 and a set PIN come from the seeded record, so EDIT and ADD both have to
        // carry the old fields over.
        QCOMPARE(user.value("bitCount").toInt(), 26);
        QCOMPARE(user.value("pinSet").toBool(), true);
        // canEdit is true exactly for the rows whose log shows EDIT.
        QCOMPARE(
            ctl({"server-version", "--json"})
                .out.contains(QStringLiteral("\"canEdit\": ") + (command == " EDIT " ? "true" : "false")),
            true);
    }

    // Import goes on past bad rows, naming each with its line, and ends with
    // a summary; export writes back what import stored, through the protected
    // user lists of the old versions too.
    void importAndExport_data()
    {
        QTest::addColumn<QString>("version");
        QTest::newRow("3.0") << "3.0";
        QTest::newRow("2.0, protected user list") << "2.0";
        QTest::newRow("1.9, protected replies") << "1.9";
    }
    void importAndExport()
    {
        QFETCH(QString, version);
        startServer(version);
        const QByteArray csv = "\xEF\xBB\xBF"
                               "Domain,Badge,User\r\n"
                               "CORP,5001,alice\r\n"
                               "\"LAB, West\",5002,\"Smith, \"\"Bob\"\"\"\r\n"
                               "CORP,,nobody\r\n"
                               "CORP,5003,\"two\r\nlines\"\r\n"
                               "CORP,5004,bad\"quote\r\n"
                               "CORP,5001,again\r\n"
                               "LAB,5005\r\n"
                               "\r\n"
                               "HQ,10001,Ren\xC3\xA9\n"; // an LF line end and an enrolled badge
        const QString path = writeFile("in.csv", csv);
        QVERIFY(!path.isEmpty());
        const CtlRun imported = ctl({"import", path});
        // Exit 1 because some rows failed, though the good rows are still stored.
        QCOMPARE(imported.exitCode, 1);
        const QStringList expectedErrors{
            path + ":4: no badge ID",
            path + ":5: a value holds a line break",
            path + ":7: a quote inside a field that is not quoted",
            path + ":8: badge 5001 is already on line 2",
            path + ":9: 2 fields where the header has 3",
        };
        QStringList errors = imported.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Each error line starts with the program prefix, removed so that only the path, line
        // number and reason are compared.
        for (QString &line : errors)
            line.remove(QStringLiteral("tallivexctl import: "));
        QCOMPARE(errors, expectedErrors);
        // 2 added are 5001 and 5002; 1 updated is 10001, already enrolled by startServer.
        QCOMPARE(imported.out,
                 QStringLiteral("Imported 3 of 8 rows from %1 (2 added, 1 updated); 5 failed.\n").arg(path));

        const QString exported = m_files.filePath("out.csv");
        const CtlRun run = ctl({"export", exported});
        QCOMPARE(run.exitCode, 0);
        // 4 enrolments: 10001 now HQ/René, 10002 from the seed, 5001 and 5002; jsmith is gone
        // because 10001 was replaced.
        QCOMPARE(run.out, QStringLiteral("Exported 4 enrolments to %1.\n").arg(exported));
        const QByteArray first = readFile(exported);
        // The file ends with CRLF, so the split leaves an empty last element, taken off on the
        // next lines.
        QStringList lines = QString::fromUtf8(first).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.takeFirst(), QStringLiteral("badge,user,domain"));
        QCOMPARE(lines.takeLast(), QString());
        // Sorted, so the order in which the server lists users is not part of the check.
        lines.sort();
        // Fields holding a comma or a quote are written quoted, with inner quotes doubled, as in
        // the input.
        QCOMPARE(lines, (QStringList{"10001,Ren\u00e9,HQ", "10002,mgarcia,LAB", "5001,alice,CORP",
                                     "5002,\"Smith, \"\"Bob\"\"\",\"LAB, West\""}));
        // Export without a file name writes the same bytes to stdout.
        QCOMPARE(ctl({"export"}).out.toUtf8(), first);

        // Round trip: the exported file into an empty server gives it back.
        QString error;
        // Start again on the same object gives an empty server announcing the same version.
        QVERIFY2(m_server.Start({"--server-version", version}, error), qPrintable(error));
        E2E::TClientSettings settings;
        settings.Port = m_server.Port();
        // A different encryption from startServer's, so the round trip does not depend on the
        // earlier methods.
        settings.Encryption = QStringLiteral("SERPENT");
        m_store.Write(settings);
        const CtlRun again = ctl({"import", exported});
        // No stderr at all: every exported row imports without error, so the export writes what
        // the import accepts.
        QCOMPARE(again.err, QString());
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(ctl({"export"}).out.toUtf8(), first);
    }

    // The oldest servers cannot list users: export and search say so.
    void searchingNotSupported()
    {
        // Version 1.0 is below every version used in the other tests.
        startServer(QStringLiteral("1.0"));
        for (const QStringList &arguments : {QStringList{"export"}, QStringList{"search"}}) {
            const CtlRun run = ctl(arguments);
            QCOMPARE(run.exitCode, 1);
            QCOMPARE(run.out, QString());
            QVERIFY2(run.err.contains("does not support searching users"), qPrintable(run.err));
        }
    }

    // Without a server every command fails with the connection failure, and
    // an import stops trying after the first one.
    void serverUnreachable()
    {
        // A loopback port bound but never listening refuses every connection.
        const int refusing = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(refusing >= 0);
        const auto closeRefusing = qScopeGuard([refusing] { ::close(refusing); });
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free loopback port, read back with getsockname.
        QCOMPARE(::bind(refusing, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        socklen_t size = sizeof(address);
        QCOMPARE(::getsockname(refusing, reinterpret_cast<sockaddr *>(&address), &size), 0);
        E2E::TClientSettings settings;
        settings.Port = ntohs(address.sin_port);
        settings.ConnectionTimeout = 0;
        m_store.Write(settings);
        const CtlRun lookup = ctl({"lookup", "10001"});
        QCOMPARE(lookup.exitCode, 1);
        // The connection failure carries its error code in this form.
        QVERIFY2(lookup.err.contains("(Error: 10061)"), qPrintable(lookup.err));

        // Three rows: the first meets the connection failure and the other two are counted as not
        // tried.
        const QString path = writeFile("down.csv", "badge,user,domain\n1,a,B\n2,b,B\n3,c,B\n");
        const CtlRun imported = ctl({"import", path});
        QCOMPARE(imported.exitCode, 1);
        // The failure is reported once, not once per row.
        QCOMPARE(imported.err.count(QStringLiteral("(Error: 10061)")), 1);
        QVERIFY2(imported.out.contains("2 not tried: the server cannot be reached"),
                 qPrintable(imported.out));
    }
};

// No window is opened, so the test runs without a GUI application, unlike the badge-tap test.
QTEST_GUILESS_MAIN(TestCtlAdministration)
#include "TestCtlAdministration.moc"
