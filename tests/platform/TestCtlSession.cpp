// tallivexctl session: what the badge-scanning hand-over sees, as a support
// engineer reads it.

#include "FakeLogind.h"
#include "MachineHive.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <memory>

namespace {

// Registry-export text that init writes into the hive before every test. It sets both values as
// DWORDs of 1, which reportsTheSessionAndTheSwitch expects back as applicationMode 1 and
// standardBadgeScanningEnabled true.
const QByteArray HandOverSettings = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient]\r\n"
                                    "\"StandardBadgeScanningEnabled\"=dword:00000001\r\n"
                                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Tessaroline]\r\n"
                                    "\"ApplicationMode\"=dword:00000001\r\n";

// Result of one run of the command. exitCode stays -1 when the process timed out or did not exit
// normally, so a test's check for 0 fails and err says why.
struct TCtlRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts the binary from the build's bin folder with "session" as its first argument, followed by
// the given options. A run may take at most 60 s. A process that overruns is killed and given 10 s
// more to end, so no child outlives the test. That run returns with err set and out empty.
TCtlRun RunSession(const QStringList &options)
{
    QProcess process;
    process.start(QStringLiteral(TALLIVEX_BIN_DIR "/tallivexctl"),
                  QStringList{QStringLiteral("session")} + options);
    TCtlRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(10000);
        run.err = "tallivexctl session did not end within 60 s";
        return run;
    }
    // After a crash, exitCode() carries no meaning, so an abnormal end is mapped to -1, the same
    // value as a timeout.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace

class TestCtlSession : public QObject
{
    Q_OBJECT

    TMachineHive m_hive;
    // Recreated in init and destroyed in cleanup, so each test starts from the fake's initial
    // state and no earlier test's session changes carry over.
    std::unique_ptr<TFakeLogind> m_logind;

private Q_SLOTS:
    void init()
    {
        // Run before every test, so each test begins with the hand-over settings written again.
        QVERIFY(m_hive.Write(HandOverSettings));
        m_logind = std::make_unique<TFakeLogind>();
        // When the fake does not start, the test fails with the fake's own reason rather than a
        // bare false.
        QVERIFY2(m_logind->Started(), qPrintable(m_logind->Problem()));
    }

    void cleanup() { m_logind.reset(); }

    // Each row pairs the lock hint and the state given to the fake with what the command must
    // report. A locked session shows input desktop "Winlogon". State "online" instead of "active"
    // gives connect state 4, which reads as not connected.
    void reportsTheSessionAndTheSwitch_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("lockState");
        QTest::addColumn<int>("connectState");
        QTest::addColumn<QString>("inputDesktop");

        QTest::newRow("unlocked") << false << "active"
                                  << "unlocked" << 0 << "Default";
        QTest::newRow("locked") << true << "active"
                                << "locked" << 0 << "Winlogon";
        QTest::newRow("another session has the seat") << false << "online"
                                                      << "unlocked" << 4 << "Default";
    }

    // Besides the row's fields, every row expects session id 7, thread desktop "Default", version
    // "Unknown" and the hive values. These do not depend on the lock hint or the state.
    void reportsTheSessionAndTheSwitch()
    {
        QFETCH(bool, locked);
        QFETCH(QString, state);
        QFETCH(QString, lockState);
        QFETCH(int, connectState);
        QFETCH(QString, inputDesktop);
        QVERIFY(m_logind->SetLockedHint(locked));
        QVERIFY(m_logind->SetState(state));

        const TCtlRun run = RunSession({QStringLiteral("--json")});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QJsonObject answer = QJsonDocument::fromJson(run.out).object();
        QCOMPARE(answer.value("source").toString(), QStringLiteral("session bus"));
        QCOMPARE(answer.value("session").toObject().value("available").toBool(), true);
        QCOMPARE(answer.value("session").toObject().value("id").toInt(), 7);
        QCOMPARE(answer.value("lockState").toString(), lockState);
        QCOMPARE(answer.value("connectState").toInt(), connectState);
        // connected must be true exactly when connectState is 0: rows with 0 expect true, the row
        // with 4 expects false.
        QCOMPARE(answer.value("connected").toBool(), connectState == 0);
        QCOMPARE(answer.value("inputDesktop").toString(), inputDesktop);
        QCOMPARE(answer.value("threadDesktop").toString(), QStringLiteral("Default"));
        QCOMPARE(answer.value("applicationMode").toInt(), 1);
        QCOMPARE(answer.value("singleUserOnly").toBool(), false);
        QCOMPARE(answer.value("standardBadgeScanningEnabled").toBool(), true);
        QCOMPARE(answer.value("windowsVersion").toString(), QStringLiteral("Unknown"));
    }

    // With no session the command still exits 0. Its text report gives the session as not
    // available with an error number, the lock state as unknown with flags -1, and connect state
    // 8. The hive values are still read and printed.
    void saysWhyThereIsNoSession()
    {
        QVERIFY(m_logind->RemoveSession());
        const TCtlRun run = RunSession({});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QString text = QString::fromUtf8(run.out);
        // Labels are padded to 30 columns ("StandardBadgeScanningEnabled" is 28 characters,
        // followed by 2 spaces), so these checks depend on that exact spacing.
        QVERIFY2(text.contains(QLatin1String("Session                       not available (1168: ")),
                 qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("Lock state                    unknown (session flags -1)")),
                 qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("Connect state                 8 (down, not connected)")),
                 qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("Input desktop                 Default")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("Application mode              1")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("StandardBadgeScanningEnabled  true")), qPrintable(text));
    }

    // The session is still reported; the exit status says the store is at fault.
    void aSettingThatCannotBeReadFailsTheCommand()
    {
        // ApplicationMode is written as a string instead of a DWORD, so the value cannot be read
        // as the command expects.
        QVERIFY(m_hive.Write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Tessaroline]\r\n"
                             "\"ApplicationMode\"=\"4\"\r\n"));
        QVERIFY(m_logind->SetLockedHint(true));
        const TCtlRun run = RunSession({});
        // Exit code 1 marks the unreadable setting, while the report is still printed on stdout.
        QCOMPARE(run.exitCode, 1);
        const QString text = QString::fromUtf8(run.out);
        // A locked hint of true shows as "locked" with session flags 0.
        QVERIFY2(text.contains(QLatin1String("Lock state                    locked (session flags 0)")),
                 qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("Application mode              (cannot be read: ")),
                 qPrintable(text));
        // The report also states the value 4, which the hand-over is said to use.
        QVERIFY2(text.contains(QLatin1String("the hand-over uses 4)")), qPrintable(text));
        QVERIFY2(run.err.startsWith("tallivexctl session: "), run.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestCtlSession)
#include "TestCtlSession.moc"
