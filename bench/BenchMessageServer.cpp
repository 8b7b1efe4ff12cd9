// Throughput of the message server: queue-and-fetch round trips per second
// through the client interfaces against tallivex-messaged, beside the same
// two calls (same argument and reply types) answered by a trivial service on
// the same private bus. The ratio is what the server and its client add to
// bare D-Bus method calls; target at most 1.5.

#include "BenchDBusSupport.h"
#include "BenchSupport.h"
#include "NamedEvent.h"
#include "unitMessageServer.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Where the trivial service lives; EchoCall builds every call against these three, and main waits
// for EchoName to have an owner.
const QString EchoName = QStringLiteral("com.brindlecor.Tallivex.BenchEcho");
const QString EchoPath = QStringLiteral("/echo");
const QString EchoInterface = QStringLiteral("com.brindlecor.Tallivex.BenchEcho");
constexpr double Target = 1.5;

// Answers QueueMessage and FetchMessage with constant replies of the real
// types, and does nothing else.
class TEchoObject : public QDBusVirtualObject
{
public:
    // No introspection data is needed, because the calls are built by hand rather than through a
    // generated interface.
    QString introspect(const QString &) const override { return QString(); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // QueueMessage gets an int and FetchMessage a five-value list, so the bare calls carry the
        // same reply types as the real server's; any other member returns false and stays
        // unhandled.
        if (message.member() == QLatin1String("QueueMessage"))
            connection.send(message.createReply(QVariant(0)));
        else if (message.member() == QLatin1String("FetchMessage"))
            connection.send(message.createReply(
                QList<QVariant>{QStringLiteral("SCAN_USER"), QStringLiteral("1F|26"), 0, 60, 0}));
        else
            return false;
        return true;
    }
};

// Runs in the child process main starts with --echo-service. The object is registered before the
// name, so once WaitForName sees the name the path already answers.
int RunEchoService(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TEchoObject echo;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerVirtualObject(EchoPath, &echo) || !bus.registerService(EchoName))
        return 1;
    return app.exec();
}

QDBusMessage EchoCall(const QString &method, const QList<QVariant> &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(EchoName, EchoPath, EchoInterface, method);
    call.setArguments(arguments);
    // With auto-start off, a call to a name without an owner fails at once instead of the bus
    // trying to activate a service.
    call.setAutoStartService(false);
    return call;
}

// Seconds for Pairs queue-and-fetch round trips through the client.
double TimeServer(IMessageServer &server, int pairs)
{
    // Each pair queues one message and fetches it straight back, so the instance's queue stays
    // near empty; the client's return values are not checked.
    const QString channel = ProxReaderChannel;
    const QString instance = QStringLiteral("bench");
    const double start = Bench::WallSeconds();
    for (int i = 0; i < pairs; ++i) {
        server.QueueMessage(channel, instance, ScanUserKind, QStringLiteral("1F|26"), i,
                            MessageLifetimeSeconds);
        server.FetchMessage(channel, instance);
    }
    return Bench::WallSeconds() - start;
}

double TimeEcho(int pairs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString channel = ProxReaderChannel;
    const QString instance = QStringLiteral("bench");
    const double start = Bench::WallSeconds();
    for (int i = 0; i < pairs; ++i) {
        // Blocking calls with a 5 s timeout: one synchronous round trip per call, the same shape
        // as the server side.
        const QDBusMessage queued = bus.call(
            EchoCall(QStringLiteral("QueueMessage"),
                     {channel, instance, ScanUserKind, QStringLiteral("1F|26"), i, MessageLifetimeSeconds}),
            QDBus::Block, 5000);
        const QDBusMessage fetched =
            bus.call(EchoCall(QStringLiteral("FetchMessage"), {channel, instance}), QDBus::Block, 5000);
        // Either reply failing ends the benchmark, but only the fetch's error text is printed.
        if (queued.type() != QDBusMessage::ReplyMessage || fetched.type() != QDBusMessage::ReplyMessage) {
            std::fprintf(stderr, "the trivial service failed: %s\n", qPrintable(fetched.errorMessage()));
            std::exit(2);
        }
    }
    return Bench::WallSeconds() - start;
}

} // namespace

int main(int argc, char *argv[])
{
    // Checked before EnsurePrivateBus, so the echo child skips all of main's set-up and only
    // serves.
    if (argc > 1 && std::strcmp(argv[1], "--echo-service") == 0)
        return RunEchoService(argc, argv);
    // The first run never gets past this line; everything after it runs on the private bus.
    BenchBus::EnsurePrivateBus(argc, argv);
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const bool check = app.arguments().contains(QStringLiteral("--check"));
    const int pairs = quick ? 500 : 2000;
    const int rounds = quick ? 3 : 7;

    // The daemon's destructor terminates it when main returns, after the echo service has been
    // stopped.
    BenchBus::TMessaged messaged;
    QProcess echo;
    echo.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--echo-service")});
    if (!echo.waitForStarted(10000) || !BenchBus::WaitForName(EchoName)) {
        std::fprintf(stderr, "the trivial service did not start\n");
        return 2;
    }

    // The instance has an event, as a real client's has: every queued
    // message sets it.
    const QString eventName = QStringLiteral("tallivex-bench-%1").arg(::getpid());
    const auto event = TNamedEvent::OpenOrCreate(QStringLiteral("Global\\") + eventName);
    const auto server = GetActiveMessageServer();
    // The instance is registered before any timing, so every queued message has an instance and an
    // event to set.
    server->RegisterInstance(ProxReaderChannel, QStringLiteral("bench"), eventName);

    // One unrecorded quarter-length pass of each side warms up both connections and services.
    TimeServer(*server, pairs / 4);
    TimeEcho(pairs / 4);
    std::vector<double> serverRates;
    std::vector<double> echoRates;
    for (int round = 0; round < rounds; ++round) {
        // Server and echo alternate within each round, so a slow stretch of the machine hits both
        // lists alike.
        serverRates.push_back(pairs / TimeServer(*server, pairs));
        echoRates.push_back(pairs / TimeEcho(pairs));
    }
    const double serverRate = Bench::Median(serverRates);
    const double echoRate = Bench::Median(echoRates);
    // Echo rate over server rate is server time over echo time: an echo rate of 20000 pairs/s
    // against 10000 gives 2.0, which misses the target.
    const double ratio = echoRate / serverRate;

    std::printf("BenchMessageServer: %d queue+fetch round trips per round, median of %d rounds\n", pairs,
                rounds);
    std::printf("  %-44s %10.0f pairs/s  (%6.1f us per pair)\n", "tallivex-messaged via IMessageServer",
                serverRate, 1e6 / serverRate);
    std::printf("  %-44s %10.0f pairs/s  (%6.1f us per pair)\n", "trivial service, bare D-Bus calls",
                echoRate, 1e6 / echoRate);
    std::printf("  ratio %.2f (target <= %.1f): %s\n", ratio, Target, ratio <= Target ? "met" : "MISSED");

    echo.terminate();
    echo.waitForFinished(10000);
    // Exits 1 only when --check was given and the ratio is above the target.
    return check && ratio > Target ? 1 : 0;
}
