#pragma once

#include "Exceptions.h"
#include "unitLogging.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>

// What the two TCP objects share: how one operation runs one command on a
// fresh command client, and how an error that leaves an operation becomes
// the OLE error its caller sees.

namespace APIObject {

// The program's file name without its folder, the product name the command
// client puts in its warnings.
QString ProgramFileName();

// The message of any error: Message() of our own, what() of the others.
QString MessageOf(const std::exception &error);

// Runs one operation of a COM-style interface: whatever it raises reaches
// the caller as the OLE error of its failure result (the error's own
// negative code, else E_UNEXPECTED, and its description).
template<typename Work>
auto AsOleResult(Work &&work) -> decltype(work())
{
    try {
        return work();
    } catch (const std::exception &error) {
        OleFailure::FromException(error).Raise();
    }
}

} // namespace APIObject

// Runs the commands of one API object. Each run creates its own command
// client, so that calls from several threads never share a connection; the
// only state the runs share is the protocol version of the last exchange.
class TTCPCommandRunner
{
public:
    // UnitName: the unit the entry and exit log lines name. An empty server,
    // a negative port and empty method names select the configured ones.
    TTCPCommandRunner(QString UnitName, QString Server = QString(), int32_t Port = -1,
                      QString Encrypt = QString(), QString Compress = QString());
    ~TTCPCommandRunner();
    TTCPCommandRunner(const TTCPCommandRunner &) = delete;
    TTCPCommandRunner &operator=(const TTCPCommandRunner &) = delete;

    struct TResult
    {
        QString Reply;
        uint32_t Version = 0; // the protocol version this exchange learned
    };

    // Sends Cmd with Params and returns the reply and the protocol version of
    // this exchange, which is also recorded as the last one seen. Raises what
    // the exchange raised; the client is freed either way. Method names the
    // operation in the entry and exit log lines.
    TResult Run(const QString &Method, const QString &Cmd, const QString &Params);

    // The protocol version learned by the last exchange; 0 before the first.
    uint32_t ServerVersion() const { return f_ServerVer.load(); }

    const QString &Product() const { return f_Product; }

private:
    void LogEntry(const QString &Method) const;
    void LogExit(const QString &Method) const;

    std::shared_ptr<TLogging> f_Logging;
    QString f_Product;
    QString f_UnitName;
    QString f_Server;
    int32_t f_Port;
    QString f_Encrypt;
    QString f_Compress;
    std::atomic<uint32_t> f_ServerVer{0};
};
