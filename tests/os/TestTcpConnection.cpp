// The TCP layer under the command client: connect failures with their
// Winsock numbers, buffered line reads with a maximum length and a time-out,
// and writes. Every peer listens on a loopback address.

#include "TcpConnection.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Creates a TCP socket of the chosen family and binds it to that family's loopback address. The
// address storage is zeroed, so the port is 0 and the kernel picks a free one, which is written
// back to port. With listen set it also listens with the given backlog. Returns the descriptor, or
// -1 if socket, bind or listen fails; on those failures the socket is closed and port is left as
// it was.
int loopbackSocket(bool ipv6, uint16_t &port, bool listen, int backlog = 8)
{
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (ipv6) {
        auto *address = reinterpret_cast<sockaddr_in6 *>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_addr = in6addr_loopback;
        size = sizeof(sockaddr_in6);
    } else {
        auto *address = reinterpret_cast<sockaddr_in *>(&storage);
        address->sin_family = AF_INET;
        address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof(sockaddr_in);
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), size) != 0 ||
        (listen && ::listen(fd, backlog) != 0)) {
        ::close(fd);
        return -1;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&storage), &size);
    // getsockname has refilled storage with the address actually bound, so the port read here is
    // the one the kernel chose. It comes back in network byte order, hence ntohs.
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port
                      : reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
    return fd;
}

// POLLIN is also reported when the peer closes, so a true result followed by a recv of 0 means end
// of stream. Returns false on time-out or poll error alike.
bool readable(int fd, int timeoutMs)
{
    pollfd waiter{fd, POLLIN, 0};
    return ::poll(&waiter, 1, timeoutMs) > 0;
}

// Accepts one connection and runs a script on it; then, unless the script
// closes, drains it until the client goes away. Every wait is bounded.
class LoopbackPeer
{
public:
    using Script = std::function<void(int fd)>;

    // The listener is opened here, before the thread starts, so port() is valid once the
    // constructor returns and a client may connect before accept runs. If the listener cannot be
    // made, no thread is started and isListening() reports false. The thread waits at most 10 s
    // for a client and serves exactly one connection.
    explicit LoopbackPeer(Script script, bool closeAfter, bool ipv6 = false)
    {
        m_listener = loopbackSocket(ipv6, m_port, true);
        if (m_listener < 0)
            return;
        // The lambda captures this, so the object must stay in place while the thread runs, which
        // is why copying is deleted.
        m_thread = std::thread([this, script = std::move(script), closeAfter] {
            if (!readable(m_listener, 10000))
                return;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            script(fd);
            if (!closeAfter) {
                char sink[4096];
                // Ends on 10 s of silence, a recv error, or an orderly close (recv returns 0).
                while (readable(fd, 10000) && ::recv(fd, sink, sizeof(sink), 0) > 0) {
                }
            }
            ::close(fd);
        });
    }
    // Joins before closing m_listener, because the thread may still be polling or accepting on it.
    // The join can block for the 10 s accept wait plus the script and drain time.
    ~LoopbackPeer()
    {
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    LoopbackPeer(const LoopbackPeer &) = delete;
    LoopbackPeer &operator=(const LoopbackPeer &) = delete;

    bool isListening() const { return m_listener >= 0; }
    uint16_t port() const { return m_port; }

private:
    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

// Loops because send may take only part of the buffer. MSG_NOSIGNAL makes a write to a closed peer
// fail with an error instead of raising SIGPIPE. On an error or a zero send it returns quietly
// with the rest unsent.
void sendAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        done += sent;
    }
}

} // namespace

class TestTcpConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the chunks the peer sends, whether the peer then closes, the maxLength passed
    // to ReadLine, the lines expected, and how the following read must end. For example, "split
    // across sends" delivers "ab", "c\r", "\nd", "\n" and must still yield "abc" then "d". The
    // reader therefore has to buffer across receives and join a CR LF that arrives split.
    void readLine_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<bool>("closeAfter");
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QString>("ending");

        using Chunks = QList<QByteArray>;
        QTest::newRow("CR LF and LF")
            << Chunks{"first\r\nsecond\n"} << true << 100 << Chunks{"first", "second"} << "closed";
        QTest::newRow("CR inside kept") << Chunks{"a\rb\r\n"} << true << 100 << Chunks{"a\rb"} << "closed";
        QTest::newRow("only the last CR dropped")
            << Chunks{"a\r\r\n"} << true << 100 << Chunks{"a\r"} << "closed";
        QTest::newRow("split across sends")
            << Chunks{"ab", "c\r", "\nd", "\n"} << true << 100 << Chunks{"abc", "d"} << "closed";
        QTest::newRow("empty lines") << Chunks{"\r\n\n"} << true << 100 << Chunks{"", ""} << "closed";
        // The maximum counts the line without its terminator: "abcd\r\n" passes at 4, even when
        // the CR arrives apart from its LF, while "abcde\n" fails.
        QTest::newRow("at the maximum") << Chunks{"abcd\r\n"} << true << 4 << Chunks{"abcd"} << "closed";
        QTest::newRow("at the maximum, CR split off")
            << Chunks{"abcd\r", "\n"} << true << 4 << Chunks{"abcd"} << "closed";
        QTest::newRow("over the maximum") << Chunks{"abcde\n"} << true << 4 << Chunks{} << "too long";
        // The peer stays open here, so "abcdef" at maximum 4 must be rejected as soon as it
        // exceeds the limit, without waiting for an LF; otherwise the read would end in a time-out
        // instead.
        QTest::newRow("over the maximum, no LF yet")
            << Chunks{"abcdef"} << false << 4 << Chunks{} << "too long";
        // Closing after the unterminated "abc" must give a closed error with MidLine true. The
        // "closed" rows end on a line boundary, so MidLine is false there.
        QTest::newRow("cut mid-line")
            << Chunks{"ok\nabc"} << true << 100 << Chunks{"ok"} << "closed mid-line";
        QTest::newRow("silent after a line") << Chunks{"ok\n"} << false << 100 << Chunks{"ok"} << "timed out";
        // The explicit lengths are needed because the bytes start with a NUL, where a plain char
        // pointer conversion would stop.
        QTest::newRow("bytes kept as they are") << Chunks{QByteArray("\x00\xff\x80 ,\n", 6)} << true << 100
                                                << Chunks{QByteArray("\x00\xff\x80 ,", 5)} << "closed";
    }
    void readLine()
    {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(bool, closeAfter);
        QFETCH(int, maxLength);
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QString, ending);

        LoopbackPeer peer(
            [chunks](int fd) {
                for (const QByteArray &chunk : chunks) {
                    sendAll(fd, chunk);
                    // The 20 ms pauses make separate receives likely for each chunk; they do not
                    // guarantee them.
                    QThread::msleep(20);
                }
            },
            closeAfter);
        QVERIFY(peer.isListening());
        TcpConnection connection;
        connection.Connect(QStringLiteral("127.0.0.1"), peer.port(), TcpAddressFamily::IPv4, 2000);
        QVERIFY(connection.IsConnected());
        for (const QByteArray &line : lines)
            QCOMPARE(connection.ReadLine(maxLength, 5000), line);
        // A peer that stays silent can only end the read by the time-out; a
        // peer that closes may take its time on a busy machine.
        const int lastReadMs = ending == QLatin1String("timed out") ? 300 : 30000;
        QString ended;
        // A ReadLine that returns counts as "a line", which no row expects, so the QCOMPARE below
        // fails in that case. Exception types not caught here propagate out of the slot.
        try {
            connection.ReadLine(maxLength, lastReadMs);
            ended = QStringLiteral("a line");
        } catch (const ETcpConnectionClosed &closed) {
            ended = closed.MidLine() ? QStringLiteral("closed mid-line") : QStringLiteral("closed");
        } catch (const ETcpLineTooLong &tooLong) {
            QCOMPARE(tooLong.Message(), QStringLiteral("Max line length exceeded."));
            ended = QStringLiteral("too long");
        } catch (const ETcpReadTimeout &) {
            ended = QStringLiteral("timed out");
        }
        QCOMPARE(ended, ending);
        // After any ending, Close must leave the connection disconnected.
        connection.Close();
        QVERIFY(!connection.IsConnected());
    }

    // A socket that is bound but not listening reserves a port on which nothing accepts, so the
    // loopback connect is refused at once. The socket is closed only after the attempt, so the
    // port cannot be taken by another socket in between.
    void connectRefused()
    {
        uint16_t port = 0;
        const int bound = loopbackSocket(false, port, false);
        QVERIFY(bound >= 0);
        TcpConnection connection;
        try {
            connection.Connect(QStringLiteral("127.0.0.1"), port, TcpAddressFamily::IPv4, 2000);
            QFAIL("connected to a port nobody listens on");
        } catch (const ESocketError &error) {
            QCOMPARE(error.WinsockErrorNumber(), 10061);
            QCOMPARE(error.Message(), QStringLiteral("Socket Error # 10061\r\nConnection refused."));
        }
        ::close(bound);
        // A refused Connect must leave the connection disconnected.
        QVERIFY(!connection.IsConnected());
    }

    // Literals of the other family and empty hosts are "host not found"
    // without a resolver ever being asked.
    void hostNotFound_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("ipv6");
        QTest::newRow("IPv6 literal in IPv4") << "::1" << false;
        QTest::newRow("IPv4 literal in IPv6") << "127.0.0.1" << true;
        QTest::newRow("empty host") << "" << false;
    }
    void hostNotFound()
    {
        QFETCH(QString, host);
        QFETCH(bool, ipv6);
        TcpConnection connection;
        try {
            // Port 30000 is never contacted, because the host fails before any connect; 11001 is
            // the expected number.
            connection.Connect(host, 30000, ipv6 ? TcpAddressFamily::IPv6 : TcpAddressFamily::IPv4, 2000);
            QFAIL("connected");
        } catch (const ESocketError &error) {
            QCOMPARE(error.WinsockErrorNumber(), 11001);
        }
    }

    // A listener whose queue is full lets further connects go unanswered.
    void connectTimeout()
    {
        uint16_t port = 0;
        // Backlog 0 and no accept: connects complete only until the kernel's queue is full, and
        // how many fit depends on the stack, hence up to 8 attempts.
        const int listener = loopbackSocket(false, port, true, 0);
        QVERIFY(listener >= 0);
        // Successful connections are kept here so they go on occupying the listen queue; they are
        // released when the slot returns.
        std::vector<std::unique_ptr<TcpConnection>> queued;
        bool timedOut = false;
        for (int i = 0; i < 8 && !timedOut; ++i) {
            auto connection = std::make_unique<TcpConnection>();
            try {
                connection->Connect(QStringLiteral("127.0.0.1"), port, TcpAddressFamily::IPv4, 300);
                queued.push_back(std::move(connection));
            } catch (const ESocketError &error) {
                QCOMPARE(error.WinsockErrorNumber(), 10060);
                QCOMPARE(error.Message(), QStringLiteral("Socket Error # 10060\r\nConnection timed out."));
                timedOut = true;
            }
        }
        ::close(listener);
        // If all 8 connects succeeded, no time-out could be observed, so the test is skipped
        // rather than failed.
        if (!timedOut)
            QSKIP("This network stack answers connects beyond the listen queue");
    }

    void writeAndReadBack()
    {
        // The peer sends back every line it receives.
        LoopbackPeer peer(
            [](int fd) {
                // received holds everything after the last complete line. Each pass echoes all
                // complete lines at once and keeps the tail: "cmd one\r\nxx" sends "cmd one\r\n"
                // and keeps "xx".
                QByteArray received;
                char chunk[65536];
                while (readable(fd, 5000)) {
                    const ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
                    if (n <= 0)
                        break;
                    received.append(chunk, n);
                    const qsizetype end = received.lastIndexOf('\n');
                    if (end >= 0) {
                        sendAll(fd, received.left(end + 1));
                        received.remove(0, end + 1);
                    }
                }
            },
            true);
        QVERIFY(peer.isListening());
        TcpConnection connection;
        connection.Connect(QStringLiteral("127.0.0.1"), peer.port(), TcpAddressFamily::IPv4, 2000);
        // The 3 MiB line is later read with maxLength equal to its size, so it also checks a line
        // exactly at the maximum on a large scale.
        const QByteArray big(3 * 1024 * 1024, 'x');
        connection.Write("cmd one\r\n" + big + "\r\nlast\r\n", 5000);
        QCOMPARE(connection.ReadLine(100, 5000), QByteArray("cmd one"));
        QCOMPARE(connection.ReadLine(big.size(), 5000), big);
        QCOMPARE(connection.ReadLine(100, 5000), QByteArray("last"));
    }

    // A peer that stops reading cannot hold a writer for ever.
    void writeTimeout()
    {
        // The peer reads nothing and holds the connection until the write has
        // given up (for 30 s at the most), so that only the time-out can end it.
        std::atomic<bool> writeEnded{false};
        LoopbackPeer peer(
            [&writeEnded](int) {
                // Reads nothing and polls every 10 ms, so the connection stays open until
                // writeEnded is set or 30 s pass.
                for (QDeadlineTimer deadline(30000); !writeEnded && !deadline.hasExpired();)
                    QThread::msleep(10);
            },
            true);
        // The destructor sets writeEnded on every exit from the slot, including QSKIP, a failed
        // QCOMPARE or an exception. Because endOfWrite is declared after peer, it is destroyed
        // first. This releases the peer before peer's destructor joins its thread, instead of
        // letting that join wait the full 30 s.
        struct EndOfWrite
        {
            std::atomic<bool> &ended;
            ~EndOfWrite() { ended = true; }
        } endOfWrite{writeEnded};
        QVERIFY(peer.isListening());
        TcpConnection connection;
        connection.Connect(QStringLiteral("127.0.0.1"), peer.port(), TcpAddressFamily::IPv4, 2000);
        try {
            // With the peer not reading, 64 MiB normally exceeds what both socket buffers hold, so
            // the write stalls and the 300 ms time-out must end it with 10060.
            connection.Write(QByteArray(64 * 1024 * 1024, 'x'), 300);
            QSKIP("The socket buffers took everything");
        } catch (const ESocketError &error) {
            QCOMPARE(error.WinsockErrorNumber(), 10060);
        }
    }

    void ipv6Loopback()
    {
        // Two separate skips cover IPv6 being absent altogether and IPv6 being present without a
        // bindable loopback address.
        if (!IsIPv6Available())
            QSKIP("IPv6 is not installed here");
        LoopbackPeer peer([](int fd) { sendAll(fd, "over six\r\n"); }, false, true);
        if (!peer.isListening())
            QSKIP("No IPv6 loopback address here");
        TcpConnection connection;
        connection.Connect(QStringLiteral("::1"), peer.port(), TcpAddressFamily::IPv6, 2000);
        QCOMPARE(connection.ReadLine(100, 5000), QByteArray("over six"));
    }

    void families()
    {
        // IPv4 is required; the IPv6 query is called only to check that it returns.
        QVERIFY(IsIPv4Available());
        // IPv6 may be missing; asking must simply answer.
        Q_UNUSED(IsIPv6Available());
    }

    // The mapping is many-to-one: both EHOSTUNREACH and ENETUNREACH give 10065.
    void winsockNumbers_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("number");
        QTest::newRow("ECONNREFUSED") << ECONNREFUSED << 10061;
        QTest::newRow("ETIMEDOUT") << ETIMEDOUT << 10060;
        QTest::newRow("EHOSTUNREACH") << EHOSTUNREACH << 10065;
        QTest::newRow("ENETUNREACH") << ENETUNREACH << 10065;
        QTest::newRow("EADDRINUSE") << EADDRINUSE << 10048;
        QTest::newRow("EADDRNOTAVAIL") << EADDRNOTAVAIL << 10049;
        QTest::newRow("ECONNRESET") << ECONNRESET << 10054;
    }
    void winsockNumbers()
    {
        QFETCH(int, error);
        // QTEST compares the result with the current row's "number" column.
        QTEST(WinsockErrorFromErrno(error), "number");
    }
};

// Creates a QCoreApplication rather than a GUI application and runs every private slot as a test,
// using each _data slot as the rows for its namesake.
QTEST_GUILESS_MAIN(TestTcpConnection)
#include "TestTcpConnection.moc"
