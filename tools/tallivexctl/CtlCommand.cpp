#include "CtlCommand.h"

#include <QFile>
#include <QTextStream>
#include <cstdio>

namespace Ctl {

bool Parse(QCommandLineParser &parser, const QString &name, const QStringList &arguments, int &exitCode)
{
    parser.setApplicationDescription(QStringLiteral("tallivexctl %1").arg(name));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    parser.addOption(help);
    QStringList withProgram = arguments;
    withProgram.prepend(QStringLiteral("tallivexctl %1").arg(name));
    if (!parser.parse(withProgram)) {
        QTextStream(stderr) << "tallivexctl " << name << ": " << parser.errorText() << "\n\n"
                            << parser.helpText();
        exitCode = CtlUsage;
        return false;
    }
    if (parser.isSet(help)) {
        QTextStream(stdout) << parser.helpText();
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
    QFile in;
    if (!in.open(stdin, QIODevice::ReadOnly))
        return {};
    return in.readAll();
}

void WriteStdout(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void PrintLine(const QString &text)
{
    QTextStream(stdout) << text << "\n";
}

} // namespace Ctl
