// From creating the Administrator window to its first paint: TfrmMain with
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
// Usage: BenchFirstPaint [--quick] [--check]

#include "BenchSupport.h"
#include "BenchWindowSupport.h"
#include "formMain.h"

#include <QApplication>
#include <QMainWindow>
#include <QTabWidget>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr double TargetRatio = 1.5;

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

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir lockDir;
    Bench::PrepareWindowEnvironment(lockDir);
    QApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool quick = arguments.contains(QStringLiteral("--quick"));
    const bool check = arguments.contains(QStringLiteral("--check"));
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
    std::printf("%-28s %10.2f %10.2f %8.2f%s\n", "warm", Bench::Median(windows) * 1e3,
                Bench::Median(bares) * 1e3, ratio,
                ratio <= TargetRatio ? "  (target <= 1.5 met)" : "  (target <= 1.5 MISSED)");
    std::printf("%-28s %10.2f %10.2f\n", "cold (first of each)", coldWindow * 1e3, coldBare * 1e3);
    return check && ratio > TargetRatio ? 1 : 0;
}
