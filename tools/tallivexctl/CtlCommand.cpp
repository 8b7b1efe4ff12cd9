/*
 * Shared plumbing of the subcommands. Parse runs a command's QCommandLineParser with an added
 * --help and rewrites the usage line to name the command. Fail, ReadAllStdin, WriteStdout and
 * PrintLine carry the standard streams.
 */
#include "CtlCommand.h"

#include <QFile>
#include <QTextStream>
#include <cstdio>

namespace {

// The parser names the program as it was started ("build/bin/tallivexctl");
// a command's usage line names the program and the command.
QString HelpTextOf(const QCommandLineParser &parser, const QString &name)
{
    QString text = parser.helpText();
    const QString usage = QStringLiteral("Usage: ");
    // Example: "Usage: build/bin/tallivexctl [options] ..." becomes "Usage: tallivexctl NAME
    // [options] ..."; the text stays as it is when " [options]" is not on the first line.
    const qsizetype end = text.indexOf(QLatin1String(" [options]"));
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
    if (text.startsWith(usage) && end > 0 && (lineEnd < 0 || end < lineEnd))
        text.replace(usage.size(), end - usage.size(), QStringLiteral("tallivexctl ") + name);
    return text;
}

} // namespace

namespace Ctl {

bool Parse(QCommandLineParser &parser, const QString &name, const QStringList &arguments, int &exitCode)
{
    // A command that describes itself keeps its description.
    if (parser.applicationDescription().isEmpty())
        parser.setApplicationDescription(QStringLiteral("tallivexctl %1").arg(name));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    parser.addOption(help);
    QStringList withProgram = arguments;
    // The parser takes the first element as the program's name, so the command's own words fill
    // that place and the arguments follow.
    withProgram.prepend(QStringLiteral("tallivexctl %1").arg(name));
    if (!parser.parse(withProgram)) {
        QTextStream(stderr) << "tallivexctl " << name << ": " << parser.errorText() << "\n\n"
                            << HelpTextOf(parser, name);
        exitCode = CtlUsage;
        return false;
    }
    if (parser.isSet(help)) {
        QTextStream(stdout) << HelpTextOf(parser, name);
        exitCode = CtlOk;
        return false;
    }
    return true;
}

int Fail(const QString &name, const QString &message, int status)
{
    QTextStream(stderr) << "tallivexctl " << name << ": " << message << "\n";
    return status;
}

QByteArray ReadAllStdin()
{
    // An empty result stands both for empty input and for a stdin that could not be opened.
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return {};
    return in.readAll();
}

void WriteStdout(const QByteArray &bytes)
{
    // Written with fwrite rather than a text stream so the bytes pass unchanged, and flushed at
    // once.
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void PrintLine(const QString &text)
{
    QTextStream(stdout) << text << "\n";
}

} // namespace Ctl
