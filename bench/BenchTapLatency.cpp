// Tap latency: from QueueMessage of a scan to the badge-tap thread's scan
// callback, over 200 taps spread over the thread's cycle. The thread polls
// every 500 ms, which bounds the latency at about 500 ms; target: the 95th
// percentile within 600 ms. The queue call's own round trip is shown beside
// it: the rest is the wait for the thread's next cycle.

#include "BenchDBusSupport.h"
#include "BenchSupport.h"
#include "unitMessageServer.h"
#include "unitTKioskMessageThread.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>

namespace {

constexpr double TargetP95Ms = 600;
// Also serves as the upper end of the random wait before each tap, so taps land anywhere in one
// polling cycle, and as the divisor of the reported percentile-to-bound ratio.
constexpr double PollingBoundMs = 500;

// Shared by the scan callback, which runs on the badge-tap thread, and the main loop: the callback
// stores the card and its arrival time under the lock and wakes waiters, and the main loop waits
// until the card it just queued appears.
struct TTapClock
{
    std::mutex lock;
    std::condition_variable arrived;
    uint64_t lastCard = 0;
    double lastArrival = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    BenchBus::EnsurePrivateBus(argc, argv);
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const bool check = app.arguments().contains(QStringLiteral("--check"));
    const int taps = quick ? 50 : 200;

    QTemporaryDir store;
    QFile hive(store.filePath(QStringLiteral("machine.reg")));
    // A registry-format hive that turns MultiNotify on, written before the folder variable is set
    // and before the thread is created so that the thread reads it; a failed write ends with
    // status 2.
    if (!hive.open(QIODevice::WriteOnly) ||
        hive.write("Windows Registry Editor Version "
                   "5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient]\n"
                   "\"MultiNotify\"=dword:00000001\n") <= 0)
        return 2;
    hive.close();
    qputenv("TALLIVEX_CONFIG_DIR", store.path().toLocal8Bit());

    BenchBus::TMessaged messaged;
    TTapClock clock;
    const TMessageThreadHandle thread = TKioskMessageThread::Create(
        {},
        [&clock](int32_t, uint64_t card) {
            // The time is read before taking the lock, so waiting for the lock does not add to the
            // measured latency.
            const double now = Bench::WallSeconds();
            {
                std::lock_guard<std::mutex> lock(clock.lock);
                clock.lastCard = card;
                clock.lastArrival = now;
            }
            clock.arrived.notify_all();
        },
        {}, {}, false, true);
    const auto server = GetActiveMessageServer();
    // Waits up to 2000 × 10 ms, about 20 s, for the thread's instance to appear on the reader
    // channel.
    for (int i = 0; i < 2000 && !server->ListInstances(ProxReaderChannel).contains(thread.InstanceID()); ++i)
        QThread::msleep(10);
    const QString instance = thread.InstanceID();
    if (instance.isEmpty() || !server->ListInstances(ProxReaderChannel).contains(instance)) {
        std::fprintf(stderr, "the badge-tap thread did not register\n");
        return 2;
    }

    // A fixed seed gives every run the same sequence of delays.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> spread(0, static_cast<int>(PollingBoundMs));
    std::vector<double> latencies;
    std::vector<double> queueCalls;
    int lost = 0;
    for (int tap = 1; tap <= taps; ++tap) {
        // Taps come at any point of the thread's cycle.
        QThread::msleep(static_cast<unsigned long>(spread(random)));
        // Each tap has its own card number, so the wait below cannot be satisfied by the previous
        // tap; tap 1 sends "100001|26".
        const uint64_t card = 0x100000 + static_cast<uint64_t>(tap);
        // The clock starts before QueueMessage, so each latency includes the queue call's own
        // round trip.
        const double start = Bench::WallSeconds();
        server->QueueMessage(ProxReaderChannel, instance, ScanUserKind,
                             QString::number(card, 16).toUpper() + QStringLiteral("|26"), tap,
                             MessageLifetimeSeconds);
        queueCalls.push_back((Bench::WallSeconds() - start) * 1000);
        std::unique_lock<std::mutex> lock(clock.lock);
        // The predicate also guards against spurious wake-ups; a tap that does not arrive within 5
        // s counts as lost and adds no latency sample.
        if (!clock.arrived.wait_for(lock, std::chrono::seconds(5), [&] { return clock.lastCard == card; })) {
            ++lost;
            continue;
        }
        latencies.push_back((clock.lastArrival - start) * 1000);
    }
    thread.Terminate();
    thread.WaitDone(10000);

    const double median = BenchBus::Percentile(latencies, 0.5);
    const double p95 = BenchBus::Percentile(latencies, 0.95);
    const double worst = BenchBus::Percentile(latencies, 1.0);
    std::printf("BenchTapLatency: %d taps from QueueMessage to the scan callback (%d lost)\n", taps, lost);
    std::printf("  median %6.1f ms   95th percentile %6.1f ms   worst %6.1f ms\n", median, p95, worst);
    std::printf("  the queue call itself: median %.2f ms; the polling bound: %.0f ms (95th percentile / "
                "bound %.2f)\n",
                BenchBus::Percentile(queueCalls, 0.5), PollingBoundMs, p95 / PollingBoundMs);
    // A single lost tap misses the target even when the percentile is within bound.
    const bool met = lost == 0 && p95 <= TargetP95Ms;
    std::printf("  target: 95th percentile <= %.0f ms: %s\n", TargetP95Ms, met ? "met" : "MISSED");
    // A miss only changes the exit status when --check is given.
    return check && !met ? 1 : 0;
}
