// The session connection monitor against a stand-in logind: its thread, its
// state, its trace lines, suspending and ending it, and a session layer that
// misbehaves.

#include "FakeLogind.h"
#include "MachineHive.h"
#include "RecordingLogging.h"
#include "WTSAPI_EXT.h"
#include "unitSessionSource.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <future>
#include <memory>

namespace {

// Generous bounds: the machine may be busy; the monitor polls once a second.
constexpr int StateTimeoutMs = 20000;

// Gives readable names for failure messages. csUnknown and any value outside the enum both read as
// "csUnknown".
QString StateName(TConnectionState state)
{
    switch (state) {
    case csLocked:
        return QStringLiteral("csLocked");
    case csUnlocked:
        return QStringLiteral("csUnlocked");
    case csUnknown:
        break;
    }
    return QStringLiteral("csUnknown");
}

// Waits until the monitor reads the state, or fails the test saying which
// state it kept.
#define WAIT_FOR_STATE(monitor, expected)                                                                    \
    QTRY_VERIFY2_WITH_TIMEOUT(                                                                               \
        (monitor).ConnectionState() == (expected),                                                           \
        qPrintable(QStringLiteral("the monitor did not reach %1; it reads %2")                               \
                       .arg(StateName(expected), StateName((monitor).ConnectionState()))),                   \
        StateTimeoutMs)

} // namespace

// init() gives each test a freshly written product name and a new fake logind; cleanup() takes
// both down again.
class TestConnectionMonitor : public QObject
{
    Q_OBJECT

    TMachineHive m_hive;
    // Held by pointer so each test can start a new fake and end it; its destructor waits until the
    // logind name is free for the next one.
    std::unique_ptr<TFakeLogind> m_logind;
    // Shared because it is installed as the shared logger; tests check SharedLoggerUseCount()
    // afterwards.
    std::shared_ptr<RecordingLogging> m_trace;

private Q_SLOTS:
    void init()
    {
        // Written before the fake and any monitor start, so the first read of the release name
        // sees it.
        QVERIFY(m_hive.WriteProductName(QStringLiteral("Windows 10 Enterprise")));
        m_logind = std::make_unique<TFakeLogind>();
        QVERIFY2(m_logind->Started(), qPrintable(m_logind->Problem()));
    }

    // The logger is uninstalled before the test drops its reference to it. The fake is stopped
    // last, after the monitors in the test body are already gone.
    void cleanup()
    {
        InstallSharedLogger(nullptr);
        m_trace.reset();
        m_logind.reset();
    }

    void sessionFlagsGiveTheLockState_data()
    {
        QTest::addColumn<uint>("flags");
        QTest::addColumn<int>("state");

        // Flags of 0 read as locked and 1 as unlocked; every other value, such as 2 or all bits
        // set, reads as unknown.
        QTest::newRow("0: locked") << 0u << int(csLocked);
        QTest::newRow("1: unlocked") << 1u << int(csUnlocked);
        QTest::newRow("0xFFFFFFFF: unknown") << 0xFFFFFFFFu << int(csUnknown);
        QTest::newRow("2") << 2u << int(csUnknown);
    }

    void sessionFlagsGiveTheLockState()
    {
        QFETCH(uint, flags);
        QFETCH(int, state);
        QCOMPARE(int(ConnectionStateFromSessionFlags(flags)), state);
    }

    // Unknown while its first query is under way; that query's answer is
    // written without waiting for the first poll.
    void readsUnknownUntilItsFirstQuery()
    {
        // "held" keeps the fake from answering, so the monitor's first query stays open;
        // HeldCount() shows that it has reached the fake.
        QVERIFY(m_logind->SetAnswer(QStringLiteral("held")));
        TConnentionMonitor monitor;
        QTRY_VERIFY2_WITH_TIMEOUT(m_logind->HeldCount() >= 1,
                                  "the monitor's first query did not reach logind", StateTimeoutMs);
        QCOMPARE(monitor.ConnectionState(), csUnknown);
        // Once the fake answers with properties, the state moves to unlocked without the test
        // having to wait for a later poll.
        QVERIFY(m_logind->SetAnswer(QStringLiteral("properties")));
        WAIT_FOR_STATE(monitor, csUnlocked);
    }

    // Only changes are written, each with its trace line.
    void followsTheSessionAndLogsEachChange()
    {
        m_trace = std::make_shared<RecordingLogging>();
        InstallSharedLogger(m_trace);
        {
            TConnentionMonitor monitor;
            WAIT_FOR_STATE(monitor, csUnlocked);
            QVERIFY(m_logind->SetLockedHint(true));
            WAIT_FOR_STATE(monitor, csLocked);
            QVERIFY(m_logind->SetLockedHint(false));
            WAIT_FOR_STATE(monitor, csUnlocked);
            // A few more polls of the same state change nothing.
            const int seen = m_logind->QueryCount();
            // Two more polls of an unchanged session must add no trace lines; the comparison below
            // still expects exactly three.
            QTRY_VERIFY2_WITH_TIMEOUT(m_logind->QueryCount() >= seen + 2, "the monitor stopped polling",
                                      StateTimeoutMs);
        }
        // The three lines follow the three waits above in order: the first reading after the
        // start, the lock, then the unlock.
        QCOMPARE(
            m_trace->valuesAfter(QStringLiteral("SetConnectionState"), QStringLiteral("State Changed from ")),
            QStringList({QStringLiteral("2 to 1"), QStringLiteral("1 to 0"), QStringLiteral("0 to 1")}));
        // Every recorded line, not only the state changes, is expected from the WTSAPI_EXT unit.
        for (const QString &unit : std::as_const(m_trace->units))
            QCOMPARE(unit, QStringLiteral("WTSAPI_EXT"));
        // Once the monitor is destroyed, nothing is still using the shared logger.
        QCOMPARE(SharedLoggerUseCount(), 0);
    }

    void someReleasesNeverAsk_data()
    {
        QTest::addColumn<QString>("productName");
        QTest::addColumn<bool>("asks");

        QTest::newRow("W7") << "Windows 7 Professional" << false;
        QTest::newRow("WV") << "Windows Vista Business" << false;
        QTest::newRow("08") << "Windows Server 2008 R2 Enterprise" << false;
        // Rows marked false are product names for which the monitor never queries; an empty name
        // still queries.
        QTest::newRow("W10") << "Windows 10 Enterprise" << true;
        QTest::newRow("Unknown") << "" << true;
    }

    // The thread's first query comes before it looks at the terminate
    // request, so a monitor destroyed at once has asked if it ever would.
    void someReleasesNeverAsk()
    {
        QFETCH(QString, productName);
        QFETCH(bool, asks);
        QVERIFY(m_hive.WriteProductName(productName));
        {
            TConnentionMonitor monitor;
            // A monitor that never asks must read csUnknown from the moment it exists.
            if (!asks)
                QCOMPARE(monitor.ConnectionState(), csUnknown);
        }
        // QueryCount() > 0 must match `asks`, because a monitor that asks always sends its first
        // query before it can end.
        QCOMPARE(m_logind->QueryCount() > 0, asks);
    }

    void aSuspendedMonitorFollowsAgainOnceResumed()
    {
        TConnentionMonitor monitor;
        WAIT_FOR_STATE(monitor, csUnlocked);
        QVERIFY(!monitor.Suspended());
        monitor.SetSuspended(true);
        QVERIFY(monitor.Suspended());
        // The lock happens while the monitor is suspended; reaching csLocked after resuming shows
        // that polling has started again.
        QVERIFY(m_logind->SetLockedHint(true));
        monitor.SetSuspended(false);
        QVERIFY(!monitor.Suspended());
        WAIT_FOR_STATE(monitor, csLocked);
    }

    void destroyingASuspendedMonitorEndsItsThread()
    {
        auto monitor = std::make_unique<TConnentionMonitor>();
        WAIT_FOR_STATE(*monitor, csUnlocked);
        monitor->SetSuspended(true);
        // The monitor is reset on another thread so that a hang shows up as a timed-out wait with
        // a message, rather than as a silent stall.
        auto destroyed = std::async(std::launch::async, [&monitor] { monitor.reset(); });
        QVERIFY2(destroyed.wait_for(std::chrono::milliseconds(StateTimeoutMs)) == std::future_status::ready,
                 "destroying a suspended monitor did not return");
    }

    // Whatever the session layer does wrong, the monitor reads csUnknown,
    // keeps polling once a second without spinning, and follows the session
    // again once it is sound.
    void badAnswersReadUnknownWithoutSpinning_data()
    {
        QTest::addColumn<QString>("breakage");

        QTest::newRow("the session disappears") << "remove";
        QTest::newRow("LockedHint is a text") << "text-hint";
        QTest::newRow("LockedHint is missing") << "no-hint";
        QTest::newRow("an answer of another type") << "text";
        QTest::newRow("logind stops answering") << "held";
    }

    void badAnswersReadUnknownWithoutSpinning()
    {
        QFETCH(QString, breakage);
        TConnentionMonitor monitor;
        WAIT_FOR_STATE(monitor, csUnlocked);

        bool broken = false;
        // The first three kinds of breakage change the session itself; "text" and "held" go
        // straight to SetAnswer() as answers the fake gives.
        if (breakage == QLatin1String("remove"))
            broken = m_logind->RemoveSession();
        else if (breakage == QLatin1String("text-hint"))
            broken = m_logind->SetSessionProperty(QStringLiteral("LockedHint"), QStringLiteral("no"));
        else if (breakage == QLatin1String("no-hint"))
            broken = m_logind->RemoveSessionProperty(QStringLiteral("LockedHint"));
        else
            broken = m_logind->SetAnswer(breakage);
        QVERIFY2(broken, qPrintable(m_logind->Problem()));
        WAIT_FOR_STATE(monitor, csUnknown);

        // Two more queries take at least the one-second pause between them.
        QElapsedTimer clock;
        clock.start();
        const int seen = m_logind->QueryCount();
        QTRY_VERIFY2_WITH_TIMEOUT(m_logind->QueryCount() >= seen + 2, "the monitor stopped polling",
                                  StateTimeoutMs);
        // Two more queries include at least one full one-second pause; 900 ms leaves room for
        // timer slack.
        QVERIFY2(clock.elapsed() >= 900,
                 qPrintable(QStringLiteral("two queries within %1 ms").arg(clock.elapsed())));

        QVERIFY(m_logind->RestoreSession());
        // The session is locked before it is restored, so csLocked can only come from a new
        // reading and not from the state before the breakage.
        QVERIFY(m_logind->SetLockedHint(true));
        QVERIFY(m_logind->SetAnswer(QStringLiteral("properties")));
        WAIT_FOR_STATE(monitor, csLocked);
    }

    void traceLinesOfASuccessfulQuery()
    {
        m_trace = std::make_shared<RecordingLogging>();
        InstallSharedLogger(m_trace);
        // The static query works without a monitor thread, so its trace lines can be read right
        // away.
        QCOMPARE(TthrdConnectionMonitor::QueryConnectionState(), csUnlocked);
        const QStringList lines = m_trace->linesOf(QStringLiteral("GetConnectionState"));
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[0], QStringLiteral("Query Session - Handle : 0  Session: -1"));
        // Only this line carries numbers that vary from run to run, so it is matched by shape
        // rather than compared exactly.
        QVERIFY2(QRegularExpression(QStringLiteral("^Received data: \\d+ \\^ - bytes: \\d+ - Size: \\d+$"))
                     .match(lines[1])
                     .hasMatch(),
                 qPrintable(lines[1]));
        // The remaining five lines are the fixed values the fake gives for its session, followed
        // by the buffer release.
        QCOMPARE(lines.mid(2),
                 QStringList({QStringLiteral("SessionId: 7"), QStringLiteral("State: 0"),
                              QStringLiteral("SessionFlags: 1"), QStringLiteral("WinStationName: seat0"),
                              QStringLiteral("Release WTS Buffer")}));
        QCOMPARE(QSet<QString>(m_trace->units.cbegin(), m_trace->units.cend()),
                 QSet<QString>({QStringLiteral("WTSAPI_EXT")}));
        QCOMPARE(SharedLoggerUseCount(), 0);
    }

    void traceLinesOfAFailedQuery()
    {
        m_trace = std::make_shared<RecordingLogging>();
        InstallSharedLogger(m_trace);
        QVERIFY(m_logind->RemoveSession());
        // A failed query logs the request line and the failure with its error value, and nothing
        // more.
        QCOMPARE(TthrdConnectionMonitor::QueryConnectionState(), csUnknown);
        QCOMPARE(m_trace->linesOf(QStringLiteral("GetConnectionState")),
                 QStringList({QStringLiteral("Query Session - Handle : 0  Session: -1"),
                              QStringLiteral("Query Session failed: %1").arg(WTSQueryError::NotFound)}));
        QCOMPARE(SharedLoggerUseCount(), 0);
    }

    // Logging never stops the work around it.
    void aFailingLoggerChangesNothing()
    {
        m_trace = std::make_shared<RecordingLogging>();
        // Every call to this logger throws, yet both the direct query and a running monitor must
        // still read csLocked.
        m_trace->throwing = true;
        InstallSharedLogger(m_trace);
        QVERIFY(m_logind->SetLockedHint(true));
        QCOMPARE(TthrdConnectionMonitor::QueryConnectionState(), csLocked);
        TConnentionMonitor monitor;
        WAIT_FOR_STATE(monitor, csLocked);
    }

    void citrixIsNeverConnected()
    {
        // The connect-state function gives the fixed value 9, and the matching connected check is
        // false.
        QCOMPARE(GetCitrixConnectState(), 9);
        QVERIFY(!IsCitrixSessionConnected());
    }
};

QTEST_GUILESS_MAIN(TestConnectionMonitor)
#include "TestConnectionMonitor.moc"
