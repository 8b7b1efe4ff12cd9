/*
 * Checks behaviour when no session bus can be reached: both server lookups throw EOleException
 * with MK_E_UNAVAILABLE_ and a message naming the missing bus; a message thread logs its failed
 * lookup, keeps running and ends when asked; and tallivexctl exits 1 with the same reason.
 */
#include "BadgeScanFixture.h"
#include "unitTMessageThread.h"

#include <QProcess>
#include <QTest>

// Runs with DBUS_SESSION_BUS_ADDRESS naming a bus that does not exist.
class TestWithoutSessionBus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lookupRaisesServerNotRunning()
    {
        // Both lookups must fail in the same way; reaching QFAIL means one returned normally.
        for (const auto &lookup : {&GetActiveMessageServer, &StartMessageServer}) {
            try {
                lookup();
                QFAIL("a message server was found without a bus");
            } catch (const EOleException &error) {
                QCOMPARE(error.ErrorCode(), HResult::MK_E_UNAVAILABLE_);
                QVERIFY2(error.Message().contains(QLatin1String("no session bus")),
                         qPrintable(error.Message()));
            }
        }
    }

    // The thread logs its failed registration, goes on, and ends on request.
    void threadRunsOnAndEndsOnRequest()
    {
        m_store.Write({{"MultiNotify", 1}});
        const auto log = std::make_shared<TRecordingLog>();
        // Counts calls of the callback given to Create; it is captured by value, so it lives as
        // long as the thread holds it.
        auto done = std::make_shared<std::atomic<int>>(0);
        const TMessageThreadHandle thread =
            TMessageThread::Create([done](TSelfOwningThread *) { ++*done; }, nullptr, false, log);
        const QString failure =
            QStringLiteral("CRITICAL GetMessageInst: Failed Getting MessageServer - Exception: ");
        QVERIFY2(WaitUntil([&] {
                     const QStringList lines = log->Lines();
                     return std::any_of(lines.begin(), lines.end(),
                                        [&](const QString &line) { return line.startsWith(failure); });
                 }),
                 "the failed look-up was not logged");
        // The thread goes on after the failed lookup; only Terminate ends it, and the callback
        // must have run exactly once.
        thread.Terminate();
        QVERIFY2(thread.WaitDone(30000), "the thread did not end");
        QCOMPARE(done->load(), 1);
        QVERIFY(log->Contains(
            QStringLiteral("Execute: TMessageThread Unregistering for events - thread is terminating")));
    }

    void ctlSaysTheServerIsNotRunning()
    {
        QProcess ctl;
        ctl.start(
            QStringLiteral(TALLIVEX_BIN_DIR "/tallivexctl"),
            {QStringLiteral("reader"), QStringLiteral("tap"), QStringLiteral("1F"), QStringLiteral("26")});
        QVERIFY(ctl.waitForFinished(30000));
        // Exit 1, a service failure, not 2, which the tool gives for unusable arguments.
        QCOMPARE(ctl.exitCode(), 1);
        QVERIFY(ctl.readAllStandardError().contains("The message server is not running: no session bus"));
    }

private:
    TTestStore m_store;
};

QTEST_GUILESS_MAIN(TestWithoutSessionBus)
#include "TestWithoutSessionBus.moc"
