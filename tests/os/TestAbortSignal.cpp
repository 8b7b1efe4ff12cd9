// The abort signal that lets the window give up on a server call: a thread's
// pause and socket waits end at once when another thread raises it, and a
// thread without one waits as before. Every peer listens on loopback.

#include "AbortSignal.h"
#include "TcpConnection.h"

#include <QElapsedTimer>
#include <QTest>
#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Generous: what must end "at once" ends far sooner even on a busy machine,
// and what must not end early is asked to wait far longer than this.
constexpr int PromptMs = 10000;
constexpr int LongWaitMs = 120000;

// A listener on loopback that takes connections into its backlog and never
// says a word.
class SilentListener
{
public:
    SilentListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), size) != 0 || ::listen(m_fd, 8) != 0)
            return;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(m_fd); }
    uint16_t Port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

// What a wait on a thread with the signal installed ended with, and after how long.
struct TEnded
{
    QString What;
    qint64 Ms = 0;
};

template<class Wait>
std::future<TEnded> WaitOnThread(std::shared_ptr<AbortSignal> signal, std::promise<void> &started, Wait wait)
{
    return std::async(std::launch::async, [signal, &started, wait] {
        const AbortSignal::TScope scope(signal);
        QElapsedTimer clock;
        clock.start();
        started.set_value();
        TEnded ended;
        try {
            wait();
            ended.What = QStringLiteral("returned");
        } catch (const EOperationAborted &error) {
            ended.What = error.Message();
        } catch (const std::exception &error) {
            ended.What = QString::fromUtf8(error.what());
        }
        ended.Ms = clock.elapsed();
        return ended;
    });
}

} // namespace

class TestAbortSignal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void raisedFromAnotherThreadEndsTheWait_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::newRow("pause") << "pause";
        QTest::newRow("reading a line from a silent server") << "read";
    }

    void raisedFromAnotherThreadEndsTheWait()
    {
        QFETCH(QString, wait);
        SilentListener listener;
        QVERIFY(listener.Port() != 0);
        auto signal = std::make_shared<AbortSignal>();
        std::promise<void> started;
        const uint16_t port = listener.Port();
        std::future<TEnded> ended = WaitOnThread(signal, started, [wait, port] {
            if (wait == QLatin1String("pause")) {
                AbortSignal::Sleep(LongWaitMs);
                return;
            }
            TcpConnection connection;
            connection.Connect(QStringLiteral("127.0.0.1"), port, TcpAddressFamily::IPv4, PromptMs);
            connection.ReadLine(100, LongWaitMs);
        });
        started.get_future().wait();
        signal->Raise();
        QVERIFY2(ended.wait_for(std::chrono::milliseconds(PromptMs)) == std::future_status::ready,
                 "the wait did not end after the signal was raised");
        const TEnded result = ended.get();
        QCOMPARE(result.What, QStringLiteral("The operation was abandoned."));
        QVERIFY2(result.Ms < PromptMs, qPrintable(QString::number(result.Ms)));
    }

    void raisedBeforeAConnectRefusesToStart()
    {
        SilentListener listener;
        auto signal = std::make_shared<AbortSignal>();
        signal->Raise();
        const AbortSignal::TScope scope(signal);
        TcpConnection connection;
        QVERIFY_THROWS_EXCEPTION(EOperationAborted,
                                 connection.Connect(QStringLiteral("127.0.0.1"), listener.Port(),
                                                    TcpAddressFamily::IPv4, PromptMs));
        QVERIFY(!connection.IsConnected());
        QVERIFY_THROWS_EXCEPTION(EOperationAborted, AbortSignal::Sleep(LongWaitMs));
    }

    void waitsAsBeforeUntilRaised_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::newRow("no signal on the thread") << false;
        QTest::newRow("a signal nobody raises") << true;
    }

    void waitsAsBeforeUntilRaised()
    {
        QFETCH(bool, installed);
        std::optional<AbortSignal::TScope> scope;
        if (installed)
            scope.emplace(std::make_shared<AbortSignal>());
        QCOMPARE(AbortSignal::Current() != nullptr, installed);
        QElapsedTimer clock;
        clock.start();
        AbortSignal::Sleep(50);
        QVERIFY2(clock.elapsed() >= 50, qPrintable(QString::number(clock.elapsed())));

        // The read still ends by its own time-out.
        SilentListener listener;
        TcpConnection connection;
        connection.Connect(QStringLiteral("127.0.0.1"), listener.Port(), TcpAddressFamily::IPv4, PromptMs);
        QVERIFY_THROWS_EXCEPTION(ETcpReadTimeout, connection.ReadLine(100, 50));
    }

    void scopesNestAndRestore()
    {
        QCOMPARE(AbortSignal::Current(), nullptr);
        auto outer = std::make_shared<AbortSignal>();
        {
            const AbortSignal::TScope first(outer);
            {
                const AbortSignal::TScope second(std::make_shared<AbortSignal>());
                QVERIFY(AbortSignal::Current() != outer.get());
            }
            QCOMPARE(AbortSignal::Current(), outer.get());
        }
        QCOMPARE(AbortSignal::Current(), nullptr);
    }
};

QTEST_GUILESS_MAIN(TestAbortSignal)
#include "TestAbortSignal.moc"
