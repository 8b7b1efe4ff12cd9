#include "AnsiCodePage.h"
#include "BadgeServer.h"
#include "BadgeStore.h"
#include "DemoData.h"
#include "ServerOptions.h"
#include "SignalWatcher.h"
#include "unitCodecRegistry.h"
#include "unitZIPCompression.h"

#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Each open connection holds a descriptor; the usual soft limit of 1024
// would refuse connections long before the machine runs short.
void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int Run(const TServerOptions &options)
{
    TRequestLog log(options.Quiet);
    RaiseDescriptorLimit();
    RegisterAllCodecs();
    // Replies are deflated for speed; the client inflates any level.
    TZIPCompression::SetWriteLevel(options.ZipLevel);
    TServerContext context{options.Version,
                           options.HashID,
                           AnsiCodePage::FromUnicode(options.TransportKey),
                           options.IdleTimeout,
                           options.DatabasePath,
                           options.MaxReplyCharacters,
                           WireProtocol::TCommunicationsTypes(),
                           &log};

    {
        // Creates the schema before any worker runs, and finds a bad path now.
        TBadgeStore store(options.DatabasePath);
        if (options.SeedDemo && !SeedDemoData(store))
            log.Notice(QStringLiteral("the database holds data already; --seed-demo left it alone"));
        if (options.SeedUsers > 0 && !SeedSyntheticUsers(store, options.SeedUsers))
            log.Notice(QStringLiteral("the database holds users already; --seed-users left it alone"));
    }

    TSignalWatcher signalWatcher;
    TBadgeServer server(context, std::max(2, QThread::idealThreadCount()));
    QObject::connect(&signalWatcher, &TSignalWatcher::Stop, QCoreApplication::instance(),
                     [&log](int signalNumber) {
                         log.Notice(QStringLiteral("signal %1: shutting down").arg(signalNumber));
                         QCoreApplication::quit();
                     });
    server.Start(options.Address, options.Port);

    const QString endpoint = TServerOptions::HostText(server.serverAddress()) + QLatin1Char(':') +
                             QString::number(server.serverPort());
    std::printf("listening on %s\n", qPrintable(endpoint));
    std::fflush(stdout);
    log.Notice(QStringLiteral("server version %1 (protocol %2), database %3")
                   .arg(options.Version.Text())
                   .arg(options.Version.ProtocolVersion())
                   .arg(options.DatabasePath));

    const int result = QCoreApplication::exec();
    server.Stop();
    log.Notice(QStringLiteral("stopped"));
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    // The server's event loops only watch sockets and timers: the plain Unix
    // dispatcher does that with less work per wake-up than the GLib one.
    qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("brindlecor"));
    QCoreApplication::setApplicationName(QStringLiteral("tallivex-badge-server"));

    TServerOptions options;
    int exitCode = 0;
    if (!ParseServerOptions(QCoreApplication::arguments(), options, exitCode))
        return exitCode;
    try {
        return Run(options);
    } catch (const Exception &error) {
        std::fprintf(stderr, "tallivex-badge-server: %s\n", qPrintable(error.Message()));
        return 1;
    }
}
