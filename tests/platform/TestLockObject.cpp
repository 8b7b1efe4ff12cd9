#include "TestThread.h"
#include "unitLockingObject.h"

#include <QSemaphore>
#include <QTest>
#include <functional>
#include <memory>
#include <vector>

namespace {

// A counter guarded the way a derived class would guard its data.
class GuardedCounter : public TLockObject
{
public:
    int value = 0;
};

void RunThreads(int count, const std::function<void()> &work)
{
    std::vector<std::unique_ptr<TTestThread>> threads;
    for (int i = 0; i < count; ++i)
        threads.push_back(std::make_unique<TTestThread>(work));
    for (auto &thread : threads)
        QVERIFY(thread->Wait());
}

} // namespace

class TestLockObject : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lockIsAvailable() { QVERIFY(GuardedCounter().LockAvailable()); }

    // Unguarded increments from four threads lose updates; a writing hold
    // must keep every one of them.
    void writersExclude_data()
    {
        QTest::addColumn<bool>("plainLock");
        QTest::newRow("Lock()") << true;
        QTest::newRow("Lock(ltWrite)") << false;
    }

    void writersExclude()
    {
        QFETCH(bool, plainLock);
        GuardedCounter counter;
        constexpr int PerThread = 20000;
        RunThreads(4, [&] {
            for (int i = 0; i < PerThread; ++i) {
                if (plainLock)
                    counter.Lock();
                else
                    counter.Lock(ltWrite);
                const int seen = counter.value;
                counter.value = seen + 1;
                if (plainLock)
                    counter.UnLock();
                else
                    counter.UnLock(ltWrite);
            }
        });
        QCOMPARE(counter.value, 4 * PerThread);
    }

    void readersShare()
    {
        GuardedCounter counter;
        QSemaphore secondReaderIn;
        counter.Lock(ltRead);
        RunThreads(1, [&] {
            counter.Lock(ltRead);
            secondReaderIn.release();
            counter.UnLock(ltRead);
        });
        QVERIFY(secondReaderIn.tryAcquire());
        counter.UnLock(ltRead);
    }

    // Holds nest within a thread, in any of these orders, without hanging;
    // once all are released another thread can write.
    void holdsNest_data()
    {
        QTest::addColumn<QList<int>>("holds");
        QTest::newRow("write, write") << QList<int>{ltWrite, ltWrite};
        QTest::newRow("write, read") << QList<int>{ltWrite, ltRead};
        QTest::newRow("read, read") << QList<int>{ltRead, ltRead};
        QTest::newRow("read, write") << QList<int>{ltRead, ltWrite};
        QTest::newRow("read, write, read") << QList<int>{ltRead, ltWrite, ltRead};
    }

    void holdsNest()
    {
        QFETCH(QList<int>, holds);
        GuardedCounter counter;
        for (int hold : holds)
            counter.Lock(static_cast<TLockType>(hold));
        for (auto it = holds.crbegin(); it != holds.crend(); ++it)
            counter.UnLock(static_cast<TLockType>(*it));
        RunThreads(1, [&] {
            counter.Lock();
            ++counter.value;
            counter.UnLock();
        });
        QCOMPARE(counter.value, 1);
    }

    // A waiting writer goes first once the reader leaves; a thread that
    // already reads may read again meanwhile rather than wait on the writer.
    void readerReentersWhileWriterWaits()
    {
        GuardedCounter counter;
        QSemaphore writerDone;
        counter.Lock(ltRead);
        TTestThread writer([&] {
            counter.Lock();
            counter.value = 42;
            counter.UnLock();
            writerDone.release();
        });
        counter.Lock(ltRead);
        counter.UnLock(ltRead);
        counter.UnLock(ltRead);
        writerDone.acquire();
        QVERIFY(writer.Wait());
        QCOMPARE(counter.value, 42);
    }

    void unlockWithoutHoldIsHarmless()
    {
        GuardedCounter counter;
        counter.UnLock(ltRead);
        counter.UnLock(ltWrite);
        counter.Lock();
        counter.UnLock();
    }
};

QTEST_GUILESS_MAIN(TestLockObject)
#include "TestLockObject.moc"
