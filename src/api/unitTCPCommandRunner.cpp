/*
 * Implements the runner and two APIObject helpers. The constructor takes the shared logger when
 * one can be had. Run brackets one exchange on a local TIndyClient with entry and exit log lines
 * and stores the version it learned. The destructor gives the logger back only if it was taken.
 */
#include "unitTCPCommandRunner.h"

#include "unitTIndyClient.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace APIObject {

QString ProgramFileName()
{
    if (QCoreApplication::instance())
        return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // Without an application object the name comes from the /proc/self/exe link; if that link
    // cannot be read, the name is empty.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).fileName();
}

QString MessageOf(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Exception *>(&error))
        return own->Message();
    return QString::fromUtf8(error.what());
}

} // namespace APIObject

TTCPCommandRunner::TTCPCommandRunner(QString UnitName, QString Server, int32_t Port, QString Encrypt,
                                     QString Compress)
    : f_Product(APIObject::ProgramFileName()), f_UnitName(std::move(UnitName)), f_Server(std::move(Server)),
      f_Port(Port), f_Encrypt(std::move(Encrypt)), f_Compress(std::move(Compress))
{
    // A failing lookup leaves logging off instead of failing construction, and the null pointer
    // keeps the destructor from releasing.
    try {
        f_Logging = GetSharedLogger();
    } catch (...) {
        f_Logging = nullptr;
    }
}

TTCPCommandRunner::~TTCPCommandRunner()
{
    // Only a logger taken is given back: releasing one never taken would
    // count down another holder's use.
    if (f_Logging) {
        f_Logging = nullptr;
        ReleaseSharedLogger();
    }
}

// Logging never stops the work around it.
void TTCPCommandRunner::LogEntry(const QString &Method) const
{
    if (!f_Logging)
        return;
    try {
        f_Logging->LogMethodEntry(f_UnitName, Method);
    } catch (...) {
    }
}

void TTCPCommandRunner::LogExit(const QString &Method) const
{
    if (!f_Logging)
        return;
    try {
        f_Logging->LogMethodExit(f_UnitName, Method);
    } catch (...) {
    }
}

TTCPCommandRunner::TResult TTCPCommandRunner::Run(const QString &Method, const QString &Cmd,
                                                  const QString &Params)
{
    LogEntry(Method);
    // Its destructor writes the exit line whether Run returns normally or the exchange throws.
    struct ExitLog
    {
        const TTCPCommandRunner *runner;
        const QString &method;
        ~ExitLog() { runner->LogExit(method); }
    } exitLog{this, Method};

    TIndyClient client(f_Product, f_Logging, f_Server, f_Port, f_Encrypt, f_Compress);
    TResult result;
    result.Reply = client.SendCommand(Cmd, Params);
    result.Version = client.GetServerVersion();
    // Reached only when SendCommand returned, so a failed exchange leaves the previously stored
    // version in place.
    f_ServerVer.store(result.Version);
    return result;
}
