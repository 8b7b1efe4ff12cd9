#pragma once

#include <QByteArray>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <vector>

// Exit status of tallivexctl: 0 only when everything asked for was done.
enum CtlExit : int
{
    CtlOk = 0,
    CtlFailed = 1, // the work itself failed (server error, bad data, ...)
    CtlUsage = 2,  // the command line was wrong
};

// One subcommand: "tallivexctl NAME ARGS...". run() gets the arguments after
// the name and returns the exit status.
struct CtlCommand
{
    QString name;
    QString summary;
    int (*run)(const QStringList &arguments);
};

const std::vector<CtlCommand> &AllCtlCommands();

namespace Ctl {

// Parses arguments (without the command name) for command `name`. Adds
// --help. Returns true when the command should go on; otherwise exitCode
// says how to end (0 after --help, CtlUsage after an error, which has been
// printed to stderr with the usage text).
bool Parse(QCommandLineParser &parser, const QString &name, const QStringList &arguments, int &exitCode);

// Prints "tallivexctl NAME: message" to stderr and returns status.
int Fail(const QString &name, const QString &message, int status = CtlFailed);

QByteArray ReadAllStdin();
void WriteStdout(const QByteArray &bytes);
void PrintLine(const QString &text);

} // namespace Ctl
