/*
 * Handles the program-wide --help and --version first. It then installs the server-notification
 * sender and hands the remaining arguments to the command whose name matches the first one.
 */
#include "CtlCommand.h"
#include "TallivexVersion.h"
#include "unitNotifyUserSender.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

void printUsage(QTextStream &out)
{
    out << "Usage: tallivexctl COMMAND [OPTIONS] [ARGUMENTS]\n\n"
        << "The Brindlecor Tallivex command line for support engineers.\n\n"
        << "Options:\n  -h, --help      Show this help.\n  -v, --version   Show the version.\n\nCommands:\n";
    for (const CtlCommand &command : AllCtlCommands())
        out << "  " << command.name.leftJustified(16) << command.summary << "\n";
    out << "\n'tallivexctl COMMAND --help' describes one command.\n";
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tallivexctl"));

    QStringList arguments = QCoreApplication::arguments();
    // The program's path goes; what remains starts with the command.
    arguments.removeFirst();
    if (arguments.isEmpty() || arguments.first() == QStringLiteral("--help") ||
        arguments.first() == QStringLiteral("-h")) {
        // With no arguments the usage goes to stderr and the exit is CtlUsage; an explicit --help
        // prints it to stdout and exits with 0.
        QTextStream out(arguments.isEmpty() ? stderr : stdout);
        printUsage(out);
        return arguments.isEmpty() ? CtlUsage : CtlOk;
    }

    if (arguments.first() == QStringLiteral("--version") || arguments.first() == QStringLiteral("-v")) {
        QTextStream(stdout) << "tallivexctl " << TALLIVEX_VERSION << "\n";
        return CtlOk;
    }

    // A command the server answers with "OK" tells this desktop's
    // notification program that the server is up.
    InstallServerNotificationSender();

    const QString name = arguments.takeFirst();
    for (const CtlCommand &command : AllCtlCommands()) {
        // Names match exactly, letter case included, and the first match wins.
        if (command.name == name)
            return command.run(arguments);
    }
    QTextStream err(stderr);
    err << "tallivexctl: unknown command '" << name << "'\n\n";
    printUsage(err);
    return CtlUsage;
}
