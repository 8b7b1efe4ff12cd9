#include "unitSelfOwningThread.h"

#include <QTest>
#include <atomic>
#include <memory>
#include <unistd.h>

namespace {

// Pauses in long slices until told to end; says when it is freed, which
// kernel thread ran it and how often OnDone came.
class TSleeper : public TSelfOwningThread
{
public:
    struct TTrace
    {
        std::atomic<bool> freed{false};
        std::atomic<pid_t> ranOn{0};
        std::atomic<int> doneCalls{0};
    };

    static TThreadHandle Create(const std::shared_ptr<TTrace> &trace)
    {
        auto *thread = new TSleeper(trace);
        TThreadHandle handle = thread->Handle();
        thread->Start();
        return handle;
    }
    ~TSleeper() override { m_trace->freed = true; }

protected:
    void Execute() override
    {
        m_trace->ranOn = ::gettid();
        while (!Terminated())
            Pause(60000);
    }

private:
    explicit TSleeper(const std::shared_ptr<TTrace> &trace)
        : TSelfOwningThread([trace](TSelfOwningThread *sender) {
              if (sender && !trace->freed)
                  ++trace->doneCalls;
          }),
          m_trace(trace)
    {}
    std::shared_ptr<TTrace> m_trace;
};

} // namespace

class TestSelfOwningThread : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The creator may hold only a handle: a terminate request wakes the
    // thread from its pause, OnDone comes once before the thread frees
    // itself, and the handle stays safe to use afterwards.
    void handleEndsTheThreadAndOutlivesIt()
    {
        const auto trace = std::make_shared<TSleeper::TTrace>();
        const TThreadHandle handle = TSleeper::Create(trace);
        QVERIFY(handle.ThreadID() > 0);
        QVERIFY(handle.ThreadID() != ::gettid());
        QTRY_VERIFY2_WITH_TIMEOUT(trace->ranOn.load() != 0, "the thread's run never started", 20000);
        QCOMPARE(trace->ranOn.load(), handle.ThreadID());
        QVERIFY(!handle.Done());

        handle.Terminate();
        QVERIFY2(handle.WaitDone(20000), "a pausing thread did not end on a terminate request");
        QVERIFY2(trace->freed.load(), "the thread did not free itself");
        QCOMPARE(trace->doneCalls.load(), 1);
        handle.Terminate();
        QVERIFY(handle.WaitDone(0));
    }

    void emptyHandleIsHarmless()
    {
        const TThreadHandle handle;
        handle.Terminate();
        QVERIFY(handle.Done());
        QCOMPARE(handle.ThreadID(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSelfOwningThread)
#include "TestSelfOwningThread.moc"
