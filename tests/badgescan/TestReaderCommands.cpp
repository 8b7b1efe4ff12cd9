/*
 * Drives the tallivexctl command-line tool as a child process against a message server started
 * once for the test case, and checks what its reader and messages commands do. Ctl runs one call
 * and gathers its exit code and both output streams while this thread keeps processing events.
 * TBadgeTapThread creates a kiosk message thread inside this process whose scan, attach and detach
 * callbacks append to lists under a mutex, so a test can poll for the effect of a command. Each
 * test waits until its receiver is registered before it sends anything. The badInput table pairs
 * unusable calls with an exit code and a stderr fragment.
 */
#include "BadgeScanFixture.h"
#include "unitTKioskMessageThread.h"

#include <QProcess>
#include <QTest>

namespace {

// Result of one tallivexctl call; exitCode stays -1 when the tool never finished, so a comparison
// against 0, 1 or 2 then fails instead of passing by chance.
struct TCtlResult
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the tool from the build's binary directory and polls it through WaitUntil, waiting 10 ms
// per round, rather than blocking in one long wait.
TCtlResult Ctl(const QStringList &arguments)
{
    QProcess ctl;
    ctl.start(QStringLiteral(TALLIVEX_BIN_DIR "/tallivexctl"), arguments);
    TCtlResult result;
    // The test thread keeps its events running: a sink exported here may be
    // called while tallivexctl runs.
    if (!WaitUntil([&] { return ctl.state() == QProcess::NotRunning || ctl.waitForFinished(10); }))
        return result;
    // Output is read only once the process has ended, and both streams are decoded as UTF-8.
    result.exitCode = ctl.exitCode();
    result.out = QString::fromUtf8(ctl.readAllStandardOutput());
    result.err = QString::fromUtf8(ctl.readAllStandardError());
    return result;
}

// A badge-tap thread of this process, as the window runs it.
struct TBadgeTapThread
{
    // Guards scans and states: the callbacks append to them while test code reads copies through
    // Scans and States.
    std::mutex lock;
    // One entry per scan, as "<bits in decimal> <card in upper-case hex>"; a tap of card 1f with
    // 26 bits is recorded as "26 1F".
    QStringList scans;
    QStringList states;
    TMessageThreadHandle handle;

    TBadgeTapThread()
    {
        // The callbacks capture this, so the object must outlive the thread; the destructor
        // enforces that by ending the thread before the members go away.
        handle = TKioskMessageThread::Create(
            {},
            [this](int32_t bits, uint64_t card) {
                std::lock_guard<std::mutex> guard(lock);
                scans << QStringLiteral("%1 %2").arg(bits).arg(QString::number(card, 16).toUpper());
            },
            [this](TObject *) {
                std::lock_guard<std::mutex> guard(lock);
                states << QStringLiteral("attached");
            },
            [this](TObject *) {
                std::lock_guard<std::mutex> guard(lock);
                states << QStringLiteral("detached");
            },
            false, true);
    }
    // Terminate, then wait up to 30 s; qFatal stops the whole run rather than let callbacks run on
    // a destroyed object.
    ~TBadgeTapThread()
    {
        handle.Terminate();
        if (!handle.WaitDone(30000))
            qFatal("the badge-tap thread did not end");
    }
    QStringList Scans()
    {
        std::lock_guard<std::mutex> guard(lock);
        return scans;
    }
    QStringList States()
    {
        std::lock_guard<std::mutex> guard(lock);
        return states;
    }
    // True only once the thread has an instance id and ReaderInstances lists that id.
    bool Registered() const
    {
        const QString id = handle.InstanceID();
        return !id.isEmpty() && ReaderInstances().contains(id);
    }
};

} // namespace

class TestReaderCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before every test: the store setting is written, then the server starts; a failed
    // start reports the server's Error text.
    void initTestCase()
    {
        m_store.Write({{"MultiNotify", 1}});
        QVERIFY2(m_server.Start(), qPrintable(m_server.Error));
    }
    void cleanupTestCase() { QVERIFY(m_server.Stop()); }

    // A tap queued from the command line reaches the badge-tap thread's
    // scan callback, for every instance or for the one named.
    void tapReachesTheBadgeTapThread()
    {
        // Registration comes first, because a tap with no registered instance fails (see the "no
        // instance registered" row).
        TBadgeTapThread thread;
        QVERIFY2(WaitUntil([&] { return thread.Registered(); }), "the badge-tap thread did not register");
        // The card is given in lower case and the bits in decimal; the confirmation shows the card
        // upper-cased as "1F|26" and one receiving instance.
        const TCtlResult tap = Ctl(
            {QStringLiteral("reader"), QStringLiteral("tap"), QStringLiteral("1f"), QStringLiteral("26")});
        QCOMPARE(tap.exitCode, 0);
        QCOMPARE(tap.out.trimmed(), QStringLiteral("Queued SCAN_USER 1F|26 for 1 instance."));
        QVERIFY2(WaitUntil([&] { return !thread.Scans().isEmpty(); }),
                 "the tap did not reach the scan callback");
        QCOMPARE(thread.Scans(), QStringList{QStringLiteral("26 1F")});

        // Attach names this instance with --instance and detach names none, so both ways of
        // addressing are covered; the states must arrive in that order.
        const QString instance = thread.handle.InstanceID();
        QCOMPARE(
            Ctl({QStringLiteral("reader"), QStringLiteral("attach"), QStringLiteral("--instance"), instance})
                .exitCode,
            0);
        QVERIFY2(WaitUntil([&] { return !thread.States().isEmpty(); }), "attach did not reach the thread");
        QCOMPARE(Ctl({QStringLiteral("reader"), QStringLiteral("detach")}).exitCode, 0);
        QVERIFY2(WaitUntil([&] { return thread.States().size() == 2; }), "detach did not reach the thread");
        QCOMPARE(thread.States(), QStringList({QStringLiteral("attached"), QStringLiteral("detached")}));

        // With this thread as the only reader instance, the listing is exactly its id, and a
        // pending count of 0 shows that the tap, attach and detach were all taken off its queue.
        const TCtlResult list =
            Ctl({QStringLiteral("messages"), QStringLiteral("list"), QStringLiteral("reader")});
        QCOMPARE(list.exitCode, 0);
        QCOMPARE(list.out.trimmed(), instance);
        const TCtlResult pending =
            Ctl({QStringLiteral("messages"), QStringLiteral("pending"), QStringLiteral("reader"), instance});
        QCOMPARE(pending.exitCode, 0);
        QCOMPARE(pending.out.trimmed(), QStringLiteral("0"));
    }

    // `reader watch` hosts a message-server thread whose subscriber is its
    // own sink on the bus: the whole subscriber path, one line per event.
    void watchPrintsEveryEvent()
    {
        // Separate channels keep stderr out of the stdout that saw parses.
        QProcess watch;
        watch.setProcessChannelMode(QProcess::SeparateChannels);
        watch.start(QStringLiteral(TALLIVEX_BIN_DIR "/tallivexctl"),
                    {QStringLiteral("reader"), QStringLiteral("watch")});
        QString out;
        // Appends whatever stdout has arrived to out on each poll and matches whole lines, so a
        // longer line that merely contains the text does not count.
        auto saw = [&](const QString &line) {
            return WaitUntil([&] {
                out += QString::fromUtf8(watch.readAllStandardOutput());
                return out.split(QLatin1Char('\n')).contains(line);
            });
        };
        // This line comes right after subscribing, before any command: the watcher reports the
        // reader's current state.
        QVERIFY2(saw(QStringLiteral("reader detached")),
                 qPrintable(QStringLiteral("no reader state on subscribing: ") + out));
        // The watcher must be the only registered instance before the tap, so the tap without
        // --instance reaches it.
        QVERIFY2(WaitUntil([] { return ReaderInstances().size() == 1; }), "the watcher did not register");
        QCOMPARE(
            Ctl({QStringLiteral("reader"), QStringLiteral("tap"), QStringLiteral("2A"), QStringLiteral("8")})
                .exitCode,
            0);
        // The tap "2A" "8" is printed as card 2A with 8 bits.
        QVERIFY2(saw(QStringLiteral("scan card 2A bits 8")), qPrintable(out));
        QCOMPARE(Ctl({QStringLiteral("reader"), QStringLiteral("attach")}).exitCode, 0);
        QVERIFY2(saw(QStringLiteral("reader attached")), qPrintable(out));

        // terminate sends SIGTERM; a normal exit with code 0 and an empty instance list show that
        // the watcher unregisters on the way out.
        watch.terminate();
        QVERIFY2(watch.waitForFinished(30000), "reader watch did not end on SIGTERM");
        QCOMPARE(watch.exitStatus(), QProcess::NormalExit);
        QCOMPARE(watch.exitCode(), 0);
        QVERIFY2(ReaderInstances().isEmpty(), "the watcher left its instance registered");
    }

    // Exit code 2 marks arguments the tool cannot use, 1 marks valid calls that no registered
    // instance can take. "10000000000000000" has 17 hex digits, one more than 64 bits can hold.
    void badInput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("card not hexadecimal") << QStringList{"reader", "tap", "XYZ", "26"} << 2
                                              << QStringLiteral("not a valid hexadecimal card number");
        QTest::newRow("card beyond 64 bits") << QStringList{"reader", "tap", "10000000000000000", "26"} << 2
                                             << QStringLiteral("does not fit in 64 bits");
        QTest::newRow("bits missing")
            << QStringList{"reader", "tap", "1F"} << 2 << QStringLiteral("tap takes CARD and BITS");
        QTest::newRow("bits not a number")
            << QStringList{"reader", "tap", "1F", "x"} << 2 << QStringLiteral("not a valid bit count");
        QTest::newRow("unknown action")
            << QStringList{"reader", "frob"} << 2 << QStringLiteral("unknown action 'frob'");
        QTest::newRow("no instance registered")
            << QStringList{"reader", "tap", "1F", "26"} << 1 << QStringLiteral("no instance is registered");
        QTest::newRow("unknown instance") << QStringList{"reader", "attach", "--instance", "nobody"} << 1
                                          << QStringLiteral("No instance nobody is registered");
        QTest::newRow("messages without channel")
            << QStringList{"messages", "list"} << 2 << QStringLiteral("expects 'list CHANNEL'");
    }
    // Each failure is reported on stderr only; stdout must stay empty.
    void badInput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const TCtlResult result = Ctl(arguments);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
        QVERIFY(result.out.isEmpty());
    }

private:
    TTestStore m_store;
    TMessagedProcess m_server;
};

QTEST_GUILESS_MAIN(TestReaderCommands)
#include "TestReaderCommands.moc"
