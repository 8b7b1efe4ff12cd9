// The reference server's sustained GET rate with 8 clients at once against
// 1 client, measured in the same run: the server must spread connections
// over the cores. The clients are as cheap as a client can be (a request
// line prepared once: version 3.0, methods NONE, which need no connection
// key), so that the server's work dominates. Medians of interleaved runs.
//
// Usage: BenchServerScaling [--quick] [--check]

#include "BenchSupport.h"
#include "UnitBase254Encoder.h"
#include "unitAPIManagementTCP.h"
#include "unitIndyEncryptor.h"
#include "unitTQVUser.h"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr double TargetRatio = 1.6;

// Reads up to and including the next LF; false when the peer closed first.
bool ReadLine(int fd, QByteArray &line)
{
    line.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0)
            return false;
        line.append(buffer, got);
        if (std::memchr(buffer, '\n', size_t(got)))
            return true;
    }
}

// One GET: connect, welcome, request, reply, close.
bool Get(uint16_t port, const QByteArray &request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    QByteArray line;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
              ReadLine(fd, line) &&
              ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size() &&
              ReadLine(fd, line) && !line.startsWith("ERROR:");
    ::close(fd);
    return ok;
}

// GETs per second of `clients` threads, each in a loop for `seconds`.
double Rate(uint16_t port, const QByteArray &request, int clients, double seconds)
{
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    const double end = Bench::WallSeconds() + seconds;
    std::vector<std::thread> threads;
    const double start = Bench::WallSeconds();
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&] {
            while (Bench::WallSeconds() < end) {
                if (!Get(port, request))
                    failed = true;
                ++done;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    const double elapsed = Bench::WallSeconds() - start;
    if (failed) {
        std::fprintf(stderr, "a GET failed\n");
        std::exit(2);
    }
    return double(done) / elapsed;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool quick = arguments.contains(QStringLiteral("--quick"));
    const bool check = arguments.contains(QStringLiteral("--check"));
    const int repetitions = quick ? 3 : 7;
    const double seconds = quick ? 0.5 : 1.5;

    Bench::InitCodecs();
    Bench::TStore store;
    Bench::TServer server;
    server.Start({QStringLiteral("--server-version"), QStringLiteral("3.0")});
    store.Write(server.Port(), QStringLiteral("NONE"), QStringLiteral("NONE"));
    {
        TTCPAdminObject admin(true, QString(), -1, QString(), QString());
        for (int i = 0; i < 1000; ++i) {
            TQVUser user;
            user.SetBadgeID(QString::number(10000 + i));
            user.SetNTDomain(QStringLiteral("CORP"));
            user.SetNTName(QStringLiteral("user%1").arg(i));
            user.SetBitCount(26);
            admin.AddUser(user.GetQVUserInfo());
        }
    }
    // "cmd TYPE GET false " and the badge ID as UTF-16LE through base-254.
    const QString badge = QStringLiteral("10500");
    const QByteArray utf16(reinterpret_cast<const char *>(badge.utf16()), badge.size() * 2);
    const QByteArray request =
        "cmd " + GetCommunicationsType(QStringLiteral("NONE"), QStringLiteral("NONE")).toLatin1() +
        " GET false " + TBase254Encoder().Encode(utf16) + "\r\n";
    if (!Get(server.Port(), request)) {
        std::fprintf(stderr, "the prepared GET does not work\n");
        return 2;
    }

    std::printf(
        "tallivex-badge-server sustained GET rate, 8 parallel clients vs 1, %u cores, %.1f s per run, "
        "median of %d\n",
        std::thread::hardware_concurrency(), seconds, repetitions);
    std::vector<double> ones, eights, ratios;
    Rate(server.Port(), request, 8, 0.2); // warm-up
    for (int r = 0; r < repetitions; ++r) {
        const double one = Rate(server.Port(), request, 1, seconds);
        const double eight = Rate(server.Port(), request, 8, seconds);
        ones.push_back(one);
        eights.push_back(eight);
        ratios.push_back(eight / one);
    }
    const double ratio = Bench::Median(ratios);
    std::printf("%-14s %12s %12s %8s\n", "", "1 client/s", "8 clients/s", "ratio");
    std::printf("%-14s %12.0f %12.0f %8.2f%s\n", "GET", Bench::Median(ones), Bench::Median(eights), ratio,
                ratio >= TargetRatio ? "  (target >= 1.6 met)" : "  (target >= 1.6 MISSED)");
    return check && ratio < TargetRatio ? 1 : 0;
}
