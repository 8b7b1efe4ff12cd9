// How long the window's user-interface thread goes without handling an
// event while the server is slow, stopped or busy: the real TfrmMain on the
// offscreen platform, through the TCP objects, in three situations:
//
//   - its start-up and 10 s of timer ticks with the server stopped (the
//     configured port refuses connections, so every tick asks again);
//   - a Save against a server that accepts the connection and never says a
//     word (until the retry box, answered Abort);
//   - a search of 100,000 users (tallivex-badge-server --seed-users).
//
// A probe thread posts an event to the user-interface thread every 5 ms; the
// longest time from posting to handling is the longest the window was
// deaf. The same probe on the idle window shows what the machine itself
// adds. Target: at most 100 ms in each situation.
//
// Usage: BenchResponsiveness [--quick] [--check]

#include "BenchSupport.h"
#include "BenchWindowSupport.h"
#include "formMain.h"
#include "unitUserListModel.h"

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double TargetMs = 100;
constexpr int ProbeIntervalMs = 5;

class TProbeEvent final : public QEvent
{
public:
    static inline const QEvent::Type EventType = QEvent::Type(QEvent::registerEventType());
    explicit TProbeEvent(double posted) : QEvent(EventType), Posted(posted) {}
    const double Posted;
};

// Posts a probe every few milliseconds from a thread of its own and notes
// the longest delay until the user-interface thread handled one.
class TProbe final : public QObject
{
public:
    TProbe()
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                QCoreApplication::postEvent(this, new TProbeEvent(Bench::WallSeconds()));
                std::this_thread::sleep_for(std::chrono::milliseconds(ProbeIntervalMs));
            }
        });
    }
    ~TProbe() override
    {
        m_stop = true;
        m_thread.join();
        QCoreApplication::removePostedEvents(this);
    }

    // Starts a measurement: probes posted before it (while the benchmark
    // itself kept the thread busy) are handled first and do not count.
    void Reset()
    {
        QCoreApplication::sendPostedEvents(this);
        m_longest = 0;
    }
    double LongestMs() const { return m_longest * 1e3; }

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != TProbeEvent::EventType)
            return QObject::event(event);
        m_longest = std::max(m_longest, Bench::WallSeconds() - static_cast<TProbeEvent *>(event)->Posted);
        return true;
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    double m_longest = 0;
};

// The retry box of a failed save is answered Abort at once; any other box
// means the run went wrong.
class TAbortingDialogs final : public IDialogProvider
{
public:
    int MessageBox(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons,
                   std::optional<TMsgDlgBtn> defaultButton, int helpContext) override
    {
        if (buttons & MsgDlgButtons({mbAbort}))
            return mrAbort;
        return m_fail.MessageBox(caption, text, type, buttons, defaultButton, helpContext);
    }
    void InformationBox(const QString &caption, const QString &text) override
    {
        m_fail.InformationBox(caption, text);
    }
    bool InputBox(const QString &caption, const QString &prompt, QString &value, QChar passwordChar) override
    {
        return m_fail.InputBox(caption, prompt, value, passwordChar);
    }
    void ErrorBox(const QString &text) override { m_fail.ErrorBox(text); }
    int StandardConfirmationBox(const QString &text, TMsgDlgButtons buttons) override
    {
        return m_fail.StandardConfirmationBox(text, buttons);
    }

private:
    Bench::TNoDialogs m_fail;
};

// A loopback port: refusing (bound, not listening), or silent (accepting
// into its backlog and never answering).
class TLoopbackPort
{
public:
    explicit TLoopbackPort(bool listening)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            (listening && ::listen(m_fd, 64) != 0)) {
            std::perror("loopback port");
            std::exit(2);
        }
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~TLoopbackPort() { ::close(m_fd); }
    quint16 Port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

std::unique_ptr<TfrmMain> CreateWindow()
{
    TfrmMainDependencies deps;
    deps.Dialogs = std::make_shared<TAbortingDialogs>();
    auto window = std::make_unique<TfrmMain>(deps);
    if (window->TerminateRequested()) {
        std::fprintf(stderr, "the window ended during start-up\n");
        std::exit(2);
    }
    return window;
}

void RunEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct TOutcome
{
    std::vector<double> Longest;
    void Add(double ms) { Longest.push_back(ms); }
    double Worst() const { return *std::max_element(Longest.begin(), Longest.end()); }
};

void PrintRow(const char *what, const TOutcome &outcome, bool targeted, bool &missed)
{
    const double worst = outcome.Worst();
    const double median = Bench::Median(outcome.Longest);
    const bool met = worst <= TargetMs;
    std::printf("%-46s %8.1f %8.1f %6zu%s\n", what, median, worst, outcome.Longest.size(),
                !targeted ? ""
                : met     ? "  (target <= 100 met)"
                          : "  (target <= 100 MISSED)");
    if (targeted && !met)
        missed = true;
}

} // namespace

int main(int argc, char *argv[])
{
    QTemporaryDir lockDir;
    Bench::PrepareWindowEnvironment(lockDir);
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool quick = arguments.contains(QStringLiteral("--quick"));
    const bool check = arguments.contains(QStringLiteral("--check"));
    const int runs = quick ? 1 : 3;
    Bench::StartLikeTheProgram();
    Bench::TStore store;
    Bench::WriteTcpCommunicationsClass();
    TProbe probe;

    // What the machine itself adds: the idle window.
    TOutcome idle;
    {
        const TLoopbackPort refusing(false);
        store.Write(refusing.Port(), QStringLiteral("RIJNDAEL256"), QStringLiteral("VCLZIP"));
        std::unique_ptr<TfrmMain> warmUp = CreateWindow();
        warmUp->show();
        warmUp->tmrWatchForBadge->stop();
        RunEventLoopFor(200);
        for (int r = 0; r < runs; ++r) {
            probe.Reset();
            RunEventLoopFor(2000);
            idle.Add(probe.LongestMs());
        }
    }

    // Start-up, then 10 s of ticks against a stopped server.
    TOutcome stopped;
    std::vector<double> closing;
    for (int r = 0; r < runs; ++r) {
        const TLoopbackPort refusing(false);
        store.Write(refusing.Port(), QStringLiteral("RIJNDAEL256"), QStringLiteral("VCLZIP"));
        Bench::TStore::WaitUntilSettled();
        probe.Reset();
        std::unique_ptr<TfrmMain> window = CreateWindow();
        window->show();
        RunEventLoopFor(10000);
        stopped.Add(probe.LongestMs());
        if (!window->ServerInfoPending() || !window->ServerInfoRefreshRunning()) {
            std::fprintf(stderr, "the window is not asking the stopped server\n");
            return 2;
        }
        const double start = Bench::WallSeconds();
        window->close();
        window.reset();
        closing.push_back(Bench::WallSeconds() - start);
    }

    // A Save against a server that accepts and never answers.
    TOutcome silent;
    std::vector<double> saves;
    {
        const TLoopbackPort silentServer(true);
        store.Write(silentServer.Port(), QStringLiteral("RIJNDAEL256"), QStringLiteral("VCLZIP"));
        Bench::TStore::WaitUntilSettled();
        std::unique_ptr<TfrmMain> window = CreateWindow();
        window->show();
        RunEventLoopFor(200);
        for (int r = 0; r < runs; ++r) {
            window->SetBadgeField(QStringLiteral("12345"));
            window->SetUserNameField(QStringLiteral("jdoe"));
            window->SetDomainField(QStringLiteral("CORP"));
            window->btnSave->setEnabled(true);
            probe.Reset();
            const double start = Bench::WallSeconds();
            window->btnSave->click();
            saves.push_back(Bench::WallSeconds() - start);
            silent.Add(probe.LongestMs());
            if (window->StatusText() != QLatin1String("Failed to save badge data.")) {
                std::fprintf(stderr, "the save ended with \"%s\"\n", qPrintable(window->StatusText()));
                return 2;
            }
        }
    }

    // A search of 100,000 users.
    TOutcome search;
    std::vector<double> searches;
    {
        Bench::TServer server;
        server.Start({QStringLiteral("--seed-users"), QStringLiteral("100000")});
        store.Write(server.Port(), QStringLiteral("RIJNDAEL256"), QStringLiteral("VCLZIP"));
        Bench::TStore::WaitUntilSettled();
        std::unique_ptr<TfrmMain> window = CreateWindow();
        window->show();
        window->RefreshServerInfo();
        window->pcOptions->setCurrentWidget(window->tsMaintenance);
        RunEventLoopFor(200);
        Bench::TFirstPaintWatcher listPaint;
        for (int r = 0; r < runs; ++r) {
            window->ResultsModel()->Clear();
            RunEventLoopFor(100);
            probe.Reset();
            const double start = Bench::WallSeconds();
            window->btnUserNameSearchClick();
            listPaint.Watch(window->lbUserSearchResults->viewport());
            window->lbUserSearchResults->viewport()->update();
            listPaint.WaitForFirstPaint();
            searches.push_back(Bench::WallSeconds() - start);
            search.Add(probe.LongestMs());
            if (window->ResultsModel()->rowCount() != 100000) {
                std::fprintf(stderr, "the list holds %d rows\n", window->ResultsModel()->rowCount());
                return 2;
            }
        }
    }

    std::printf(
        "Longest time the window's user-interface thread handled no event (a probe posted every %d ms), "
        "offscreen, RIJNDAEL256 and VCLZIP; median and worst of %d runs\n",
        ProbeIntervalMs, runs);
    std::printf("%-46s %8s %8s %6s\n", "", "median", "worst", "runs");
    bool missed = false;
    PrintRow("idle window (what the machine adds)", idle, false, missed);
    PrintRow("start-up and 10 s of ticks, server stopped", stopped, true, missed);
    PrintRow("Save against a server that never answers", silent, true, missed);
    PrintRow("search of 100,000 users, to the list painted", search, true, missed);
    std::printf("closing the window with the server stopped: %.0f ms; the Save ends in its retry box after "
                "%.1f s; the search takes %.0f ms (medians)\n",
                Bench::Median(closing) * 1e3, Bench::Median(saves), Bench::Median(searches) * 1e3);
    return check && missed ? 1 : 0;
}
