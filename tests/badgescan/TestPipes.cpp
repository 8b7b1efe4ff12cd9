/*
 * Tests TPipeServer, which watches a named event, under "Global\" plus its name when global, on a
 * worker and calls its OnPipeMessage callback each time the event is found set, then resets the
 * event. Tests set events through TNamedEvent and poll atomics the callback updates, since the
 * callback does not run on the test thread. Two tests hand the watcher an event factory: one that
 * throws so the worker ends, and one returning TGateEvent, whose Wait blocks until the test opens
 * the gate, to time destruction. The last test puts a shared-memory object with garbage under the
 * event's object name.
 */
#include "NamedEvent.h"
#include "NamedEventLayout.h"
#include "unitPipes.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace {

QString UniqueName(const char *what)
{
    // The process id and a per-process counter give each test its own name, so no test sees an
    // event set by another test or another run.
    static int counter = 0;
    return QStringLiteral("tallivex-pipes-%1-%2-%3")
        .arg(QString::fromLatin1(what))
        .arg(::getpid())
        .arg(++counter);
}

// An event whose wait does not return until the test opens its gate: the
// worker waiting on it is stuck, whatever it is asked.
class TGateEvent : public IWaitableEvent
{
public:
    // Held by both the test and the event, so the test can still open the gate and read `closed`
    // after the watcher is destroyed.
    struct TGate
    {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
        std::atomic<bool> waiting{false}; // the worker is in the wait
        std::atomic<bool> closed{false};  // the worker let go of the event
    };

    explicit TGateEvent(std::shared_ptr<TGate> gate) : m_gate(std::move(gate)) {}
    // Set when the worker, once released, drops its event.
    ~TGateEvent() override { m_gate->closed = true; }

    void Set() override {}
    void Reset() override {}
    bool IsSet() override { return false; }
    // The timeout is ignored, so the worker stays here until the gate opens; `waiting` is set
    // first so the test knows the worker is inside.
    WaitResult Wait(int) override
    {
        m_gate->waiting = true;
        std::unique_lock<std::mutex> lock(m_gate->lock);
        // The predicate reads `open` under the lock and guards against spurious wakeups.
        m_gate->opened.wait(lock, [this] { return m_gate->open; });
        return WaitResult::Signaled;
    }

private:
    std::shared_ptr<TGate> m_gate;
};

} // namespace

class TestPipes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The watcher of "abc" in the global namespace watches "Global\abc";
    // leaving that namespace moves it to "abc" from the next cycle.
    void globalNameAndItsChange()
    {
        const QString name = UniqueName("global");
        std::atomic<int> calls{0};
        TPipeServer watcher(name, true);
        watcher.SetOnPipeMessage([&](TObject *sender) {
            // Only callbacks whose sender is this watcher are counted.
            if (sender == &watcher)
                ++calls;
        });
        QCOMPARE(watcher.PipeName(), QStringLiteral("Global\\") + name);
        QVERIFY(watcher.GlobalPipe());

        const auto global = TNamedEvent::OpenOrCreate(QStringLiteral("Global\\") + name);
        global->Set();
        QTRY_VERIFY2_WITH_TIMEOUT(calls == 1, "setting the global event gave no callback", 20000);
        // The reset comes after the callback, so it is polled separately.
        QTRY_VERIFY2_WITH_TIMEOUT(!global->IsSet(), "the watcher did not reset the event", 20000);

        // Takes effect from the next cycle: after it, only the event without the "Global\" prefix
        // is watched.
        watcher.SetGlobalPipe(false);
        QCOMPARE(watcher.PipeName(), name);
        QVERIFY(!watcher.GlobalPipe());
        const auto local = TNamedEvent::OpenOrCreate(name);
        local->Set();
        QTRY_VERIFY2_WITH_TIMEOUT(calls == 2, "setting the event under the new name gave no callback", 20000);
        global->Set();
        local->Set();
        // The third call comes from the local set; the global set must neither call back nor be
        // reset, as checked next.
        QTRY_VERIFY2_WITH_TIMEOUT(calls == 3, "the renamed watcher missed its event", 20000);
        QVERIFY2(global->IsSet(), "the watcher still reset the event of its old name");
    }

    // Manual reset: sets that come before the callback make one callback.
    void twoSetsBeforeTheCallbackGiveOne()
    {
        const QString name = UniqueName("twice");
        const auto event = TNamedEvent::OpenOrCreate(QStringLiteral("Global\\") + name);
        // Both sets happen before the watcher exists; the event stays set after the first, so the
        // second adds nothing.
        event->Set();
        event->Set();
        std::atomic<int> calls{0};
        TPipeServer watcher(name, true, [&](TObject *) { ++calls; });
        QTRY_VERIFY2_WITH_TIMEOUT(calls >= 1, "the set event gave no callback", 20000);
        // Waiting for the reset keeps the next Set from landing before the reset and being wiped
        // out.
        watcher.WaitForReset();
        QVERIFY(!event->IsSet());
        event->Set();
        QTRY_VERIFY2_WITH_TIMEOUT(calls >= 2, "a later set gave no callback", 20000);
        // Exactly two: the double set made a single callback.
        QCOMPARE(calls.load(), 2);
    }

    // A callback that raises is written to the debugger output and the
    // watching goes on; the event is reset all the same.
    void raisingCallbackDoesNotStopTheWatch()
    {
        const QString name = UniqueName("raising");
        const auto event = TNamedEvent::OpenOrCreate(QStringLiteral("Global\\") + name);
        std::atomic<int> calls{0};
        TPipeServer watcher(name, true);
        watcher.SetOnPipeMessage([&](TObject *) {
            ++calls;
            throw Exception(QStringLiteral("host failure"));
        });
        event->Set();
        QTRY_VERIFY2_WITH_TIMEOUT(calls == 1, "no callback", 20000);
        // The event is reset even though the callback threw.
        QTRY_VERIFY2_WITH_TIMEOUT(!event->IsSet(), "a raising callback left the event set", 20000);
        event->Set();
        QTRY_VERIFY2_WITH_TIMEOUT(calls == 2, "the watch stopped after a raising callback", 20000);
    }

    void destroyingAfterADeadWorkerReturnsAtOnce()
    {
        std::atomic<int> opened{0};
        auto watcher =
            std::make_unique<TPipeServer>(UniqueName("dead"), true, TNotifyEvent(),
                                          [&](const QString &) -> std::unique_ptr<IWaitableEvent> {
                                              ++opened;
                                              // Setup failure on the first attempt ends the
                                              // worker; it does not try again, and the watcher is
                                              // left with an empty pipe name.
                                              throw EEventSetupFailure(QStringLiteral("cannot be set up"));
                                          });
        QTRY_VERIFY2_WITH_TIMEOUT(!watcher->HasWorker(), "the worker did not end on a setup failure", 20000);
        QCOMPARE(opened.load(), 1);
        QVERIFY(watcher->PipeName().isEmpty());
        QElapsedTimer timer;
        timer.start();
        watcher.reset();
        // With no worker left, destruction must not wait at all; 1 s is the allowance.
        QVERIFY2(timer.elapsed() < 1000, "destroying a watcher without a worker waited");
    }

    // The watcher gives a stuck worker 2.5 s; the worker, when it comes
    // back, never calls into the watcher that is gone.
    void destroyingAfterAStuckWorkerWaitsBoundedAndIsNeverCalledBack()
    {
        auto gate = std::make_shared<TGateEvent::TGate>();
        std::atomic<int> calls{0};
        auto watcher =
            std::make_unique<TPipeServer>(UniqueName("stuck"), true, TNotifyEvent(),
                                          [gate](const QString &) -> std::unique_ptr<IWaitableEvent> {
                                              return std::make_unique<TGateEvent>(gate);
                                          });
        watcher->SetOnPipeMessage([&](TObject *) { ++calls; });
        QTRY_VERIFY2_WITH_TIMEOUT(gate->waiting.load(), "the worker never began to wait", 20000);
        QElapsedTimer timer;
        timer.start();
        watcher.reset();
        const qint64 waited = timer.elapsed();
        // The lower bound allows 100 ms of slack below the 2.5 s the watcher gives a stuck worker;
        // the upper bound shows it does not wait for the worker indefinitely.
        QVERIFY2(waited >= 2400, qPrintable(QStringLiteral("gave up after %1 ms").arg(waited)));
        QVERIFY2(waited < 15000, qPrintable(QStringLiteral("waited %1 ms for a stuck worker").arg(waited)));

        {
            std::lock_guard<std::mutex> lock(gate->lock);
            // Set under the lock so the waiting predicate sees it after notify_all.
            gate->open = true;
        }
        gate->opened.notify_all();
        QTRY_VERIFY2_WITH_TIMEOUT(gate->closed.load(), "the released worker did not end", 20000);
        // The worker returned from Wait as signaled, yet the callback of the destroyed watcher
        // never ran.
        QCOMPARE(calls.load(), 0);
    }

    // A foreign object under the watched name is refused, the worker idles,
    // and once the object is gone it watches the real event.
    void foreignObjectIsRefusedUntilItIsGone()
    {
        const QString name = UniqueName("foreign");
        const QByteArray object = NamedEventObjectName(QStringLiteral("Global\\") + name);
        // O_EXCL makes the test fail instead of reusing an object already there; the seven garbage
        // bytes are not a valid event.
        const int fd = ::shm_open(object.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "garbage", 7), 7);
        ::close(fd);

        std::atomic<int> calls{0};
        TPipeServer watcher(name, true);
        watcher.SetOnPipeMessage([&](TObject *) { ++calls; });
        // The foreign object is refused, but the worker stays alive.
        QVERIFY(watcher.HasWorker());
        ::shm_unlink(object.constData());
        // With the foreign object unlinked, this creates a real event under the same name for the
        // idling worker to take up.
        const auto event = TNamedEvent::OpenOrCreate(QStringLiteral("Global\\") + name);
        event->Set();
        QTRY_VERIFY2_WITH_TIMEOUT(calls >= 1,
                                  "the worker never took up the event after the foreign object went", 20000);
    }
};

QTEST_GUILESS_MAIN(TestPipes)
#include "TestPipes.moc"
