#pragma once

// tallivexctl run as a program, as a support engineer runs it, with a
// configuration folder of the test's own: what the tests of its commands share.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

struct TCtlRun
{
    int exitCode = -1; // stays -1 when it did not start, crashed or ran for a minute
    QByteArray out;
    QByteArray err;
};

inline TCtlRun RunCtl(const QString &configDir, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TALLIVEX_CONFIG_DIR"), configDir);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TALLIVEX_BIN_DIR "/tallivexctl"), arguments);
    TCtlRun result;
    if (!process.waitForStarted(60000))
        return result;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}
