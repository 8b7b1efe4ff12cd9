// Search and display of 100,000 users through the real window: TfrmMain on
// the offscreen platform against tallivex-badge-server (protocol 300,
// RIJNDAEL256 and VCLZIP, the TCP objects), timed from the moment the search
// starts (btnUserNameSearchClick) until the results list holds every row,
// versus reading the same XML reply alone: one QXmlStreamReader pass over the
// document text that reads every user element and its attribute. The reply
// is fetched once through the same API object the window uses, so both sides
// read the same document. Wall-clock time (the search waits on the server,
// which runs in another process), medians of interleaved runs. The time until
// the list has painted its first rows is shown too.
//
// Usage: BenchSearchDisplay [--quick] [--check] [--users N]

#include "BenchSupport.h"
#include "BenchWindowSupport.h"
#include "formMain.h"
#include "unitAPICommands.h"
#include "unitDataSourceFactory.h"
#include "unitIndyEncryptor.h"
#include "unitUserListModel.h"

#include <QApplication>
#include <QTabWidget>
#include <QTreeView>
#include <QXmlStreamReader>
#include <cstdio>
#include <vector>

namespace {

constexpr double TargetRatio = 2.0;

// The XML reading alone: every user element's attribute, nothing else.
qsizetype ReadXmlAlone(const QString &xml)
{
    QStringList values;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"user")
            values.append(reader.attributes().value(QLatin1StringView("qvuserinfo")).toString());
    }
    if (reader.hasError())
        return -1;
    return values.size();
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
    const qsizetype usersAt = arguments.indexOf(QStringLiteral("--users"));
    const int users = usersAt >= 0 ? arguments.value(usersAt + 1).toInt() : 100000;
    const int repetitions = quick ? 3 : 7;
    Bench::StartLikeTheProgram();

    Bench::TServer server;
    server.Start({QStringLiteral("--seed-users"), QString::number(users)});
    Bench::TStore store;
    store.Write(server.Port(), QStringLiteral("RIJNDAEL256"), QStringLiteral("VCLZIP"));
    Bench::WriteTcpCommunicationsClass();
    Bench::TStore::WaitUntilSettled();

    // The reply the window reads, fetched the way the window fetches it (the
    // window's start-up initialises the transport encoder on its own).
    InitTransportEncoder();
    const QString filter = APIText::UserSearchFilter(QString());
    const QString xml = CreateTCPDataSourceFactory()
                            ->CreateAdminObject(true, QString(), -1, QString(), QString())
                            ->GetAllUsers(filter);
    if (ReadXmlAlone(xml) != users) {
        std::fprintf(stderr, "the server's reply does not hold %d users\n", users);
        return 2;
    }

    TfrmMainDependencies deps;
    deps.Dialogs = std::make_shared<Bench::TNoDialogs>();
    TfrmMain window(deps);
    if (window.TerminateRequested()) {
        std::fprintf(stderr, "the window ended during start-up\n");
        return 2;
    }
    window.show();
    window.RefreshServerInfo();
    if (window.ServerVersion() != 300 ||
        !window.pcOptions->isTabVisible(window.pcOptions->indexOf(window.tsMaintenance))) {
        std::fprintf(stderr, "the window did not find the version-3.0 server\n");
        return 2;
    }
    window.pcOptions->setCurrentWidget(window.tsMaintenance);
    Bench::TFirstPaintWatcher settle(&window);
    settle.WaitForFirstPaint();

    std::printf("Search and display of %d users in the window (protocol 300, RIJNDAEL256, VCLZIP) vs reading "
                "the same XML reply alone (%lld characters); median of %d interleaved runs\n",
                users, static_cast<long long>(xml.size()), repetitions);

    std::vector<double> searches, painted, alones, ratios, windowCpus, aloneCpus, cpuRatios, serverCpus;
    QTreeView *list = window.lbUserSearchResults;
    Bench::TFirstPaintWatcher listPaint;
    for (int r = 0; r < repetitions; ++r) {
        // The baseline first on odd runs, last on even ones, so that neither
        // side always finds the heap as the other left it.
        double aloneWall = 0;
        double aloneCpu = 0;
        auto measureAlone = [&] {
            const double cpu = Bench::ProcessSeconds();
            const double start = Bench::WallSeconds();
            const qsizetype read = ReadXmlAlone(xml);
            aloneWall = Bench::WallSeconds() - start;
            aloneCpu = Bench::ProcessSeconds() - cpu;
            if (read != users)
                std::exit(2);
        };
        if (r % 2)
            measureAlone();

        // An empty list first, painted, as the administrator sees it before
        // a search.
        window.ResultsModel()->Clear();
        QCoreApplication::processEvents();

        const double serverStart = server.CpuSeconds();
        const double cpu = Bench::ProcessSeconds();
        const double start = Bench::WallSeconds();
        window.btnUserNameSearchClick();
        const double filled = Bench::WallSeconds();
        const double windowCpu = Bench::ProcessSeconds() - cpu;
        serverCpus.push_back(server.CpuSeconds() - serverStart);
        if (window.ResultsModel()->rowCount() != users) {
            std::fprintf(stderr, "the list holds %d rows\n", window.ResultsModel()->rowCount());
            return 2;
        }
        // Not part of the ratio: until the list has painted its first rows.
        listPaint.Watch(list->viewport());
        list->viewport()->update();
        listPaint.WaitForFirstPaint();
        painted.push_back(Bench::WallSeconds() - start);

        if (r % 2 == 0)
            measureAlone();

        searches.push_back(filled - start);
        alones.push_back(aloneWall);
        ratios.push_back((filled - start) / aloneWall);
        windowCpus.push_back(windowCpu);
        aloneCpus.push_back(aloneCpu);
        cpuRatios.push_back(windowCpu / aloneCpu);
    }

    const double ratio = Bench::Median(ratios);
    std::printf("%-34s %10s %10s %8s\n", "", "window ms", "alone ms", "ratio");
    std::printf("%-34s %10.1f %10.1f %8.2f%s\n", "wall clock, search to every row",
                Bench::Median(searches) * 1e3, Bench::Median(alones) * 1e3, ratio,
                ratio <= TargetRatio ? "  (target <= 2 met)" : "  (target <= 2 MISSED)");
    std::printf("%-34s %10.1f %10.1f %8.2f\n", "client CPU, all threads", Bench::Median(windowCpus) * 1e3,
                Bench::Median(aloneCpus) * 1e3, Bench::Median(cpuRatios));
    std::printf("%-34s %10.1f\n", "server CPU per search", Bench::Median(serverCpus) * 1e3);
    std::printf("%-34s %10.1f\n", "wall clock, search to rows painted", Bench::Median(painted) * 1e3);
    return check && ratio > TargetRatio ? 1 : 0;
}
