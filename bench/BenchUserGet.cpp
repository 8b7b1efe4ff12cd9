// One GET through TTCPUserObject against tallivex-badge-server, against the
// floor of this protocol's shape: the server speaks first (a welcome line the
// request is keyed by), then one request line and one reply line, to a
// trivial server on loopback that sends a welcome, reads one line and answers
// one line. So every exchange waits for two answers where a plain echo waits
// for one; a bare connect, one line out, one line back and close to an echo
// server is shown beside it for reference. All measured in the same run,
// interleaved, as medians of batches of wall-clock time. What the GET does
// beyond the floor (about ten configuration reads, the welcome's hash, the
// pipeline, the server's accept, decoding and SQLite look-up) shows in the
// CPU line under each pair.
//
// Usage: BenchUserGet [--quick] [--check]
//   --quick  fewer repetitions
//   --check  exit 1 when the GET/floor ratio of the first pair is above the target
//   --first  only the first pair (for profiling)

#include "BenchSupport.h"
#include "unitAPIManagementTCP.h"
#include "unitAPIUserTCP.h"
#include "unitTQVUser.h"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr double TargetRatio = 3.0;

// As long as the reference server's welcome at version 3.0.
constexpr char WelcomeLine[] = "Tallivex Badge Server,3.0,MD5,0123456789ABCDEF0123456789ABCDEF\r\n";

// Accepts connections one after the other, echoes one line and closes.
// With a welcome it first sends a line of the real welcome's length, as the
// badge server does.
class TEchoServer
{
public:
    explicit TEchoServer(bool welcome = false) : m_welcome(welcome)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address));
        socklen_t size = sizeof(address);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size);
        m_port = ntohs(address.sin_port);
        ::listen(m_listener, 128);
        m_thread = std::thread([this] { Run(); });
    }
    ~TEchoServer()
    {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    uint16_t Port() const { return m_port; }

private:
    void Run()
    {
        while (!m_stop) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            if (m_welcome)
                ::send(fd, WelcomeLine, sizeof(WelcomeLine) - 1, MSG_NOSIGNAL);
            char buffer[512];
            qsizetype have = 0;
            for (;;) {
                const ssize_t got = ::recv(fd, buffer + have, sizeof(buffer) - size_t(have), 0);
                if (got <= 0)
                    break;
                have += got;
                if (std::memchr(buffer, '\n', size_t(have)) || have == qsizetype(sizeof(buffer))) {
                    ::send(fd, buffer, size_t(have), MSG_NOSIGNAL);
                    break;
                }
            }
            ::close(fd);
        }
    }

    bool m_welcome = false;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void ReadLine(int fd)
{
    char buffer[512];
    qsizetype have = 0;
    while (!std::memchr(buffer, '\n', size_t(have))) {
        const ssize_t got = ::recv(fd, buffer + have, sizeof(buffer) - size_t(have), 0);
        if (got <= 0)
            break;
        have += got;
    }
}

// Connect, (the welcome line in,) one line out, one line back, close.
void EchoExchange(uint16_t port, bool welcome = false)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        std::perror("echo connect");
        std::exit(2);
    }
    if (welcome)
        ReadLine(fd);
    static const char line[] = "cmd A246F8904B30BC5CBF5C3EB2C7C16341 GET false 1\x01\x01"
                               "0\x01\x01"
                               "0\x01\x01"
                               "0\x01\x01"
                               "1\x01\x01\r\n";
    ::send(fd, line, sizeof(line) - 1, MSG_NOSIGNAL);
    ReadLine(fd);
    ::close(fd);
}

struct TPair
{
    const char *encryption;
    const char *compression;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const bool quick = arguments.contains(QStringLiteral("--quick"));
    const bool check = arguments.contains(QStringLiteral("--check"));
    const bool firstOnly = arguments.contains(QStringLiteral("--first"));
    // Short batches, many of them: on a busy machine the load changes within
    // seconds, and each ratio compares batches run moments apart.
    const int repetitions = quick ? 15 : 61;
    const int batch = quick ? 20 : 50;

    Bench::InitCodecs();
    Bench::TStore store;
    Bench::TServer server;
    server.Start({QStringLiteral("--server-version"), QStringLiteral("3.0")});
    TEchoServer echo;
    TEchoServer floor(true);

    std::printf("GET through TTCPUserObject vs the protocol's floor (welcome, one line out, one line back, "
                "trivial server), loopback, wall clock, median of %d batches of %d\n",
                repetitions, batch);
    std::printf("%-22s %10s %10s %10s %10s %10s\n", "methods", "GET us", "floor us", "GET/floor", "echo us",
                "GET/echo");

    const TPair pairs[] = {{"NONE", "NONE"}, {"RIJNDAEL256", "VCLZIP"}};
    bool missed = false;
    bool first = true;
    for (const TPair &pair : pairs) {
        store.Write(server.Port(), QString::fromLatin1(pair.encryption),
                    QString::fromLatin1(pair.compression));
        TTCPAdminObject admin(true, QString(), -1, QString(), QString());
        TQVUser user;
        user.SetBadgeID(QStringLiteral("10001"));
        user.SetNTDomain(QStringLiteral("CORP"));
        user.SetNTName(QStringLiteral("jsmith"));
        user.SetBitCount(26);
        admin.AddUser(user.GetQVUserInfo());
        Bench::TStore::WaitUntilSettled();

        TTCPUserObject users;
        // Warm up both sides.
        for (int i = 0; i < 20; ++i) {
            users.GetQVUserInfoFromID(QStringLiteral("10001"));
            EchoExchange(echo.Port());
            EchoExchange(floor.Port(), true);
        }
        std::vector<double> gets;
        std::vector<double> echoes;
        std::vector<double> floors;
        std::vector<double> ratios;
        std::vector<double> floorRatios;
        double clientCpu = 0;
        double serverCpu = 0;
        for (int r = 0; r < repetitions; ++r) {
            const double cpuStart = Bench::ThreadSeconds();
            const double serverStart = server.CpuSeconds();
            double start = Bench::WallSeconds();
            for (int i = 0; i < batch; ++i) {
                if (users.GetQVUserInfoFromID(QStringLiteral("10001")).isEmpty()) {
                    std::fprintf(stderr, "GET found nothing\n");
                    return 2;
                }
            }
            const double get = (Bench::WallSeconds() - start) / batch;
            clientCpu += Bench::ThreadSeconds() - cpuStart;
            serverCpu += server.CpuSeconds() - serverStart;
            start = Bench::WallSeconds();
            for (int i = 0; i < batch; ++i)
                EchoExchange(echo.Port());
            const double bare = (Bench::WallSeconds() - start) / batch;
            start = Bench::WallSeconds();
            for (int i = 0; i < batch; ++i)
                EchoExchange(floor.Port(), true);
            const double shaped = (Bench::WallSeconds() - start) / batch;
            gets.push_back(get);
            echoes.push_back(bare);
            floors.push_back(shaped);
            ratios.push_back(get / bare);
            floorRatios.push_back(get / shaped);
        }
        const double ratio = Bench::Median(floorRatios);
        char name[64];
        std::snprintf(name, sizeof(name), "%s,%s", pair.encryption, pair.compression);
        std::printf("%-22s %10.1f %10.1f %10.2f %10.1f %10.2f%s\n", name, Bench::Median(gets) * 1e6,
                    Bench::Median(floors) * 1e6, ratio, Bench::Median(echoes) * 1e6, Bench::Median(ratios),
                    first ? (ratio <= TargetRatio ? "  (target <= 3 met)" : "  (target <= 3 MISSED)") : "");
        std::printf("%-22s client CPU %.1f us, server CPU %.1f us per GET\n", "",
                    clientCpu / (repetitions * batch) * 1e6, serverCpu / (repetitions * batch) * 1e6);
        if (first && ratio > TargetRatio)
            missed = true;
        first = false;
        if (firstOnly)
            break;
    }
    return check && missed ? 1 : 0;
}
