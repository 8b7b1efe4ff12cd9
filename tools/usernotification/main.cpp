// usernotification: the user-notification program of a desktop session. It
// takes the notices the Administrator and the command client queue on the
// local message server for this session (a badge that cannot be used, the
// badge server down or up again) and shows them as desktop notifications.
// One copy runs per session; the XDG autostart entry starts it at login.

#include "DesktopNotifier.h"
#include "NamedMutex.h"
#include "NoticeReceiver.h"
#include "SignalWatcher.h"
#include "TallivexVersion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("usernotification"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows the Brindlecor Tallivex notices of this desktop session (a badge that cannot be used,\n"
        "the badge server down or up again) as desktop notifications. It registers with the local\n"
        "message server on the channels USER_NOTIFICATIONS and APP_NOTIFICATIONS and runs until\n"
        "SIGINT or SIGTERM, or until the session bus goes. Without a notification service the\n"
        "notices go to stderr. One copy runs per session."));
    parser.addHelpOption();
    // Only the long form: -v is --verbose.
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version and exit."));
    parser.addOption(version);
    const QCommandLineOption stderrOnly(QStringLiteral("stderr"),
                                        QStringLiteral("Write the notices to stderr, never to the desktop."));
    const QCommandLineOption verbose(QStringList{QStringLiteral("v"), QStringLiteral("verbose")},
                                     QStringLiteral("Write one line per message received on stderr."));
    parser.addOptions({stderrOnly, verbose});
    parser.process(app);
    if (parser.isSet(version)) {
        std::printf("usernotification %s\n", TALLIVEX_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "usernotification: takes no arguments (see --help)\n");
        return 2;
    }

    // From here on SIGINT and SIGTERM end the program in order (taken while
    // starting, they end it as soon as its loop runs).
    TSignalWatcher signals;
    QObject::connect(&signals, &TSignalWatcher::Stop, &app, [](int) { QCoreApplication::quit(); });

    // A second copy in the session would register instances that no notice
    // is ever sent to.
    std::unique_ptr<NamedMutex> oneCopy;
    try {
        oneCopy = NamedMutex::OpenOrCreate(QStringLiteral("Local\\Brindlecor.usernotification"));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "usernotification: %s\n", error.what());
        return 1;
    }
    if (!oneCopy->Created()) {
        std::fprintf(stderr, "usernotification: already running in this session\n");
        return 0;
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "usernotification: no D-Bus session bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }

    TDesktopNotifier notifier(parser.isSet(stderrOnly));
    TNoticeReceiver receiver(notifier, parser.isSet(verbose));
    receiver.Start();
    if (parser.isSet(verbose))
        std::fprintf(stderr, "usernotification: listening as %s\n", qUtf8Printable(receiver.InstanceName()));

    // A session that closed leaves no one to tell.
    QTimer busWatch;
    QObject::connect(&busWatch, &QTimer::timeout, &app, [&bus] {
        if (!bus.isConnected()) {
            std::fprintf(stderr, "usernotification: the session bus has gone\n");
            QCoreApplication::exit(1);
        }
    });
    busWatch.start(1000);

    return app.exec();
}
