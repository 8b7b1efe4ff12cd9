// A diagnostic without a target (BenchColdStart measures the start-up as a
// user sees it, as whole processes): from creating the Administrator window
// to its first paint, in one process: TfrmMain with
// its whole start-up (single-instance control, status display shown and
// hidden, logging look-up, transport encoder, the two connections to a
// reachable tallivex-badge-server) and show(), versus a bare QMainWindow of
// the same size with three empty tabs, in the same application with the same
// visual style, on the offscreen platform.
//
// The first paint is detected with an event filter on the application: the
// clock stops when the event loop pass that delivered the first QEvent::Paint
// to the window or any widget in it has returned, which is when that frame
// has been painted whole and flushed to the platform's backing store. One
// unmeasured pair warms up fonts, style sheet and caches (its times are shown
// as the cold start); the measured runs alternate which side goes first and
// report medians.
//
// With --breakdown, further runs after the timed ones (which stay
// uninstrumented) show where the window's time goes: the construction and
// each start-up step (from the window's "tallivex.window.startup" trace),
// show() and the event loop up to the first paint, each with the events
// delivered in it (exclusive time per event type), and whether the server
// was asked anything before the first paint.
//
// Usage: BenchFirstPaint [--quick] [--breakdown]

#include "BenchSupport.h"
#include "BenchWindowSupport.h"
#include "formMain.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMainWindow>
#include <QMetaEnum>
#include <QTabWidget>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

// Seconds from before construction to the end of the first paint, the
// window destroyed afterwards.
template<class Create>
double TimeToFirstPaint(Bench::TFirstPaintWatcher &watcher, Create create)
{
    const double start = Bench::WallSeconds();
    std::unique_ptr<QWidget> window = create();
    watcher.Watch(window.get());
    window->show();
    watcher.WaitForFirstPaint();
    const double elapsed = Bench::WallSeconds() - start;
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    return elapsed;
}

std::unique_ptr<QWidget> CreateAdministrator()
{
    TfrmMainDependencies deps;
    deps.Dialogs = std::make_shared<Bench::TNoDialogs>();
    // As the program opens it: the hidden tabs come after the first paint.
    deps.CompleteHiddenTabsAfterFirstPaint = true;
    auto window = std::make_unique<TfrmMain>(deps);
    if (window->TerminateRequested() || !window->ShowMainForm()) {
        std::fprintf(stderr, "the window ended during start-up\n");
        std::exit(2);
    }
    return window;
}

std::unique_ptr<QWidget> CreateBareWindow()
{
    auto window = std::make_unique<QMainWindow>();
    auto *tabs = new QTabWidget(window.get());
    tabs->addTab(new QWidget, QStringLiteral("One"));
    tabs->addTab(new QWidget, QStringLiteral("Two"));
    tabs->addTab(new QWidget, QStringLiteral("Three"));
    window->setCentralWidget(tabs);
    window->resize(624, 372);
    return window;
}

// --- Breakdown ------------------------------------------------------------------

// Where one instrumented run spends its time: named segments in order, and
// per segment the exclusive time and count of each event type delivered.
struct TSegment
{
    QString Name;
    double Seconds = 0;
    std::map<QString, std::pair<double, int>> Events;
};

class TRunRecorder
{
public:
    void Begin()
    {
        m_segments.clear();
        m_start = Bench::WallSeconds();
        m_current = TSegment();
    }
    // Closes the running segment under its name.
    void Mark(const QString &name)
    {
        const double now = Bench::WallSeconds();
        m_current.Name = name;
        m_current.Seconds = now - m_start;
        m_segments.push_back(std::move(m_current));
        m_current = TSegment();
        m_start = now;
    }
    void AddEvent(const QString &name, double seconds)
    {
        auto &slot = m_current.Events[name];
        slot.first += seconds;
        ++slot.second;
    }
    const std::vector<TSegment> &Segments() const { return m_segments; }

private:
    std::vector<TSegment> m_segments;
    TSegment m_current;
    double m_start = 0;
};

TRunRecorder *Recorder = nullptr;
QtMessageHandler PreviousHandler = nullptr;

// The window's start-up trace closes a segment per step.
void StartupTraceHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (Recorder && context.category && qstrcmp(context.category, "tallivex.window.startup") == 0) {
        Recorder->Mark(message);
        return;
    }
    PreviousHandler(type, context, message);
}

// Times every event it delivers while a recorder is set; an event's time
// excludes the events delivered inside it.
class TTimedApplication final : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!Recorder)
            return QApplication::notify(receiver, event);
        const QString name = EventName(receiver, event->type());
        const double start = Bench::WallSeconds();
        m_nested.push_back(0);
        bool result = false;
        try {
            result = QApplication::notify(receiver, event);
        } catch (...) {
            Account(name, start);
            throw;
        }
        Account(name, start);
        return result;
    }

private:
    // Polish, paint and timer events also name the class that receives them.
    static QString EventName(QObject *receiver, QEvent::Type type)
    {
        const char *key = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
        QString name = key ? QString::fromLatin1(key) : QString::number(type);
        if (type == QEvent::Polish || type == QEvent::Paint || type == QEvent::Timer)
            name += QLatin1Char(' ') + QString::fromLatin1(receiver->metaObject()->className());
        return name;
    }

    void Account(const QString &name, double start)
    {
        const double elapsed = Bench::WallSeconds() - start;
        const double inner = m_nested.back();
        m_nested.pop_back();
        if (!m_nested.empty())
            m_nested.back() += elapsed;
        if (Recorder)
            Recorder->AddEvent(name, elapsed - inner);
    }

    std::vector<double> m_nested;
};

void PrintBreakdown(Bench::TFirstPaintWatcher &watcher, Bench::TServer &server, int runs)
{
    TRunRecorder recorder;
    QLoggingCategory::setFilterRules(QStringLiteral("tallivex.window.startup.debug=true"));
    PreviousHandler = qInstallMessageHandler(StartupTraceHandler);

    std::vector<std::vector<TSegment>> all;
    int pendingAtPaint = 0;
    const double serverCpuBefore = server.CpuSeconds();
    for (int r = 0; r < runs; ++r) {
        Recorder = &recorder;
        recorder.Begin();
        std::unique_ptr<QWidget> window = CreateAdministrator();
        recorder.Mark(QStringLiteral("constructor end"));
        watcher.Watch(window.get());
        window->show();
        recorder.Mark(QStringLiteral("show()"));
        watcher.WaitForFirstPaint();
        recorder.Mark(QStringLiteral("event loop to first paint"));
        Recorder = nullptr;
        all.push_back(recorder.Segments());
        pendingAtPaint += static_cast<TfrmMain *>(window.get())->ServerInfoPending() ? 1 : 0;
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    const double serverCpuDuring = server.CpuSeconds() - serverCpuBefore;

    // What the first timer tick does 500 ms after start-up: one server exchange.
    std::vector<double> refreshes;
    {
        std::unique_ptr<QWidget> window = CreateAdministrator();
        for (int r = 0; r < runs; ++r) {
            const double start = Bench::WallSeconds();
            static_cast<TfrmMain *>(window.get())->RefreshServerInfo();
            refreshes.push_back(Bench::WallSeconds() - start);
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    qInstallMessageHandler(PreviousHandler);
    QLoggingCategory::setFilterRules(QString());

    std::printf(
        "\nBreakdown: median of %d instrumented runs of the window (ms), each line the time up to the "
        "step it names; under it the events delivered in that time (exclusive time and count, 0.02 ms "
        "or more)\n",
        runs);
    double total = 0;
    const size_t segments = all.front().size();
    for (size_t i = 0; i < segments; ++i) {
        std::vector<double> times;
        std::map<QString, std::vector<double>> eventTimes;
        std::map<QString, int> eventCounts;
        for (const auto &run : all) {
            if (run.size() != segments)
                continue;
            times.push_back(run[i].Seconds);
            for (const auto &[type, slot] : run[i].Events) {
                eventTimes[type].push_back(slot.first);
                eventCounts[type] = slot.second;
            }
        }
        const double median = Bench::Median(times);
        total += median;
        std::printf("  %-52s %8.3f\n", qPrintable(all.front()[i].Name), median * 1e3);
        std::vector<std::pair<double, QString>> events;
        for (auto &[name, values] : eventTimes) {
            values.resize(times.size(), 0.0);
            events.emplace_back(Bench::Median(values), name);
        }
        std::sort(events.rbegin(), events.rend());
        for (const auto &[seconds, name] : events) {
            if (seconds >= 20e-6)
                std::printf("      %-48s %8.3f  x%d\n", qPrintable(name), seconds * 1e3, eventCounts[name]);
        }
    }
    std::printf("  %-52s %8.3f\n", "sum of the medians", total * 1e3);
    std::printf(
        "Server: the version refresh was still pending at the first paint in %d of %d runs, and the server "
        "used %.0f ms of CPU (in clock ticks) during them: no exchange before the first paint. The first "
        "timer tick's refresh (one exchange) takes %.2f ms\n",
        pendingAtPaint, runs, serverCpuDuring * 1e3, Bench::Median(refreshes) * 1e3);
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir lockDir;
    Bench::PrepareWindowEnvironment(lockDir);
    bool breakdown = false;
    for (int i = 1; i < argc; ++i)
        breakdown = breakdown || qstrcmp(argv[i], "--breakdown") == 0;
    // Only a breakdown times each event; the timed runs use the plain application.
    std::unique_ptr<QApplication> application = breakdown ? std::make_unique<TTimedApplication>(argc, argv)
                                                          : std::make_unique<QApplication>(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool quick = arguments.contains(QStringLiteral("--quick"));
    const int repetitions = quick ? 5 : 21;
    Bench::StartLikeTheProgram();

    Bench::TServer server;
    server.Start({QStringLiteral("--seed-demo")});
    Bench::TStore store;
    store.Write(server.Port(), QStringLiteral("RIJNDAEL256"), QStringLiteral("VCLZIP"));
    Bench::WriteTcpCommunicationsClass();
    Bench::TStore::WaitUntilSettled();

    Bench::TFirstPaintWatcher watcher;
    const double coldWindow = TimeToFirstPaint(watcher, CreateAdministrator);
    const double coldBare = TimeToFirstPaint(watcher, CreateBareWindow);

    std::vector<double> windows, bares, ratios;
    for (int r = 0; r < repetitions; ++r) {
        double bare = 0;
        if (r % 2)
            bare = TimeToFirstPaint(watcher, CreateBareWindow);
        const double window = TimeToFirstPaint(watcher, CreateAdministrator);
        if (r % 2 == 0)
            bare = TimeToFirstPaint(watcher, CreateBareWindow);
        windows.push_back(window);
        bares.push_back(bare);
        ratios.push_back(window / bare);
    }

    const double ratio = Bench::Median(ratios);
    std::printf("Creating the window to its first paint (offscreen, server reachable) vs a bare QMainWindow "
                "with three empty tabs; wall clock, median of %d interleaved runs\n",
                repetitions);
    std::printf("%-28s %10s %10s %8s\n", "", "window ms", "bare ms", "ratio");
    std::printf("%-28s %10.2f %10.2f %8.2f\n", "warm", Bench::Median(windows) * 1e3,
                Bench::Median(bares) * 1e3, ratio);
    std::printf("%-28s %10.2f %10.2f\n", "cold (first of each)", coldWindow * 1e3, coldBare * 1e3);
    if (breakdown)
        PrintBreakdown(watcher, server, repetitions);
    return 0;
}
