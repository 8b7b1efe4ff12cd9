/*
 * Qt Test cases that drive TMessageThread and TKioskMessageThread against a message server process
 * started once for the whole run, by queueing messages on the reader channel and checking what
 * recording sinks, logs and host callbacks received. Each test writes settings to a test store,
 * builds a subscriber list of marshaled sinks and creates a thread held by TThreadUnderTest, so
 * that leaving the test, even through a failed check, terminates the thread and waits for it. It
 * then polls with WaitUntil until the thread registers before queueing messages. Many tests queue
 * a known second scan after the one under test, so that its arrival proves the first was handled.
 * cleanup unregisters every reader instance between tests, and some tests swap in a counting
 * server or a settable clock through TBadgeScanServices.
 */
#include "BadgeScanFixture.h"
#include "unitMarshalingIntermediary.h"
#include "unitTKioskMessageThread.h"
#include "unitTMessageThread.h"
#include "unitThreadedStringList.h"

#include <QTest>
#include <atomic>
#include <unistd.h>

namespace {

// A thread under test, asked to end (and waited for) when the test leaves.
struct TThreadUnderTest
{
    // Assigned right after construction; the destructor acts on whatever thread it holds by then.
    TMessageThreadHandle handle;
    // Held through a shared pointer so the counter stays alive for as long as any callback made by
    // OnDone is held, even one that outlives this object.
    std::shared_ptr<std::atomic<int>> doneCalls = std::make_shared<std::atomic<int>>(0);

    // Returns a completion callback that counts its calls in the shared counter, capturing the
    // pointer by value rather than this.
    TSelfOwningThread::TNotifyEvent OnDone() const
    {
        return [calls = doneCalls](TSelfOwningThread *) { ++*calls; };
    }
    // Each test declares its subscriber list before this object, so the thread, which was given a
    // pointer to that list, is ended before the list is destroyed. qFatal aborts the whole run if
    // the thread does not end within 30000 ms, rather than letting later tests run beside it.
    ~TThreadUnderTest()
    {
        handle.Terminate();
        if (!handle.WaitDone(30000))
            qFatal("a message-server thread did not end within 30 s of its terminate request");
    }
    // True only once the thread has an instance ID and the server lists that ID on the reader
    // channel; an empty ID always counts as not registered.
    bool Registered() const
    {
        const QString id = handle.InstanceID();
        return !id.isEmpty() && ReaderInstances().contains(id);
    }
};

// Messages still queued for the instance; tests wait for zero to know the thread fetched
// everything sent so far.
int Pending(const QString &instance)
{
    return GetActiveMessageServer()->PendingCount(ProxReaderChannel, instance);
}

// A subscriber list holding in-process sinks under the given IDs.
void Subscribe(TThreadedStringList &list, const QString &id,
               const std::shared_ptr<ITallivexReaderEvents> &sink)
{
    // The list is read by the running thread, so the add happens under the write lock; release()
    // hands the marshaled object from its unique_ptr to the list.
    list.WriteLock();
    list.AddObject(id, MarshalReaderEvents(sink).release());
    list.WriteUnLock();
}

// What a thread logs with its class name, as TRecordingLog records it.
QString Line(const QString &method, const QString &text)
{
    // For example, Line("Execute", "x") gives "Execute: TMessageThread x".
    return method + QStringLiteral(": TMessageThread ") + text;
}

// The scans a host callback got, from any thread.
class TScanLog
{
public:
    // The lambda captures this, so the TScanLog must outlive the thread that calls it. A call with
    // bits 26 and card 0x1F appends "26 1F", the card in upper-case hexadecimal.
    TScanned Callback()
    {
        return [this](int32_t bits, uint64_t card) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_scans << QStringLiteral("%1 %2").arg(bits).arg(QString::number(card, 16).toUpper());
        };
    }
    // Returns a copy taken under the lock, so the caller can inspect it while the thread keeps
    // appending.
    QStringList Scans() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_scans;
    }

private:
    // Mutable so the const Scans can still lock it.
    mutable std::mutex m_lock;
    QStringList m_scans;
};

} // namespace

// QTest calls each private slot in turn, feeding a slot one row at a time from the _data slot of
// the same name; the server process and settings store below are shared by all of them.
class TestMessageThread : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Starts the message server once before the first test; on failure its Error text becomes the
    // failure message.
    void initTestCase() { QVERIFY2(m_server.Start(), qPrintable(m_server.Error)); }
    void cleanupTestCase() { QVERIFY(m_server.Stop()); }
    // Runs after every test function and every data row, including names that singleNotifyTakeOver
    // registered directly on the server.
    void cleanup()
    {
        // Each test starts with no instance on the reader channel.
        const auto server = GetActiveMessageServer();
        for (const QString &instance : ReaderInstances())
            server->UnregisterInstance(ProxReaderChannel, instance);
    }

    // Each row gives the scan's parameter text, the events the sink must get before the marker
    // scan, and log lines that must appear.
    void scanParameters_data()
    {
        QTest::addColumn<QString>("params");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("logged");
        const QString check = QStringLiteral("CheckForCardID");
        // The comma ends the bit-count field, so "extra" is dropped and the log shows the parsed
        // text as 1F|26.
        QTest::newRow("further fields ignored")
            << QStringLiteral("1F|26,extra") << QStringList{QStringLiteral("scan 26 1F")}
            << QStringList{Line(check, QStringLiteral("Data parsed from params: 1F|26")),
                           Line(check, QStringLiteral("card: 1F  bitcount: 26"))};
        // A third bar-separated field is ignored; card 1F and bit count 26 are still logged.
        QTest::newRow("further bars ignored")
            << QStringLiteral("1F|26|x") << QStringList{QStringLiteral("scan 26 1F")}
            << QStringList{Line(check, QStringLiteral("card: 1F  bitcount: 26"))};
        // Quotes keep the bar inside one field, and the blank before "tail" ends that field, so
        // only 1F|26 is parsed.
        QTest::newRow("quoted field, blank ends a field")
            << QStringLiteral("\"1F|26\" tail") << QStringList{QStringLiteral("scan 26 1F")}
            << QStringList{Line(check, QStringLiteral("Data parsed from params: 1F|26"))};
        // Sixteen hex digits of F are the largest 64-bit card and must reach the sink in full.
        QTest::newRow("largest card")
            << QStringLiteral("FFFFFFFFFFFFFFFF|26")
            << QStringList{QStringLiteral("scan 26 FFFFFFFFFFFFFFFF")} << QStringList();
        // Without a bar there is no bit count, so no event is expected, only the parsed text in
        // the log.
        QTest::newRow("no bar") << QStringLiteral("1F") << QStringList()
                                << QStringList{Line(check, QStringLiteral("Data parsed from params: 1F"))};
        // A null parameter string gives two log lines and no event.
        QTest::newRow("empty") << QString() << QStringList()
                               << QStringList{Line(check, QStringLiteral("No data parsed")),
                                              Line(check, QStringLiteral("Card data is empty."))};
        // Bad input is expected to raise inside Execute, be logged as CRITICAL and still let the
        // marker scan through.
        QTest::newRow("not hexadecimal")
            << QStringLiteral("XYZ|26") << QStringList()
            << QStringList{QStringLiteral(
                   "CRITICAL Execute: Execute Exception: 'XYZ' is not a valid hexadecimal card number")};
        // Seventeen hex digits, one more than 64 bits can hold.
        QTest::newRow("beyond 64 bits")
            << QStringLiteral("10000000000000000|26") << QStringList()
            << QStringList{QStringLiteral("CRITICAL Execute: Execute Exception: The card number "
                                          "'10000000000000000' does not fit in 64 bits")};
        QTest::newRow("bit count not a number")
            << QStringLiteral("1F|x") << QStringList()
            << QStringList{
                   QStringLiteral("CRITICAL Execute: Execute Exception: 'x' is not a valid bit count")};
    }
    // One message per signal; a bad one is consumed and the next goes on.
    void scanParameters()
    {
        QFETCH(QString, params);
        QFETCH(QStringList, events);
        QFETCH(QStringList, logged);
        // ConnectOnSubscribe is off so the sink hears only what the queued messages cause, which
        // keeps the exact list comparison below valid.
        m_store.Write({{"MultiNotify", 1}, {"ConnectOnSubscribe", 0}});
        const auto sink = std::make_shared<TRecordingSink>();
        const auto log = std::make_shared<TRecordingLog>();
        TThreadedStringList subscribers(QStringLiteral("scanParameters"));
        Subscribe(subscribers, QStringLiteral("one"), sink);
        TThreadUnderTest thread;
        // The false argument leaves the scanning switch unchecked;
        // discardWhileStandardScanningIsOff passes true.
        thread.handle = TMessageThread::Create(thread.OnDone(), &subscribers, false, log);
        QVERIFY2(WaitUntil([&] { return thread.Registered(); }), "the thread did not register");
        const QString instance = thread.handle.InstanceID();

        // Waiting for the queue to empty before sending the marker makes the two messages arrive
        // on separate signals, as the comment above the test requires.
        QueueReaderMessage(instance, ScanUserKind, params);
        QVERIFY2(WaitUntil([&] { return Pending(instance) == 0; }), "the message was not fetched");
        QueueReaderMessage(instance, ScanUserKind, QStringLiteral("2A|8"));
        // The marker scan 2A|8: once it reaches the sink, the message under test has been dealt
        // with.
        QVERIFY2(WaitUntil([&] { return sink->Events().contains(QStringLiteral("scan 8 2A")); }),
                 "the scan after the one under test was not notified");
        // For a row with no events, the sink must hold the marker alone.
        QCOMPARE(sink->Events(), events + QStringList{QStringLiteral("scan 8 2A")});
        for (const QString &line : logged)
            QVERIFY2(log->Contains(line), qPrintable(QStringLiteral("not logged: ") + line));
        // Every row, bad ones included, must log its raw parameters; for the null row this is the
        // prefix alone.
        QVERIFY2(
            log->Contains(Line(QStringLiteral("CheckForCardID"), QStringLiteral("HaveCard data: ") + params)),
            "the scan's parameters were not logged");
    }

    // The same parameters are sent under each spelling of a kind, so only the kind decides the
    // event.
    void kindsInAnyCase_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("scan_user") << QStringLiteral("scan_user")
                                   << QStringList{QStringLiteral("scan 26 1F")};
        QTest::newRow("Scan_User") << QStringLiteral("Scan_User")
                                   << QStringList{QStringLiteral("scan 26 1F")};
        QTest::newRow("Connected") << QStringLiteral("Connected") << QStringList{QStringLiteral("connected")};
        QTest::newRow("disConnected")
            << QStringLiteral("disConnected") << QStringList{QStringLiteral("disconnected")};
        // An unknown kind is still fetched, since the queue must empty, but gives no event.
        QTest::newRow("unknown kind dropped") << QStringLiteral("BOGUS") << QStringList();
    }
    void kindsInAnyCase()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, events);
        m_store.Write({{"MultiNotify", 1}, {"ConnectOnSubscribe", 0}});
        const auto sink = std::make_shared<TRecordingSink>();
        TThreadedStringList subscribers(QStringLiteral("kindsInAnyCase"));
        Subscribe(subscribers, QStringLiteral("one"), sink);
        TThreadUnderTest thread;
        thread.handle = TMessageThread::Create(thread.OnDone(), &subscribers, false, nullptr);
        QVERIFY2(WaitUntil([&] { return thread.Registered(); }), "the thread did not register");
        const QString instance = thread.handle.InstanceID();

        // The kind under test goes out with fixed scan parameters; for Connected and disConnected
        // the expected events carry no card.
        QueueReaderMessage(instance, kind, QStringLiteral("1F|26"));
        QVERIFY2(WaitUntil([&] { return Pending(instance) == 0; }), "the message was not fetched");
        QueueReaderMessage(instance, ScanUserKind, QStringLiteral("2A|8"));
        QVERIFY2(WaitUntil([&] { return sink->Events().contains(QStringLiteral("scan 8 2A")); }),
                 "the scan after the one under test was not notified");
        QCOMPARE(sink->Events(), events + QStringList{QStringLiteral("scan 8 2A")});
    }

    // Messages queued together raise one signal; each is still delivered,
    // one per cycle, without waiting for another signal.
    void messagesQueuedTogetherAreAllDelivered()
    {
        // Unlike scanParameters, nothing waits between sends, so all three sit in the queue under
        // one signal.
        m_store.Write({{"MultiNotify", 1}, {"ConnectOnSubscribe", 0}});
        const auto sink = std::make_shared<TRecordingSink>();
        TThreadedStringList subscribers(QStringLiteral("together"));
        Subscribe(subscribers, QStringLiteral("one"), sink);
        TThreadUnderTest thread;
        thread.handle = TMessageThread::Create(thread.OnDone(), &subscribers, false, nullptr);
        QVERIFY2(WaitUntil([&] { return thread.Registered(); }), "the thread did not register");
        const QString instance = thread.handle.InstanceID();
        const auto server = GetActiveMessageServer();
        // Queued straight on the server, back to back, with no wait for fetches in between.
        for (const char *params : {"1|26", "2|26", "3|26"})
            server->QueueMessage(ProxReaderChannel, instance, ScanUserKind, QLatin1String(params), 0, 60);
        // On failure the message lists what did arrive.
        QVERIFY2(WaitUntil([&] { return sink->Events().size() == 3; }),
                 qPrintable(QStringLiteral("delivered: ") + sink->Events().join(QLatin1Char(','))));
        // Queue order must be kept: 1, then 2, then 3.
        QCOMPARE(sink->Events(), QStringList({QStringLiteral("scan 26 1"), QStringLiteral("scan 26 2"),
                                              QStringLiteral("scan 26 3")}));
    }

    // With the switch checked and off, a signal empties the whole queue.
    void discardWhileStandardScanningIsOff()
    {
        // Scanning is turned off in the store before the thread starts.
        m_store.Write({{"MultiNotify", 1}, {"ConnectOnSubscribe", 0}, {"StandardBadgeScanningEnabled", 0}});
        const auto sink = std::make_shared<TRecordingSink>();
        const auto log = std::make_shared<TRecordingLog>();
        TThreadedStringList subscribers(QStringLiteral("discard"));
        Subscribe(subscribers, QStringLiteral("one"), sink);
        TThreadUnderTest thread;
        // True asks the thread to check the scanning switch.
        thread.handle = TMessageThread::Create(thread.OnDone(), &subscribers, true, log);
        QVERIFY2(WaitUntil([&] { return thread.Registered(); }), "the thread did not register");
        const QString instance = thread.handle.InstanceID();

        for (int i = 0; i < 3; ++i)
            QueueReaderMessage(instance, ScanUserKind, QStringLiteral("1F|26"));
        // All three must leave the queue; the final comparison shows none reached the sink.
        QVERIFY2(WaitUntil([&] { return Pending(instance) == 0; }), "the queue was not emptied");
        QVERIFY(log->Contains(
            Line(QStringLiteral("Execute"), QStringLiteral("*** BADGES DISABLED *** Discard Messages"))));

        // The switch is turned on while the thread runs, with no restart.
        m_store.Write({{"MultiNotify", 1}, {"ConnectOnSubscribe", 0}, {"StandardBadgeScanningEnabled", 1}});
        QueueReaderMessage(instance, ScanUserKind, QStringLiteral("2A|8"));
        QVERIFY2(WaitUntil([&] { return !sink->Events().isEmpty(); }), "the switch turned on passed no scan");
        // Exactly one event: the three earlier scans were discarded, not held back.
        QCOMPARE(sink->Events(), QStringList{QStringLiteral("scan 8 2A")});
    }

    // Each row lists names registered before the thread starts and the expected prefix of the name
    // it takes, which is followed by its thread ID; an empty prefix means nothing is taken.
    void singleNotifyTakeOver_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("prefix");
        // With thread ID 4711, "Other.exe::12.34" becomes "Other.4711": the text after the first
        // full stop is replaced.
        QTest::newRow("program with extension")
            << QStringList{QStringLiteral("Other.exe::12.34")} << QStringLiteral("Other.");
        // A name without a full stop gains one before the ID.
        QTest::newRow("name without full stop")
            << QStringList{QStringLiteral("Other")} << QStringLiteral("Other.");
        // Only the first listed name is used, cut after its first full stop: "First::1." plus the
        // ID.
        QTest::newRow("first of two")
            << QStringList{QStringLiteral("First::1.2"), QStringLiteral("Second::3.4")}
            << QStringLiteral("First::1.");
        QTest::newRow("no instance") << QStringList() << QString();
    }
    // Single notify takes over the first listed name (with this thread's ID
    // after its first full stop), and the server sets the event this thread
    // watches; with no one listed it registers nothing and fetches nothing.
    void singleNotifyTakeOver()
    {
        QFETCH(QStringList, listed);
        QFETCH(QString, prefix);
        m_store.Write({{"ConnectOnSubscribe", 0}});
        const auto server = GetActiveMessageServer();
        // Registered on the real server so the thread finds them when it lists instances.
        for (const QString &name : listed)
            server->RegisterInstance(ProxReaderChannel, name, QString());
        // The thread talks to this counting server, which counts calls by name; the test expects
        // the names it registers to show up on the real server too.
        const auto counting = std::make_shared<TCountingMessageServer>();
        TBadgeScanServices services;
        services.GetActiveMessageServer = [counting] { return counting; };
        const auto sink = std::make_shared<TRecordingSink>();
        TThreadedStringList subscribers(QStringLiteral("singleNotify"));
        Subscribe(subscribers, QStringLiteral("one"), sink);
        TThreadUnderTest thread;
        thread.handle = TMessageThread::Create(thread.OnDone(), &subscribers, false, nullptr, services);

        // With nothing listed, the thread is expected to list instances at least once, keep an
        // empty ID and never register.
        if (prefix.isEmpty()) {
            QVERIFY2(WaitUntil([&] {
                         return counting->Calls(QStringLiteral("ListInstances")) >= 1 &&
                                thread.handle.InstanceID().isEmpty();
                     }),
                     "the thread did not give up its name for an empty list");
            QCOMPARE(counting->Calls(QStringLiteral("RegisterInstance")), 0);
            QVERIFY(ReaderInstances().isEmpty());
            return;
        }
        // The thread ID is known once Create returns, so the full expected name can be built
        // before it appears.
        const QString expected = prefix + QString::number(thread.handle.ThreadID());
        QVERIFY2(WaitUntil([&] { return ReaderInstances().contains(expected); }),
                 qPrintable(QStringLiteral("%1 was not registered: %2")
                                .arg(expected, ReaderInstances().join(QLatin1Char(',')))));
        QCOMPARE(thread.handle.InstanceID(), expected);
        // A scan sent to the taken-over name must wake this thread and reach the sink.
        QueueReaderMessage(expected, ScanUserKind, QStringLiteral("1F|26"));
        QVERIFY2(WaitUntil([&] { return !sink->Events().isEmpty(); }),
                 "a scan for the name taken over never woke the thread");
        QCOMPARE(sink->Events(), QStringList{QStringLiteral("scan 26 1F")});
    }

    // Registration comes every 10 s by the clock, and at once when the clock
    // goes back.
    void registrationFollowsTheClock()
    {
        m_store.Write({{"MultiNotify", 1}});
        const auto counting = std::make_shared<TCountingMessageServer>();
        const auto log = std::make_shared<TRecordingLog>();
        // The time and the mutex that guards it, shared between the test and the clock the thread
        // reads.
        auto clock = std::make_shared<std::pair<std::mutex, QDateTime>>();
        clock->second = QDateTime::currentDateTimeUtc();
        const QDateTime start = clock->second;
        auto setClock = [clock](const QDateTime &value) {
            std::lock_guard<std::mutex> lock(clock->first);
            clock->second = value;
        };
        TBadgeScanServices services;
        services.GetActiveMessageServer = [counting] { return counting; };
        // The thread reads time only through this, so the test decides what "now" is.
        services.CurrentUtc = [clock] {
            std::lock_guard<std::mutex> lock(clock->first);
            return clock->second;
        };
        TThreadUnderTest thread;
        // No subscriber list is given, so each cycle logs the "No marshaled events" line that the
        // test counts as one cycle.
        thread.handle = TMessageThread::Create(thread.OnDone(), nullptr, false, log, services);
        auto registrations = [&] { return counting->Calls(QStringLiteral("RegisterInstance")); };
        // Every cycle logs this line: three more of them are three cycles.
        const QString cycleLine =
            Line(QStringLiteral("Execute"),
                 QStringLiteral("No marshaled events available for connect on subscribe notify"));
        // Counts the cycle line now, then waits for three more, proving at least three loop
        // passes.
        auto threeCycles = [&] {
            const int seen = log->Count(cycleLine);
            return WaitUntil([&] { return log->Count(cycleLine) >= seen + 3; });
        };
        QVERIFY2(WaitUntil([&] { return registrations() == 1; }), "the first cycle did not register");

        // With the clock frozen, three cycles must not register again.
        QVERIFY2(threeCycles(), "the loop stopped");
        QCOMPARE(registrations(), 1);
        // Moving the clock back an hour must register at once, without waiting 10 s.
        setClock(start.addSecs(-3600));
        QVERIFY2(WaitUntil([&] { return registrations() == 2; }), "a clock set back gave no registration");
        // From that new base B, B plus 9 s is still short of 10 s, so three cycles must pass
        // without a registration.
        setClock(start.addSecs(-3600 + 9));
        QVERIFY2(threeCycles(), "the loop stopped");
        QCOMPARE(registrations(), 2);
        // At B plus 10 s a third registration is due.
        setClock(start.addSecs(-3600 + 10));
        QVERIFY2(WaitUntil([&] { return registrations() == 3; }), "10 s on the clock gave no registration");
    }

    // A server that goes away and comes back is registered with again
    // within about 10 s, and taps flow again.
    void reRegistersAfterTheServerRestarts()
    {
        m_store.Write({{"MultiNotify", 1}, {"ConnectOnSubscribe", 0}});
        const auto sink = std::make_shared<TRecordingSink>();
        TThreadedStringList subscribers(QStringLiteral("restart"));
        Subscribe(subscribers, QStringLiteral("one"), sink);
        TThreadUnderTest thread;
        thread.handle = TMessageThread::Create(thread.OnDone(), &subscribers, false, nullptr);
        QVERIFY2(WaitUntil([&] { return thread.Registered(); }), "the thread did not register");
        // Stop and Start on the same object give the thread a fresh server whose instance list
        // does not hold its name.
        QVERIFY(m_server.Stop());
        QVERIFY2(m_server.Start(), qPrintable(m_server.Error));
        // Waits up to 30000 ms, longer than the default, since re-registration is expected only
        // within about 10 s.
        QVERIFY2(WaitUntil([&] { return thread.Registered(); }, 30000),
                 "no registration with the new server within 30 s");
        QueueReaderMessage(thread.handle.InstanceID(), ScanUserKind, QStringLiteral("1F|26"));
        QVERIFY2(WaitUntil([&] { return !sink->Events().isEmpty(); }), "no scan through the new server");
    }

    // The stored ReaderConnected value picks which state new subscribers are told: 0 gives
    // disconnected, 1 connected.
    void newSubscribersAreToldTheReaderState_data()
    {
        QTest::addColumn<int>("readerConnected");
        QTest::addColumn<QString>("state");
        QTest::newRow("reader detached") << 0 << QStringLiteral("disconnected");
        QTest::newRow("reader attached") << 1 << QStringLiteral("connected");
    }
    // Growing from two to three tells only the third; shrinking, or changing
    // without growing, tells no one.
    void newSubscribersAreToldTheReaderState()
    {
        QFETCH(int, readerConnected);
        QFETCH(QString, state);
        // ConnectOnSubscribe is on here, unlike in the other tests.
        m_store.Write({{"MultiNotify", 1}, {"ConnectOnSubscribe", 1}, {"ReaderConnected", readerConnected}});
        // Four sinks; C is added once the thread runs, and D only after A and B are removed.
        std::map<QString, std::shared_ptr<TRecordingSink>> sinks;
        for (const char *id : {"A", "B", "C", "D"})
            sinks[QLatin1String(id)] = std::make_shared<TRecordingSink>();
        const auto log = std::make_shared<TRecordingLog>();
        TThreadedStringList subscribers(QStringLiteral("subscribers"));
        Subscribe(subscribers, QStringLiteral("A"), sinks[QStringLiteral("A")]);
        Subscribe(subscribers, QStringLiteral("B"), sinks[QStringLiteral("B")]);
        TThreadUnderTest thread;
        // No wait for registration: the first two sinks being told the state is the signal that
        // the thread is running.
        thread.handle = TMessageThread::Create(thread.OnDone(), &subscribers, false, log);
        const QStringList told{state};
        QVERIFY2(WaitUntil([&] {
                     return sinks[QStringLiteral("A")]->Events() == told &&
                            sinks[QStringLiteral("B")]->Events() == told;
                 }),
                 "the first two subscribers were not told the reader state");

        // Logged by a cycle that sends nothing new; three more of them show the thread had time to
        // act.
        const QString quietLine = Line(QStringLiteral("Execute"), QStringLiteral("No new events marshaled"));
        auto threeQuietCycles = [&] {
            const int seen = log->Count(quietLine);
            return WaitUntil([&] { return log->Count(quietLine) >= seen + 3; });
        };
        // The list grows from two to three, so only C should be told.
        Subscribe(subscribers, QStringLiteral("C"), sinks[QStringLiteral("C")]);
        QVERIFY2(WaitUntil([&] { return sinks[QStringLiteral("C")]->Events() == told; }),
                 "the third subscriber was not told");
        QVERIFY(threeQuietCycles());

        // Shrinking from three to two must tell no one.
        subscribers.WriteLock();
        subscribers.Delete(subscribers.IndexOf(QStringLiteral("B")));
        subscribers.WriteUnLock();
        QVERIFY(threeQuietCycles());
        subscribers.WriteLock();
        // A is removed and D added with no wait between, so the list changes members without net
        // growth; D is expected to hear nothing.
        subscribers.Delete(subscribers.IndexOf(QStringLiteral("A")));
        subscribers.WriteUnLock();
        Subscribe(subscribers, QStringLiteral("D"), sinks[QStringLiteral("D")]);
        QVERIFY(threeQuietCycles());

        // Each of the first three sinks holds the state exactly once, so nobody was told twice.
        QCOMPARE(sinks[QStringLiteral("A")]->Events(), told);
        QCOMPARE(sinks[QStringLiteral("B")]->Events(), told);
        QCOMPARE(sinks[QStringLiteral("C")]->Events(), told);
        QCOMPARE(sinks[QStringLiteral("D")]->Events(), QStringList());
    }

    // A sink that raises, an entry without an intermediary and a sink that
    // has left the bus are logged; the subscribers after them are called.
    void failingSubscribersDoNotStopTheOthers()
    {
        m_store.Write({{"MultiNotify", 1}, {"ConnectOnSubscribe", 0}});
        // True makes this sink raise on a scan, as the expected log line shows; it still records
        // the event first.
        const auto raising = std::make_shared<TRecordingSink>(true);
        const auto last = std::make_shared<TRecordingSink>();
        const auto log = std::make_shared<TRecordingLog>();
        TThreadedStringList subscribers(QStringLiteral("failing"));
        Subscribe(subscribers, QStringLiteral("raising"), raising);
        subscribers.WriteLock();
        // An entry with no object at index 1, which is what "index: 1 of 4" names among raising,
        // this entry, gone and last.
        subscribers.Add(QStringLiteral("without intermediary"));
        {
            // The export lives only within this block, so its intermediary, held by the list,
            // points at a sink that has left the bus by the time the thread calls it.
            TReaderEventsExport gone(std::make_shared<TRecordingSink>());
            subscribers.AddObject(QStringLiteral("gone"), gone.Intermediary().release());
        }
        subscribers.WriteUnLock();
        Subscribe(subscribers, QStringLiteral("last"), last);
        TThreadUnderTest thread;
        thread.handle = TMessageThread::Create(thread.OnDone(), &subscribers, false, log);
        QVERIFY2(WaitUntil([&] { return thread.Registered(); }), "the thread did not register");

        QueueReaderMessage(thread.handle.InstanceID(), ScanUserKind, QStringLiteral("1F|26"));
        QVERIFY2(WaitUntil([&] { return !last->Events().isEmpty(); }), "the last subscriber was not called");
        QCOMPARE(raising->Events(), QStringList{QStringLiteral("scan 26 1F")});
        QCOMPARE(last->Events(), QStringList{QStringLiteral("scan 26 1F")});
        QVERIFY(log->Contains(
            QStringLiteral("CRITICAL NotifyCardScanned: Exception: The sink refuses scan 26 1F")));
        QVERIFY(log->Contains(Line(QStringLiteral("NotifyCardScanned"),
                                   QStringLiteral("No notification object retrieved for index: 1 of 4"))));
        const QStringList lines = log->Lines();
        // Matched by prefix only, as the rest of that message is not fixed here.
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [](const QString &line) {
                                 return line.startsWith(QLatin1String(
                                     "CRITICAL NotifyCardScanned: Exception: OnTallivexRead failed"));
                             }),
                 "the sink that left the bus was not logged");
        // The last scan is recorded even though sinks failed.
        int32_t bits = 0;
        uint64_t card = 0;
        thread.handle.GetLastCardScanned(bits, card);
        QCOMPARE(bits, 26);
        QCOMPARE(card, 0x1Fu);
    }

    // Per the row names, application mode 1 is kiosk mode and 4 is not; called says whether the
    // scan callback must fire.
    void badgeTapThreadSwitches_data()
    {
        QTest::addColumn<bool>("overrideKioskModeOnly");
        QTest::addColumn<int>("applicationMode");
        QTest::addColumn<bool>("checkStandardScanning");
        QTest::addColumn<int>("standardScanning");
        QTest::addColumn<bool>("called");
        // Without the override, a non-kiosk mode silences the host even with scanning on.
        QTest::newRow("kiosk mode only, not kiosk") << false << 4 << false << 1 << false;
        QTest::newRow("kiosk mode only, kiosk") << false << 1 << false << 1 << true;
        // The override with the switch unchecked calls the host even with scanning off.
        QTest::newRow("override") << true << 4 << false << 0 << true;
        QTest::newRow("checked and on") << true << 4 << true << 1 << true;
        // Checked and off: the scan is fetched but the host is not told.
        QTest::newRow("checked and off") << true << 4 << true << 0 << false;
    }
    // The scan is fetched either way; the switches decide whether the host
    // hears of it.
    void badgeTapThreadSwitches()
    {
        QFETCH(bool, overrideKioskModeOnly);
        QFETCH(int, applicationMode);
        QFETCH(bool, checkStandardScanning);
        QFETCH(int, standardScanning);
        QFETCH(bool, called);
        // The application mode goes to the store as a separate argument.
        m_store.Write({{"MultiNotify", 1}, {"StandardBadgeScanningEnabled", standardScanning}},
                      applicationMode);
        // Declared outside the block so it outlives the thread, whose callback captures it.
        TScanLog scans;
        {
            TThreadUnderTest thread;
            thread.handle = TKioskMessageThread::Create(thread.OnDone(), scans.Callback(), {}, {},
                                                        checkStandardScanning, overrideKioskModeOnly);
            QVERIFY2(WaitUntil([&] { return thread.Registered(); }), "the thread did not register");
            QueueReaderMessage(thread.handle.InstanceID(), ScanUserKind, QStringLiteral("1F|26"));
            // The scan must leave the queue whatever the switches say.
            QVERIFY2(WaitUntil([&] { return Pending(thread.handle.InstanceID()) == 0; }),
                     "the scan was not fetched");
            // The block's end terminates and waits for the thread, so any late callback happens
            // before the comparison below; the "not called" rows cannot pass by timing.
            if (called)
                QVERIFY2(WaitUntil([&] { return !scans.Scans().isEmpty(); }),
                         "the scan callback was not called");
        }
        QCOMPARE(scans.Scans(), called ? QStringList{QStringLiteral("26 1F")} : QStringList());
    }

    // Attach and detach reach the host with a null sender; an empty scan
    // callback drops scans quietly; OnDone runs once, on the thread.
    void badgeTapThreadCallbacks()
    {
        // No TThreadUnderTest here, because the test supplies its own OnDone and checks when it
        // runs.
        m_store.Write({{"MultiNotify", 1}});
        std::mutex lock;
        QStringList calls;
        // Each callback captures the mutex and list by reference and records its name with whether
        // a sender came.
        auto record = [&](const QString &what) {
            return [&, what](TObject *sender) {
                std::lock_guard<std::mutex> guard(lock);
                calls << what + (sender ? QStringLiteral(" with sender") : QStringLiteral(" without sender"));
            };
        };
        // Holds the kernel thread ID on which OnDone ran with a non-null sender, or 0 if it never
        // did.
        auto doneOn = std::make_shared<std::atomic<pid_t>>(0);
        auto doneCalls = std::make_shared<std::atomic<int>>(0);
        TMessageThreadHandle handle = TKioskMessageThread::Create(
            [doneOn, doneCalls](TSelfOwningThread *sender) {
                if (sender)
                    *doneOn = ::gettid();
                ++*doneCalls;
            },
            TScanned(), record(QStringLiteral("attached")), record(QStringLiteral("detached")), false, true);
        auto snapshot = [&] {
            std::lock_guard<std::mutex> guard(lock);
            return calls;
        };
        QVERIFY2(WaitUntil([&] {
                     return !handle.InstanceID().isEmpty() && ReaderInstances().contains(handle.InstanceID());
                 }),
                 "the thread did not register");
        const QString instance = handle.InstanceID();
        QueueReaderMessage(instance, ScanUserKind, QStringLiteral("1F|26"));
        // The dropped scan must still leave the queue; the attach and detach below show the thread
        // kept running.
        QVERIFY2(WaitUntil([&] { return Pending(instance) == 0; }), "the scan was not fetched");
        QueueReaderMessage(instance, ConnectedKind, QString());
        QVERIFY2(WaitUntil([&] { return snapshot().size() == 1; }), "no attach callback");
        QueueReaderMessage(instance, DisconnectedKind, QString());
        QVERIFY2(WaitUntil([&] { return snapshot().size() == 2; }), "no detach callback");
        // Both must arrive in order and with a null sender.
        QCOMPARE(snapshot(), QStringList({QStringLiteral("attached without sender"),
                                          QStringLiteral("detached without sender")}));

        // Read before Terminate so it can be matched against where OnDone ran.
        const pid_t threadId = handle.ThreadID();
        handle.Terminate();
        QVERIFY2(handle.WaitDone(30000), "the thread did not end");
        // OnDone exactly once, and its thread ID equals the thread's own, so it ran there with a
        // sender.
        QCOMPARE(doneCalls->load(), 1);
        QCOMPARE(doneOn->load(), threadId);
    }

private:
    // Settings store that each test rewrites with the values it needs.
    TTestStore m_store;
    // The message server process, started once and restarted by reRegistersAfterTheServerRestarts.
    TMessagedProcess m_server;
};

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_GUILESS_MAIN(TestMessageThread)
#include "TestMessageThread.moc"
