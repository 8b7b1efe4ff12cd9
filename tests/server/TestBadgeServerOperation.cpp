/*
 * Runs the built server binary as separate processes and checks it from outside: command-line
 * errors, unusable databases, signals, IPv6, transport keys, idle time-outs, load, hostile peers,
 * descriptor exhaustion, restarts and seeding. Most tests start a TServerProcess on a database
 * file in m_dir and talk to it through TRawBadgeClient, whose Send opens a new connection for each
 * request. They end with Stop returning 0. Tests that need raw socket behaviour use POSIX sockets
 * directly. The tests that need many users share one lazily started server through seededServer.
 */
#include "BadgeServerFixture.h"
#include "unitAPICommands.h"
#include "unitTQVUser.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// tallivex-badge-server as an administrator runs it: options, start and
// stop, its database across restarts, load and idle connections.
class TestBadgeServerOperation : public QObject
{
    Q_OBJECT

private:
    // Holds every database file of the run; each test picks its own file name, so only a test that
    // reopens its own file on purpose sees earlier data.
    QTemporaryDir m_dir;
    // A server with many users, shared by the rows that need one.
    std::unique_ptr<TServerProcess> m_seededServer;

    // Builds a user's record text from badge, domain and account, the same form that GET returns.
    static QString record(const QString &badge, const QString &domain, const QString &account)
    {
        TQVUser user;
        user.SetBadgeID(badge);
        user.SetNTDomain(domain);
        user.SetNTName(account);
        return user.GetQVUserInfo();
    }

    struct TRun
    {
        // Stays -1 when the process did not finish within 30 s or did not exit normally, so a
        // crash never equals an expected code.
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    static TRun runToEnd(const QStringList &arguments)
    {
        QProcess process;
        process.start(TServerProcess::Binary(), arguments);
        TRun run;
        // Output is read only after a normal exit; otherwise both buffers stay empty.
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
            return run;
        run.exitCode = process.exitCode();
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }

    // Reads until the peer closes; returns what came, or nullopt-like
    // "timedOut" when it stays open past the deadline.
    static QByteArray readUntilClosed(QTcpSocket &socket, int timeoutMs, bool &closed)
    {
        QByteArray received;
        QDeadlineTimer deadline(timeoutMs);
        closed = false;
        // Polls in steps of at most 100 ms and checks the state before each wait, so a close is
        // noticed within one step; closed stays false if the deadline runs out first.
        while (!deadline.hasExpired()) {
            if (socket.state() == QAbstractSocket::UnconnectedState) {
                closed = true;
                break;
            }
            socket.waitForReadyRead(100);
            received += socket.readAll();
        }
        // Collects whatever arrived between the last poll and the close or the deadline.
        received += socket.readAll();
        return received;
    }

    // The server with many users, started on first use.
    TServerProcess *seededServer()
    {
        // Started once and kept for the rest of the run; on failure nothing is stored, so the next
        // caller tries again.
        if (!m_seededServer) {
            auto server = std::make_unique<TServerProcess>();
            QString error;
            // The 30000 seeded users make GETALL replies run to megabytes, which the half-close
            // and hostile-peer tests rely on.
            if (!server->Start(
                    {"--db", m_dir.filePath("halfclosed.sqlite"), "--quiet", "--seed-users", "30000"},
                    error)) {
                qWarning("%s", qPrintable(error));
                return nullptr;
            }
            m_seededServer = std::move(server);
        }
        return m_seededServer.get();
    }

    // A blocking loopback connection whose every send and receive gives up
    // after 30 s; -1 when it cannot connect.
    static int connectWithTimeouts(quint16 port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // With these time-outs, a blocking send or recv fails after 30 s instead of hanging the
        // test when the server stops reading or writing.
        const timeval limit{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        // On failure the descriptor is closed and -1 is returned, so callers only ever close what
        // they got back.
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // User and system time of a process so far.
    static double cpuSeconds(qint64 pid)
    {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray text = stat.readAll();
        // The command name in parentheses may itself contain blanks, so splitting starts two
        // characters past the last ')'. Index 0 is then the state field, and indexes 11 and 12 are
        // the user and system times in clock ticks.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13)
            return 0;
        // Ticks are divided by ticks per second: 250 ticks at 100 per second give 2.5 s.
        return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) /
               double(::sysconf(_SC_CLK_TCK));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Done once, before any TRawBadgeClient in this test is made.
        InitCodecsForTests();
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");

        // Option errors exit with 2, and the row's message must appear on standard error.
        QTest::newRow("any address needs --allow-remote")
            << QStringList{"--listen", "0.0.0.0:0"} << 2 << "not a loopback address";
        QTest::newRow("other host needs --allow-remote")
            << QStringList{"--listen", "192.0.2.1:0"} << 2 << "--allow-remote";
        QTest::newRow("IPv6 any needs --allow-remote")
            << QStringList{"--listen", "[::]:0"} << 2 << "loopback";
        QTest::newRow("no port") << QStringList{"--listen", "127.0.0.1"} << 2 << "ADDRESS:PORT";
        QTest::newRow("port out of range") << QStringList{"--listen", "127.0.0.1:70000"} << 2 << "port";
        QTest::newRow("host name") << QStringList{"--listen", "example.invalid:1"} << 2 << "no IP address";
        QTest::newRow("version without minor")
            << QStringList{"--server-version", "3"} << 2 << "server version";
        QTest::newRow("unknown hash") << QStringList{"--hash", "SHA1"} << 2 << "MD5 or WHIRLPOOL";
        QTest::newRow("zero idle time-out") << QStringList{"--idle-timeout", "0"} << 2 << "--idle-timeout";
        QTest::newRow("no seeded users") << QStringList{"--seed-users", "0"} << 2 << "--seed-users";
        QTest::newRow("seeded users not a number")
            << QStringList{"--seed-users", "many"} << 2 << "--seed-users";
        QTest::newRow("two seeds") << QStringList{"--seed-users", "5", "--seed-demo"} << 2
                                   << "cannot be combined";
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << 2 << "frobnicate";
        QTest::newRow("stray argument") << QStringList{"extra"} << 2 << "extra";
        // --help exits with 0 and prints to standard output, which must name --allow-remote.
        QTest::newRow("help") << QStringList{"--help"} << 0 << "--allow-remote";
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);

        // Every row gets its own --db in m_dir after its options, so no row touches any other
        // database file.
        const TRun run = runToEnd(arguments << "--db" << m_dir.filePath("cli.sqlite"));
        QCOMPARE(run.exitCode, exitCode);
        const QByteArray text = exitCode == 0 ? run.out : run.err;
        QVERIFY2(text.contains(message.toUtf8()), text.constData());
        // A failing command line writes nothing at all to standard output.
        if (exitCode != 0)
            QVERIFY(run.out.isEmpty());
    }

    void databaseUnusable_data()
    {
        QTest::addColumn<QString>("path");
        // The files are made here, in the data function, so they exist before either row runs. A
        // regular file named a-file makes any path below it impossible to create.
        QFile blocker(m_dir.filePath("a-file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.write("x");
        QFile notSqlite(m_dir.filePath("not-sqlite.sqlite"));
        QVERIFY(notSqlite.open(QIODevice::WriteOnly));
        // 4096 bytes of 'x' make a file that exists but is not a database.
        notSqlite.write(QByteArray(4096, 'x'));

        QTest::newRow("folder under a file") << m_dir.filePath("a-file/db.sqlite");
        QTest::newRow("not a database") << m_dir.filePath("not-sqlite.sqlite");
    }

    void databaseUnusable()
    {
        QFETCH(QString, path);
        const TRun run = runToEnd({"--listen", "127.0.0.1:0", "--db", path});
        // An unusable database exits with 1, unlike the option errors with 2, and the server never
        // announces an address.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("tallivex-badge-server: "), run.err.constData());
        QVERIFY(!run.out.contains("listening on"));
    }

    void stopsCleanly_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void stopsCleanly()
    {
        QFETCH(int, signalNumber);
        QProcess process;
        process.start(TServerProcess::Binary(),
                      {"--listen", "127.0.0.1:0", "--db", m_dir.filePath("stop.sqlite")});
        QVERIFY(process.waitForStarted());
        QDeadlineTimer deadline(30000);
        // Waits for the announcement line, so the signal reaches a server that is already
        // listening.
        while (!process.canReadLine() && !deadline.hasExpired())
            process.waitForReadyRead(100);
        QVERIFY(process.readLine().startsWith("listening on 127.0.0.1:"));
        ::kill(pid_t(process.processId()), signalNumber);
        QVERIFY(process.waitForFinished(30000));
        // A normal exit with code 0 shows the signal was handled; a process ended by a signal's
        // default action would report a crash exit.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

    void ipv6Loopback()
    {
        QTcpServer probe;
        // A probe listener checks that the machine has an IPv6 loopback at all; without one the
        // test is skipped rather than failed.
        if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
            QSKIP("no IPv6 loopback on this machine");
        probe.close();
        TServerProcess process;
        QString error;
        QVERIFY2(
            process.Start({"--listen", "[::1]:0", "--db", m_dir.filePath("v6.sqlite"), "--quiet"}, error),
            qPrintable(error));
        // The brackets belong only to the option syntax; Host reports the bare address.
        QCOMPARE(process.Host(), QStringLiteral("::1"));
        // Any answer proves a full exchange over IPv6; the unknown command "bogus" is answered
        // with OK.
        QVERIFY(TRawBadgeClient(process.Host(), process.Port()).Send("bogus", QString()).Ok);
        QCOMPARE(process.Stop(), 0);
    }

    // Servers below 3.0 key every connection with the key they share with
    // their clients; a client with another key cannot be understood.
    void transportKey()
    {
        TServerProcess process;
        QString error;
        QVERIFY2(process.Start({"--server-version", "2.2", "--transport-key", "Site key 42", "--db",
                                m_dir.filePath("key.sqlite"), "--quiet"},
                               error),
                 qPrintable(error));
        // Version 2.2 gives protocol 202, where the key is the shared key followed by the hash of
        // the welcome's connection data.
        TRawBadgeClient client(process.Host(), process.Port(), "RIJNDAEL", "VCLZIP");
        client.SetSharedKey("Site key 42");
        QVERIFY(client.Send("ADD", record("4242", "KEY", "keyed")).Ok);
        QCOMPARE(client.Send("GET", "4242").Data, record("4242", "KEY", "keyed"));

        // This client keeps the default shared key, so the server cannot read its request and
        // answers with an error.
        const TRawBadgeClient defaultKey(process.Host(), process.Port(), "RIJNDAEL", "VCLZIP");
        QVERIFY(defaultKey.Send("GET", "4242").Failed);
        QCOMPARE(process.Stop(), 0);
    }

    void idleConnectionClosed_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("silent") << QByteArray();
        // An unfinished line, without its line end, does not count as a request.
        QTest::newRow("half a line") << QByteArray("cmd A246F8904B30BC5CBF5C3EB2C7C16341 GE");
    }

    void idleConnectionClosed()
    {
        QFETCH(QByteArray, sent);
        TServerProcess process;
        QString error;
        // A 0.5 s idle time-out keeps the test short; fractions of a second are accepted.
        QVERIFY2(process.Start({"--idle-timeout", "0.5", "--db", m_dir.filePath("idle.sqlite")}, error),
                 qPrintable(error));
        QTcpSocket socket;
        socket.connectToHost(process.Host(), process.Port());
        QVERIFY(socket.waitForConnected(30000));
        socket.write(sent);
        bool closed = false;
        const QByteArray received = readUntilClosed(socket, 30000, closed);
        QVERIFY2(closed, "the server kept an idle connection open");
        const QList<QByteArray> lines = received.split('\n');
        QVERIFY2(lines.size() >= 2 && lines.at(1).startsWith("ERROR:"), received.constData());
        // After closing the idle connection, the server still serves others.
        QVERIFY(TRawBadgeClient(process.Host(), process.Port()).Send("bogus", QString()).Ok);
        QCOMPARE(process.Stop(), 0);
        QVERIFY(process.StandardError().contains("ERROR:No request within"));
    }

    // Many clients at once, on every worker thread, while idle connections
    // hold sockets open: every request is answered and every change kept.
    void manyParallelConnections()
    {
        TServerProcess process;
        QString error;
        QVERIFY2(process.Start({"--db", m_dir.filePath("load.sqlite"), "--quiet"}, error), qPrintable(error));

        std::vector<std::unique_ptr<QTcpSocket>> idle;
        // The 50 idle sockets are opened first and never send anything, so they hold connections
        // for the whole run.
        for (int i = 0; i < 50; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(process.Host(), process.Port());
            QVERIFY(socket->waitForConnected(30000));
            idle.push_back(std::move(socket));
        }

        constexpr int Threads = 16;
        constexpr int PerThread = 20;
        std::atomic<int> failures{0};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < Threads; ++t) {
            // t is captured by value and everything else by reference; each thread has its own
            // client and makes 20 ADD and GET pairs.
            threads.emplace_back(QThread::create([&, t] {
                const TRawBadgeClient client(process.Host(), process.Port(), "RIJNDAEL", "VCLZIP");
                for (int i = 0; i < PerThread; ++i) {
                    // Badges are 3 digits of thread and 4 of request, for example thread 2 and
                    // request 7 give "1021007"; the fixed widths keep all 320 distinct.
                    const QString badge = QStringLiteral("%1%2").arg(100 + t).arg(1000 + i);
                    const QString text = record(badge, "LOAD", QStringLiteral("u%1").arg(badge));
                    // A failed ADD skips the GET by short-circuit, so either failure counts once.
                    if (!client.Send("ADD", text).Ok || client.Send("GET", badge).Data != text)
                        ++failures;
                }
            }));
            threads.back()->start();
        }
        for (auto &thread : threads)
            QVERIFY(thread->wait(QDeadlineTimer(300000)));
        QCOMPARE(failures.load(), 0);

        const auto all = TRawBadgeClient(process.Host(), process.Port()).Send("GETALL", "qvname,load/%");
        // The fresh database holds only the users added here, so 16 × 20 = 320 records must be
        // listed, showing that every ADD was kept.
        QCOMPARE(APIText::ReadUserList(all.Data).size(), Threads * PerThread);
        for (auto &socket : idle)
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(process.Stop(), 0);
    }

    // A client may close its sending side once the request is out (as
    // "nc -N" does) and read slowly: the reply still arrives whole, also
    // when it is far larger than the socket buffers.
    void halfClosedSlowReaderGetsWholeReply_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("parameters");
        QTest::newRow("short reply") << "GET"
                                     << "1000001";
        QTest::newRow("reply of megabytes") << "GETALL"
                                            << "qvname,%";
    }

    void halfClosedSlowReaderGetsWholeReply()
    {
        QFETCH(QString, command);
        QFETCH(QString, parameters);
        QVERIFY(seededServer());
        const TServerProcess &process = *m_seededServer;
        const TRawBadgeClient client(process.Host(), process.Port());
        // The reply the ordinary client gets gives the length that the slow reader must receive.
        const TRawBadgeClient::TResult expected = client.Send(command, parameters);
        QVERIFY(expected.Answered && !expected.Data.isEmpty());

        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(process.Port());
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        // Reads until a line end has arrived; returns false when the peer closes or recv fails
        // first.
        auto readLine = [fd](QByteArray &received) {
            char chunk[65536];
            while (!received.contains('\n')) {
                const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
                if (got <= 0)
                    return false;
                received.append(chunk, got);
            }
            return true;
        };
        QByteArray welcomeLine;
        QVERIFY(readLine(welcomeLine));
        const TRawWelcome welcome = TRawWelcome::Parse(welcomeLine);
        const QByteArray request =
            client.RequestLine(welcome, command, client.Payload(welcome, command, parameters)) + "\r\n";
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE
        // that would end the test.
        QCOMPARE(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL),
                 ssize_t(request.size()));
        // The sending side is closed while the receiving side stays open.
        QCOMPARE(::shutdown(fd, SHUT_WR), 0);
        // A pause before reading lets the reply back up against the socket buffers.
        QThread::msleep(300);

        QByteArray reply;
        char chunk[65536];
        // Reads until the server closes (recv returns 0) or an error ends the loop.
        for (;;) {
            const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
            if (got <= 0)
                break;
            reply.append(chunk, got);
        }
        ::close(fd);
        QVERIFY(reply.endsWith("\r\n"));
        // The raw reply ends in CR LF, while ReplyLine does not, hence the 2.
        QCOMPARE(reply.size() - 2, expected.ReplyLine.size());
    }

    // A peer that floods one connection with a line that never ends is cut
    // off while everybody else is served; one that vanishes in the middle
    // of a long reply costs the server nothing but that connection.
    void hostilePeerLeavesOthersServed_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::newRow("100 MB without a line end") << "flood";
        QTest::newRow("vanishes mid-reply with a reset") << "reset";
        QTest::newRow("vanishes mid-reply with a close") << "close";
    }

    void hostilePeerLeavesOthersServed()
    {
        QFETCH(QString, peer);
        TServerProcess *process = seededServer();
        QVERIFY(process);
        // A second, ordinary client checks during and after the hostile acts that others are still
        // served.
        const TRawBadgeClient client(process->Host(), process->Port());
        // The time-outs on this socket keep a blocked send during the flood from hanging the test
        // past 30 s.
        const int fd = connectWithTimeouts(process->Port());
        QVERIFY(fd >= 0);
        auto servesOthers = [&] {
            const TRawBadgeClient::TResult result = client.Send("GET", "1000001");
            return result.Answered && !result.Failed && !result.Data.isEmpty();
        };

        if (peer == QLatin1String("flood")) {
            constexpr qint64 Flood = qint64(100) * 1024 * 1024;
            std::atomic<qint64> sent{0};
            std::atomic<bool> done{false};
            std::thread flood([&] {
                const QByteArray chunk(1024 * 1024, 'A');
                // Sends 1 MiB at a time until 100 MiB are out or a send fails. A send fails once
                // the server has closed the connection or the 30 s send time-out has passed.
                while (sent < Flood) {
                    const ssize_t n = ::send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
                    if (n <= 0)
                        break;
                    sent += n;
                }
                done = true;
            });
            int served = 0;
            bool allServed = true;
            // Others are tried again and again while the flood runs, at least 3 times, within 120
            // s. Once one try fails, allServed stays false and the remaining calls are skipped.
            for (QDeadlineTimer deadline(120000); !deadline.hasExpired() && (!done || served < 3); ++served)
                allServed = allServed && servesOthers();
            flood.join();
            QVERIFY2(done, "the flood neither ended nor was cut off within 120 s");
            QVERIFY2(allServed, "a client went unserved during the flood");
            // The line was refused long before its end: the connection closed.
            QVERIFY2(sent < Flood,
                     qPrintable(QStringLiteral("the server took all %1 bytes").arg(sent.load())));
        } else {
            QByteArray received;
            char chunk[65536];
            // Reads until the welcome's line end; only the part up to the first line end is
            // parsed.
            while (!received.contains('\n')) {
                const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
                QVERIFY2(got > 0, "no welcome");
                received.append(chunk, got);
            }
            const TRawWelcome welcome = TRawWelcome::Parse(received.left(received.indexOf('\n') + 1));
            const QByteArray request =
                client.RequestLine(welcome, "GETALL", client.Payload(welcome, "GETALL", "qvname,%")) + "\r\n";
            QCOMPARE(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL),
                     ssize_t(request.size()));
            // A little of the reply of megabytes, then gone.
            received.clear();
            // At least 64 KiB of the reply arrive first, so the server is in the middle of writing
            // it when the peer goes.
            while (received.size() < 65536) {
                const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
                QVERIFY2(got > 0, "the reply did not start");
                received.append(chunk, got);
            }
            if (peer == QLatin1String("reset")) {
                // A linger time of zero makes the close below reset the connection instead of
                // ending it in order.
                const linger abort{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
            }
        }
        ::close(fd);
        // Whichever way the hostile connection ended, the server still answers others and keeps
        // running.
        QVERIFY(servesOthers());
        QVERIFY(process->IsRunning());
    }

    // Out of descriptors, the server neither spins on the connections it
    // cannot take nor stops taking them: it pauses, and serves again once
    // descriptors are free. Connections never take its last descriptors: a
    // worker opening its database, SQLite's temporary files and the runtime
    // need some while every connection waits.
    void descriptorExhaustionPausesAccepting()
    {
        const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
        // prlimit sets the descriptor limit for the server alone, leaving the test's own limit
        // untouched.
        if (prlimit.isEmpty())
            QSKIP("prlimit (util-linux) is needed");
        // prlimit runs as the program, with the server binary and its options as prlimit's
        // arguments; --nofile=48:48 sets the soft and hard limits alike.
        constexpr int Limit = 48;
        TServerProcess process;
        QString error;
        // Room for the server's own descriptors, its reserve and some
        // connections, but not for all of the idle ones below.
        QVERIFY2(process.TBadgeServerProcess::Start(
                     prlimit,
                     QStringList{QStringLiteral("--nofile=%1:%1").arg(Limit), TServerProcess::Binary(),
                                 "--db", m_dir.filePath("descriptors.sqlite"), "--idle-timeout", "60"},
                     error),
                 qPrintable(error));
        // One request served before the idle sockets arrive shows that the server works under the
        // limit.
        QVERIFY(TRawBadgeClient(process.Host(), process.Port()).Send("GET", "1").Answered);

        std::vector<std::unique_ptr<QTcpSocket>> idle;
        // 48 idle connections, as many as the whole limit, cannot all fit beside the server's own
        // descriptors.
        for (int i = 0; i < Limit; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            socket->connectToHost(process.Host(), process.Port());
            QVERIFY(socket->waitForConnected(30000));
            idle.push_back(std::move(socket));
        }
        // Waits up to 30 s for the server's message that it cannot take a connection.
        QVERIFY2(process.WaitForStandardError("cannot take a connection", 0, 30000),
                 process.StandardError().constData());
        const double before = cpuSeconds(process.ProcessId());
        QThread::msleep(1000);
        const double spent = cpuSeconds(process.ProcessId()) - before;
        // While paused, the server must spend under 0.3 s of CPU per second, so it is not retrying
        // in a busy loop.
        QVERIFY2(spent < 0.3, qPrintable(QStringLiteral("%1 s of CPU in 1 s while paused").arg(spent)));
        // Descriptors inherited from whoever started the test may lie above
        // the limit; they are not the server's.
        int open = 0;
        for (const QString &name : QDir(QStringLiteral("/proc/%1/fd").arg(process.ProcessId()))
                                       .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
            open += name.toInt() < Limit ? 1 : 0;
        // At least 4 of the 48 descriptors must still be free while the server is paused.
        QVERIFY2(Limit - open >= 4,
                 qPrintable(QStringLiteral("%1 of %2 descriptors open while paused").arg(open).arg(Limit)));

        // Closing the idle sockets frees descriptors, and the server must then serve again within
        // 30 s.
        idle.clear();
        bool served = false;
        for (QDeadlineTimer deadline(30000); !deadline.hasExpired() && !served;)
            served = TRawBadgeClient(process.Host(), process.Port()).Send("GET", "1").Answered;
        QVERIFY2(served, qPrintable(QStringLiteral("no request served after the descriptors were free again; "
                                                   "the server's output:\n") +
                                    QString::fromUtf8(process.StandardError())));
        QCOMPARE(process.Stop(), 0);
    }

    void persistsAcrossRestart()
    {
        const QString db = m_dir.filePath("restart.sqlite");
        const QString id = QStringLiteral("{11111111-2222-4333-8444-555555555555}");
        TServerProcess process;
        QString error;
        QVERIFY2(process.Start({"--db", db, "--quiet"}, error), qPrintable(error));
        {
            const TRawBadgeClient client(process.Host(), process.Port(), "TWOFISH", "VCLZIP");
            QVERIFY(client.Send("ADD", record("31337", "KEEP", "kept")).Ok);
            // The three calls add a schedule, set its text and attach the badge, so a user, a
            // schedule and their link are all stored.
            QVERIFY(client.Send("AS", APIText::AddScheduleParams(id, "Kept")).Ok);
            QVERIFY(client.Send("SS", APIText::SetScheduleParams(id, "K=2,T=0,I=0,\"M=01,15\"")).Ok);
            QVERIFY(client.Send("ABS", APIText::AddBadgeIDToScheduleParams(id, "31337")).Ok);
        }
        // The first process ends before a second one opens the same file.
        QCOMPARE(process.Stop(), 0);

        // The second run speaks protocol 202 without encryption, so the data is read through a
        // different protocol from the one it was written with.
        QVERIFY2(process.Start({"--db", db, "--quiet", "--server-version", "2.2"}, error), qPrintable(error));
        const TRawBadgeClient client(process.Host(), process.Port(), "NONE", "NONE");
        QCOMPARE(client.Send("GET", "31337").Data, record("31337", "KEEP", "kept"));
        const QList<APIText::TScheduleInfo> schedules =
            APIText::ReadScheduleList(client.Send("GS", QString()).Data);
        QCOMPARE(schedules.size(), 1);
        QCOMPARE(schedules.at(0).Name, QStringLiteral("Kept"));
        QCOMPARE(schedules.at(0).ScheduleText, QStringLiteral("K=2,T=0,I=0,\"M=01,15\""));
        // The time the schedule text was set survives the restart as well.
        QVERIFY(!schedules.at(0).LastSet.isEmpty());
        QCOMPARE(APIText::ReadScheduleBadgeList(
                     client.Send("GBS", APIText::GetAllBadgesInScheduleParams(id)).Data),
                 QStringList{"31337"});
        QCOMPARE(process.Stop(), 0);
    }

    void seedDemo()
    {
        const QString db = m_dir.filePath("demo.sqlite");
        TServerProcess process;
        QString error;
        QVERIFY2(process.Start({"--db", db, "--seed-demo"}, error), qPrintable(error));
        {
            const TRawBadgeClient client(process.Host(), process.Port());
            const QStringList users = APIText::ReadUserList(client.Send("GETALL", "qvname,%").Data);
            QVERIFY(users.size() >= 3);
            QStringList domains;
            for (const QString &text : users) {
                const TQVUser user(text);
                QVERIFY(!user.BadgeID().isEmpty());
                QVERIFY(!user.NTName().isEmpty());
                if (!domains.contains(user.NTDomain()))
                    domains.append(user.NTDomain());
            }
            QVERIFY(domains.size() >= 2);
            const QList<APIText::TScheduleInfo> schedules =
                APIText::ReadScheduleList(client.Send("GS", QString()).Data);
            QVERIFY(schedules.size() >= 2);
            int attached = 0;
            for (const APIText::TScheduleInfo &schedule : schedules) {
                QVERIFY(!schedule.Name.isEmpty());
                attached += int(
                    APIText::ReadScheduleBadgeList(
                        client.Send("GBS", APIText::GetAllBadgesInScheduleParams(schedule.ScheduleID)).Data)
                        .size());
            }
            QVERIFY(attached > 0);
            // One user is deleted so that any reseeding on restart would show as a change in the
            // count.
            QVERIFY(client.Send("DELETE", TQVUser(users.first()).BadgeID()).Ok);
            QCOMPARE(process.Stop(), 0);

            // A database that holds anything is not seeded again.
            QVERIFY2(process.Start({"--db", db, "--seed-demo"}, error), qPrintable(error));
            const TRawBadgeClient again(process.Host(), process.Port());
            // One user fewer than before, so the demo data was not added again.
            QCOMPARE(APIText::ReadUserList(again.Send("GETALL", "qvname,%").Data).size(), users.size() - 1);
        }
        QCOMPARE(process.Stop(), 0);
        // The server's standard error mentions --seed-demo.
        QVERIFY(process.StandardError().contains("--seed-demo"));
    }

    void seedUsers()
    {
        const QString db = m_dir.filePath("synthetic.sqlite");
        constexpr int count = 2500;
        TServerProcess process;
        QString error;
        QVERIFY2(process.Start({"--db", db, "--seed-users", QString::number(count)}, error),
                 qPrintable(error));
        {
            // RIJNDAEL256 with VCLZIP carries the full list of 2500 users in one reply.
            const TRawBadgeClient client(process.Host(), process.Port(), "RIJNDAEL256", "VCLZIP");
            const QStringList users = APIText::ReadUserList(client.Send("GETALL", "qvname,%").Data);
            QCOMPARE(users.size(), count);
            QSet<QString> badges;
            QSet<QString> names;
            QSet<QString> domains;
            for (const QString &text : users) {
                const TQVUser user(text);
                QVERIFY(!user.BadgeID().isEmpty());
                QVERIFY(!user.NTName().isEmpty());
                QVERIFY(!user.NTDomain().isEmpty());
                badges.insert(user.BadgeID());
                names.insert(user.NTName());
                domains.insert(user.NTDomain());
            }
            // Badges and account names are all distinct, while domains repeat among at least 3
            // values.
            QCOMPARE(badges.size(), count);
            QCOMPARE(names.size(), count);
            QVERIFY(domains.size() >= 3);
            // A seeded user is an ordinary one: found by its badge, deleted.
            const TQVUser first(users.first());
            QCOMPARE(TQVUser(client.Send("GET", first.BadgeID()).Data).NTName(), first.NTName());
            QVERIFY(client.Send("DELETE", first.BadgeID()).Ok);
        }
        QCOMPARE(process.Stop(), 0);

        // A table that holds users is not filled again.
        QVERIFY2(process.Start({"--db", db, "--seed-users", "10"}, error), qPrintable(error));
        {
            const TRawBadgeClient client(process.Host(), process.Port());
            // 2499 users: the earlier deletion stands and --seed-users 10 added nothing.
            QCOMPARE(APIText::ReadUserList(client.Send("GETALL", "qvname,%").Data).size(), count - 1);
        }
        QCOMPARE(process.Stop(), 0);
        QVERIFY(process.StandardError().contains("--seed-users"));
    }
};

QTEST_GUILESS_MAIN(TestBadgeServerOperation)
#include "TestBadgeServerOperation.moc"
