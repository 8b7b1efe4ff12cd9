// tallivex-messaged: the local message server on the D-Bus session bus. It
// owns the well-known name RURAZAdudaveza.clsMessaging and keeps a queue of
// messages per channel and registered instance; the session bus starts it on
// demand from its service file, or it runs by hand in the foreground.

#include "MessageServerObject.h"
#include "SignalWatcher.h"
#include "TallivexVersion.h"
#include "unitMessageServer.h"
#include "unitMessageServerDBus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTimer>
#include <cstdio>

namespace {

// An absent option leaves limit at its TMessageStoreLimits default. "0", "-3" and "abc" print the
// error, naming the option by its first name, and return false.
bool ReadLimit(const QCommandLineParser &parser, const QCommandLineOption &option, int &limit)
{
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value < 1) {
        std::fprintf(stderr, "tallivex-messaged: --%s takes a whole number of at least 1\n",
                     qPrintable(option.names().first()));
        return false;
    }
    limit = value;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object must exist before the parser processes the arguments and before the
    // timer and D-Bus objects below are used.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tallivex-messaged"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "The Brindlecor Tallivex local message server. Owns %1 on the D-Bus session bus and keeps\n"
            "queues of messages per channel and registered instance (badge scans, reader state,\n"
            "user notices). Queued messages live at most 60 seconds. Runs in the foreground until\n"
            "SIGINT or SIGTERM; the session bus also starts it on demand from its service file.")
            .arg(MessageServerProgID));
    parser.addHelpOption();
    // Only the long form: -v is --verbose.
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version and exit."));
    parser.addOption(version);
    const QCommandLineOption verbose(QStringList{QStringLiteral("v"), QStringLiteral("verbose")},
                                     QStringLiteral("Write one line per call on stderr."));
    const QCommandLineOption maxMessages(QStringLiteral("max-messages"),
                                         QStringLiteral("Messages kept per instance (default 1000)."),
                                         QStringLiteral("N"));
    const QCommandLineOption maxInstances(QStringLiteral("max-instances"),
                                          QStringLiteral("Instances kept per channel (default 256)."),
                                          QStringLiteral("N"));
    const QCommandLineOption maxChannels(QStringLiteral("max-channels"),
                                         QStringLiteral("Channels kept (default 64)."), QStringLiteral("N"));
    parser.addOptions({verbose, maxMessages, maxInstances, maxChannels});
    // process() itself prints help and exits on --help, and exits with an error on an unknown
    // option.
    parser.process(app);
    if (parser.isSet(version)) {
        std::printf("tallivex-messaged %s\n", TALLIVEX_VERSION);
        return 0;
    }
    // Usage mistakes end with status 2, failures on the bus with 1.
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "tallivex-messaged: takes no arguments (see --help)\n");
        return 2;
    }

    TMessageStoreLimits limits;
    // Stops at the first bad value, so only one error is printed.
    if (!ReadLimit(parser, maxMessages, limits.MaxMessagesPerInstance) ||
        !ReadLimit(parser, maxInstances, limits.MaxInstancesPerChannel) ||
        !ReadLimit(parser, maxChannels, limits.MaxChannels))
        return 2;

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "tallivex-messaged: no D-Bus session bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    // The object is exported before the name is requested, so a call arriving as soon as the name
    // is owned finds it.
    TMessageServerObject server(limits, parser.isSet(verbose));
    if (!bus.registerVirtualObject(MessageServerDBus::ObjectPath, &server)) {
        std::fprintf(stderr, "tallivex-messaged: cannot export %s: %s\n",
                     qPrintable(MessageServerDBus::ObjectPath), qPrintable(bus.lastError().message()));
        return 1;
    }
    // With DontQueueService, a second server fails at once instead of waiting in line;
    // DontAllowReplacement keeps another process from taking the name over later.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> owned =
        bus.interface()->registerService(MessageServerProgID, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    // An invalid reply means the bus call itself failed; a valid reply other than
    // ServiceRegistered means another process already owns the name.
    if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered) {
        std::fprintf(stderr, "tallivex-messaged: cannot own %s on the session bus: %s\n",
                     qPrintable(MessageServerProgID),
                     owned.isValid() ? "another message server owns it"
                                     : qPrintable(owned.error().message()));
        return 1;
    }
    // Losing the name (the bus going away) ends this server too.
    QObject::connect(bus.interface(), &QDBusConnectionInterface::serviceUnregistered, &app,
                     [](const QString &name) {
                         // The signal arrives for any name leaving the bus; only this server's own
                         // name ends it.
                         if (name == MessageServerProgID)
                             QCoreApplication::exit(1);
                     });

    // Once a second: drop expired messages, and end with the bus (a session
    // that closed leaves no one to serve).
    QTimer sweep;
    // Captures server and bus by reference; both are locals of main that outlive app.exec(), the
    // only time the timer fires.
    QObject::connect(&sweep, &QTimer::timeout, &app, [&server, &bus] {
        server.DropExpired();
        if (!bus.isConnected()) {
            std::fprintf(stderr, "tallivex-messaged: the session bus has gone\n");
            QCoreApplication::exit(1);
        }
    });
    // 1000 ms: between sweeps an expired message can linger up to about a second, but every lookup
    // in the store drops it anyway.
    sweep.start(1000);

    TSignalWatcher signals;
    // SIGINT or SIGTERM end the event loop with status 0; the signal number is ignored.
    QObject::connect(&signals, &TSignalWatcher::Stop, &app, [](int) { QCoreApplication::quit(); });

    if (parser.isSet(verbose))
        std::fprintf(stderr, "tallivex-messaged: serving %s at %s on the session bus\n",
                     qPrintable(MessageServerProgID), qPrintable(MessageServerDBus::ObjectPath));
    const int status = app.exec();
    // Runs after the event loop ends, releasing the name and unexporting the object while server
    // still exists.
    bus.interface()->unregisterService(MessageServerProgID);
    bus.unregisterObject(MessageServerDBus::ObjectPath);
    return status;
}
