#include "TThread.h"

#include <QTest>
#include <atomic>
#include <memory>
#include <unistd.h>

namespace {

// Sleeps in long slices until told to end; says when it is freed and which
// kernel thread ran it.
class TSleeper : public TThread
{
public:
    static TThreadHandle Create(std::shared_ptr<std::atomic<bool>> freed,
                                std::shared_ptr<std::atomic<pid_t>> ranOn)
    {
        auto *thread = new TSleeper(std::move(freed), std::move(ranOn));
        TThreadHandle handle = thread->Handle();
        thread->Start();
        return handle;
    }
    ~TSleeper() override { *m_freed = true; }

protected:
    void Execute() override
    {
        *m_ranOn = ::gettid();
        while (SleepUnlessTerminated(60000)) {
        }
    }

private:
    TSleeper(std::shared_ptr<std::atomic<bool>> freed, std::shared_ptr<std::atomic<pid_t>> ranOn)
        : m_freed(std::move(freed)), m_ranOn(std::move(ranOn))
    {}
    std::shared_ptr<std::atomic<bool>> m_freed;
    std::shared_ptr<std::atomic<pid_t>> m_ranOn;
};

} // namespace

class TestTThread : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The creator holds only a handle: the thread frees itself when its run
    // ends, a terminate request wakes it from a sleep, and the handle stays
    // safe to use afterwards.
    void selfOwningThreadEndsOnRequestAndFreesItself()
    {
        auto freed = std::make_shared<std::atomic<bool>>(false);
        auto ranOn = std::make_shared<std::atomic<pid_t>>(0);
        const TThreadHandle handle = TSleeper::Create(freed, ranOn);
        QVERIFY(handle.ThreadID() > 0);
        QVERIFY(handle.ThreadID() != ::gettid());
        QTRY_VERIFY2_WITH_TIMEOUT(ranOn->load() != 0, "the thread's run never started", 20000);
        QCOMPARE(ranOn->load(), handle.ThreadID());
        QVERIFY(!handle.Done());

        handle.Terminate();
        QVERIFY2(handle.WaitDone(20000), "a sleeping thread did not end on a terminate request");
        QVERIFY2(freed->load(), "the thread did not free itself");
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

QTEST_GUILESS_MAIN(TestTThread)
#include "TestTThread.moc"
