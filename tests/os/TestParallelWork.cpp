/*
 * Drives RunInParallel, which calls a callback for each index below a count, and
 * UsefulThreadCount. The callbacks run on several threads at once, so every counter they share
 * here is an atomic. Results are checked only after RunInParallel has returned.
 */
#include "ParallelWork.h"

#include <QTest>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

// Work split across threads: every index runs exactly once, the caller's
// thread takes part, and a failure reaches the caller once all is done.
class TestParallelWork : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyIndexRunsOnce_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
        // 33 exceeds the at most eight threads UsefulThreadCount gives, so threads must take more
        // than one index each.
        QTest::newRow("more than cores") << 33;
    }

    void everyIndexRunsOnce()
    {
        QFETCH(int, count);
        std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
        std::thread::id first;
        RunInParallel(size_t(count), [&](std::size_t index) {
            ++runs[index];
            if (index == 0)
                first = std::this_thread::get_id();
        });
        for (const std::atomic<int> &run : runs)
            QCOMPARE(run.load(), 1);
        // With a count of zero no callback runs, so first keeps its default value and is not
        // compared.
        if (count > 0)
            QCOMPARE(first, std::this_thread::get_id());
    }

    void lowestFailureIsRaisedAfterAllRan_data()
    {
        QTest::addColumn<QList<int>>("failing");
        QTest::addColumn<int>("raised");
        QTest::newRow("on the caller's thread") << QList<int>{0} << 0;
        QTest::newRow("on another thread") << QList<int>{3} << 3;
        // The exception of the lowest failing index wins, not the one thrown first in time. With
        // 5, 2 and 6 failing, "2" is raised.
        QTest::newRow("several") << QList<int>{5, 2, 6} << 2;
    }

    void lowestFailureIsRaisedAfterAllRan()
    {
        QFETCH(QList<int>, failing);
        QFETCH(int, raised);
        constexpr int Count = 8;
        std::atomic<int> finished{0};
        try {
            RunInParallel(Count, [&](std::size_t index) {
                ++finished;
                if (failing.contains(int(index)))
                    throw std::runtime_error(std::to_string(index));
            });
            QFAIL("no failure raised");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QString::fromLatin1(error.what()), QString::number(raised));
        }
        // All eight callbacks ran although some threw, so a failure does not stop the remaining
        // indices.
        QCOMPARE(finished.load(), Count);
    }

    void threadCountIsSensible()
    {
        QVERIFY(UsefulThreadCount() >= 1);
        QVERIFY(UsefulThreadCount() <= 8);
    }
};

QTEST_GUILESS_MAIN(TestParallelWork)
#include "TestParallelWork.moc"
