// Cold start as a user sees it: from launching tallivex-admin to its
// window's first painted frame, against launching a bare Qt Widgets program
// with a main window and three tabs to its first painted frame; both as
// whole processes (loading, start-up, first paint), interleaved, medians.
// tallivex-admin starts as the demo runs it: a configuration store naming a
// reachable tallivex-badge-server, the logging file absent. Each program says
// "first paint" on stderr (tallivex-admin with "tallivex.admin.debug" on),
// and the clock stops when the line arrives. On the offscreen platform
// unless QT_QPA_PLATFORM names another. BenchFirstPaint --breakdown shows
// where the window's own time goes.
//
// A second baseline, without a target: the same bare program in the
// program's style sheet (Qt's own -stylesheet option), which the window
// must carry. The ratio against it leaves out what the style costs.
//
// Usage: BenchColdStart [--quick] [--check]

#include "BenchSupport.h"
#include "RegistryStore.h"
#include "unitClientConfiguration.h"
#include "unitVisualStyle.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

namespace {

constexpr double TargetRatio = 1.2;
constexpr int StartLimitMs = 60000;

// Milliseconds from starting the program to its "first paint" line; exits
// the benchmark when it does not come.
double TimeToFirstPaint(const QString &program, const QProcessEnvironment &environment,
                        const QStringList &arguments = {})
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setReadChannel(QProcess::StandardError);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    QDeadlineTimer deadline(StartLimitMs);
    for (;;) {
        while (process.canReadLine()) {
            if (process.readLine().trimmed().endsWith("first paint")) {
                const double ms = double(clock.nsecsElapsed()) / 1e6;
                process.kill();
                process.waitForFinished(StartLimitMs);
                return ms;
            }
        }
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning) {
            std::fprintf(stderr, "%s did not report its first paint: %s\n", qPrintable(program),
                         process.readAll().constData());
            std::exit(2);
        }
        process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool quick = arguments.contains(QStringLiteral("--quick"));
    const bool check = arguments.contains(QStringLiteral("--check"));
    const int repetitions = quick ? 7 : 21;
    const QString bin = QCoreApplication::applicationDirPath();
    const QString admin = bin + QStringLiteral("/../tallivex-admin");
    const QString bare = bin + QStringLiteral("/ColdStartBareWindow");

    Bench::InitCodecs();
    Bench::TStore store;
    Bench::TServer server;
    server.Start({QStringLiteral("--seed-demo")});
    store.Write(server.Port(), QStringLiteral("RIJNDAEL256"), QStringLiteral("VCLZIP"));
    {
        TRegistryStore client(RegistryRoot::LocalMachine);
        if (!client.OpenKey(ClientConfigurationKeys::Client, true)) {
            std::fprintf(stderr, "cannot write the configuration store %s\n", qPrintable(client.HivePath()));
            return 2;
        }
        client.WriteString(QStringLiteral("CommunicationsClass"), QStringLiteral("TCPSERVER"));
    }
    Bench::TStore::WaitUntilSettled();

    QTemporaryDir runtime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tallivex.admin.debug=true"));
    environment.insert(QStringLiteral("TALLIVEX_LOCK_DIR"), runtime.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());

    // The program's style sheet for the second baseline, as a file.
    QTemporaryDir sheetDir;
    const QString sheetPath = sheetDir.filePath(QStringLiteral("style.qss"));
    {
        QFile sheet(sheetPath);
        if (!sheet.open(QIODevice::WriteOnly) ||
            sheet.write(VisualStyleSheet(DefaultVisualStyleName).toUtf8()) <= 0) {
            std::fprintf(stderr, "cannot write the style sheet %s\n", qPrintable(sheetPath));
            return 2;
        }
    }
    const QStringList inStyle{QStringLiteral("-stylesheet"), sheetPath};

    // One of each first: the programs and their libraries into the page cache.
    TimeToFirstPaint(admin, environment);
    TimeToFirstPaint(bare, environment);
    TimeToFirstPaint(bare, environment, inStyle);

    std::vector<double> admins, bares, styledBares, ratios, styledRatios;
    for (int r = 0; r < repetitions; ++r) {
        // Each program goes first, second and third in turn.
        double times[3] = {};
        for (int slot = 0; slot < 3; ++slot) {
            const int which = (slot + r) % 3;
            times[which] = which == 0   ? TimeToFirstPaint(admin, environment)
                           : which == 1 ? TimeToFirstPaint(bare, environment)
                                        : TimeToFirstPaint(bare, environment, inStyle);
        }
        admins.push_back(times[0]);
        bares.push_back(times[1]);
        styledBares.push_back(times[2]);
        ratios.push_back(times[0] / times[1]);
        styledRatios.push_back(times[0] / times[2]);
    }

    const double ratio = Bench::Median(ratios);
    std::printf("Launch to the first painted frame, whole processes (%s), tallivex-admin against a reachable "
                "server vs a bare Qt Widgets program with a main window and three tabs; median of %d "
                "interleaved runs\n",
                qPrintable(environment.value(QStringLiteral("QT_QPA_PLATFORM"))), repetitions);
    std::printf("%-28s %12s %10s %8s\n", "", "admin ms", "bare ms", "ratio");
    std::printf("%-28s %12.1f %10.1f %8.2f%s\n", "launch to first paint", Bench::Median(admins),
                Bench::Median(bares), ratio,
                ratio <= TargetRatio ? "  (target <= 1.2 met)" : "  (target <= 1.2 MISSED)");
    std::printf("%-28s %12.1f %10.1f %8.2f  (no target)\n", "  bare in the style sheet",
                Bench::Median(admins), Bench::Median(styledBares), Bench::Median(styledRatios));
    return check && ratio > TargetRatio ? 1 : 0;
}
