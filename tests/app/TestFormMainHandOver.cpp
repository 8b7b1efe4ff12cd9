// The window's part in the badge-scanning hand-over: it takes the taps at
// start-up, follows the session on its timer, always gives them back when it
// ends, and a second copy writes nothing.

#include "FakeLogind.h"
#include "FormMainFixture.h"
#include "PlatformComponents.h"
#include "unitBadgeRules.h"
#include "unitClientConfiguration.h"
#include "unitCodecRegistry.h"
#include "unitInstanceControl.h"

#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

namespace {

// The monitor's one-second poll and a 500 ms tick, with room for a busy machine.
constexpr int HandOverTimeoutMs = 20000;

QString MachineReg(const QString &handOverLines)
{
    return TFormMainFixture::DefaultMachineReg() + QStringLiteral("\r\n") + handOverLines;
}

QString Settings(int mode, bool singleUser, const QString &switchValue = QStringLiteral("dword:00000001"))
{
    return QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient]\r\n"
                          "\"StandardBadgeScanningEnabled\"=%1\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Tessaroline]\r\n"
                          "\"ApplicationMode\"=dword:%2\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Tessaroline\\ZUM\\Settings]\r\n"
                          "\"SingleUserOnly\"=dword:%3\r\n")
        .arg(switchValue)
        .arg(mode, 8, 10, QLatin1Char('0'))
        .arg(singleUser ? 1 : 0, 8, 10, QLatin1Char('0'));
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestFormMainHandOver : public QObject
{
    Q_OBJECT

    std::unique_ptr<TFakeLogind> m_logind;

private Q_SLOTS:
    void initTestCase()
    {
        RegisterAllCodecs();
        RegisterPlatformComponents();
        RegisterBadgeScanComponents();
    }

    void init()
    {
        m_logind = std::make_unique<TFakeLogind>();
        QVERIFY2(m_logind->Started(), qPrintable(m_logind->Problem()));
    }

    void cleanup() { m_logind.reset(); }

    void takesTheTapsAtStartUpAndGivesThemBackAtTheEnd()
    {
        TFormMainFixture fixture(MachineReg(Settings(4, false)));
        QVERIFY(IsStandardBadgeScanningEnabled());
        TfrmMain &window = fixture.Open(false);
        // No tick may write before the start-up's own write is seen.
        window.tmrWatchForBadge->stop();
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
        QTRY_VERIFY2_WITH_TIMEOUT(!IsStandardBadgeScanningEnabled(), "start-up did not take the taps",
                                  HandOverTimeoutMs);
        QVERIFY(window.ConnectionMonitor());
        fixture.DestroyWindow();
        QVERIFY(IsStandardBadgeScanningEnabled());
    }

    // A start-up that ends at the data source has taken the taps already; the
    // end gives them back.
    void aFailedStartUpGivesTheTapsBack()
    {
        // TCPSERVER without a server to use.
        TFormMainFixture fixture(
            QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient]\r\n"
                           "\"CommunicationsClass\"=\"TCPSERVER\"\r\n"
                           "\"StandardBadgeScanningEnabled\"=dword:00000001\r\n"));
        fixture.Dialogs->ExpectMessageBox(mrOk);
        TfrmMain &window = fixture.Open(false);
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
        QVERIFY(window.TerminateRequested());
        QTRY_VERIFY2_WITH_TIMEOUT(!IsStandardBadgeScanningEnabled(), "start-up did not take the taps",
                                  HandOverTimeoutMs);
        fixture.DestroyWindow();
        QVERIFY(IsStandardBadgeScanningEnabled());
    }

    void followsTheSessionOnItsTimer_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("singleUser");
        QTest::addColumn<QString>("change"); // what takes the session away

        QTest::newRow("4, single-user: locked") << 4 << true << "lock";
        QTest::newRow("1: the lock screen has the input") << 1 << false << "lock";
        QTest::newRow("0: another session has the seat") << 0 << false << "online";
        QTest::newRow("4: another session has the seat") << 4 << false << "online";
    }

    void followsTheSessionOnItsTimer()
    {
        QFETCH(int, mode);
        QFETCH(bool, singleUser);
        QFETCH(QString, change);
        auto leave = [&](bool away) {
            return change == QLatin1String("lock")
                       ? m_logind->SetLockedHint(away)
                       : m_logind->SetState(away ? QStringLiteral("online") : QStringLiteral("active"));
        };

        TFormMainFixture fixture(MachineReg(Settings(mode, singleUser)));
        fixture.Open();
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
        QTRY_VERIFY2_WITH_TIMEOUT(!IsStandardBadgeScanningEnabled(), "start-up did not take the taps",
                                  HandOverTimeoutMs);

        QVERIFY(leave(true));
        QTRY_VERIFY2_WITH_TIMEOUT(IsStandardBadgeScanningEnabled(),
                                  "the window did not give the taps back when the session went away",
                                  HandOverTimeoutMs);
        QVERIFY(leave(false));
        QTRY_VERIFY2_WITH_TIMEOUT(!IsStandardBadgeScanningEnabled(),
                                  "the window did not take the taps back when the session returned",
                                  HandOverTimeoutMs);
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));

        fixture.DestroyWindow();
        QVERIFY(IsStandardBadgeScanningEnabled());
    }

    // A badge tapped while the rule gives the taps back is still for this
    // window: handling it takes the taps back at once; the next tick gives
    // them back again while the session stays locked.
    void aTappedBadgeTakesTheTapsBack()
    {
        TFormMainFixture fixture(
            MachineReg(Settings(4, true) +
                       QStringLiteral("\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Tessaroline\\ZUM]\r\n"
                                      "\"factory\"=\"%1\"\r\n")
                           .arg(BadgeRulesProgID)));
        fixture.Server.AddUser(QStringLiteral("00000000001A2B3C"), QStringLiteral("jdoe"), QStringLiteral("CORP"));
        TfrmMain &window = fixture.Open();
        QTRY_VERIFY2_WITH_TIMEOUT(!IsStandardBadgeScanningEnabled(), "start-up did not take the taps",
                                  HandOverTimeoutMs);
        QVERIFY(m_logind->SetLockedHint(true));
        QTRY_VERIFY2_WITH_TIMEOUT(IsStandardBadgeScanningEnabled(),
                                  "the window did not give the taps back when the session was locked",
                                  HandOverTimeoutMs);
        window.tmrWatchForBadge->stop();

        // The tap, as the badge-tap thread makes it; the fake server answers
        // on this thread.
        std::atomic<bool> tapped{false};
        std::thread tap([&] {
            window.CardRead(26, 0x1A2B3C);
            tapped = true;
        });
        QTRY_VERIFY2_WITH_TIMEOUT(tapped.load(), "CardRead did not return", HandOverTimeoutMs);
        tap.join();
        QCoreApplication::sendPostedEvents(&window);
        QCOMPARE(window.edtBadgeIDNumber->text(), QStringLiteral("00000000001A2B3C"));
        QVERIFY(!IsStandardBadgeScanningEnabled());

        window.tmrWatchForBadge->start();
        QTRY_VERIFY2_WITH_TIMEOUT(IsStandardBadgeScanningEnabled(),
                                  "the next tick did not give the taps back while the session is locked",
                                  HandOverTimeoutMs);
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
    }

    // A switch that cannot be read is written over at the next tick, without
    // an error box.
    void aSwitchOfTheWrongTypeIsWrittenOver()
    {
        TFormMainFixture fixture(MachineReg(Settings(0, false, QStringLiteral("\"yes\""))));
        fixture.Open();
        QTRY_VERIFY2_WITH_TIMEOUT(ReadAll(fixture.ConfigDir() + QStringLiteral("/machine.reg"))
                                      .contains("\"StandardBadgeScanningEnabled\"=dword:00000000"),
                                  "the tick did not write the switch over", HandOverTimeoutMs);
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
    }

    // The second copy must never hand the first copy's taps away: it finds
    // the first copy's lock and ends without writing anything. The stored 2
    // would be rewritten as 0 or 1 by any write.
    void aSecondCopyWritesNothing()
    {
        TFormMainFixture fixture(MachineReg(Settings(4, false, QStringLiteral("dword:00000002"))));
        // The lock the running copy holds (the window names it after the
        // program that runs, this test).
        TPreviousInstance firstCopy(
            TbrxInstanceControl::InstanceName(false, TbrxInstanceControl::ProgramFilePath()), false);
        QVERIFY(!firstCopy.CheckPreviousInstance());
        const QString hive = fixture.ConfigDir() + QStringLiteral("/machine.reg");
        const QByteArray before = ReadAll(hive);

        TfrmMain &window = fixture.Open(false);
        QVERIFY(window.TerminateRequested());
        QVERIFY(!window.ShowMainForm());
        QVERIFY(!window.ConnectionMonitor());
        fixture.DestroyWindow();
        QCOMPARE(ReadAll(hive), before);
    }
};

QTEST_MAIN(TestFormMainHandOver)
#include "TestFormMainHandOver.moc"
