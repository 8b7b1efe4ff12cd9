#pragma once

#include "ILogging.h"
#include "unitLogging.h"

#include <memory>

// The logging component in the role of the process's shared logger: the
// transport, the API objects, the badge threads and the session monitor log
// through TLogging, and this passes each of their calls on to the component,
// so that their lines reach the sinks the logging configuration names.
// Installed by the program only when that configuration asks for it.
class TLoggingBridge final : public TLogging
{
public:
    explicit TLoggingBridge(std::shared_ptr<ILogging> Component);

    void AuditFailure(const QString &ProductName, const QString &UnitName, const QString &MethodName,
                      const QString &LogMessage) override;
    void AuditSuccess(const QString &ProductName, const QString &UnitName, const QString &MethodName,
                      const QString &LogMessage) override;
    void CiriticalException(const QString &ProductName, const QString &UnitName, const QString &MethodName,
                            const QString &LogMessage, const TExcepInfo &Error) override;
    void CriticalError(const QString &ProductName, const QString &UnitName, const QString &MethodName,
                       const QString &LogMessage) override;
    void Event(const QString &ProductName, const QString &UnitName, const QString &MethodName,
               const QString &LogMessage) override;
    void LogCriticalError(const QString &UnitName, const QString &MethodName, const QString &Operation,
                          const QString &Failure) override;
    void LogException(const QString &UnitName, const QString &MethodName, const QString &Operation,
                      const TExcepInfo &Error) override;
    void LogMessage(const QString &UnitName, const QString &MethodName, const QString &LogMessage) override;
    void LogMethodEntry(const QString &UnitName, const QString &MethodName) override;
    void LogMethodExit(const QString &UnitName, const QString &MethodName) override;
    void LogRecoverableError(const QString &UnitName, const QString &MethodName, const QString &Operation,
                             const QString &Failure) override;
    void LogStandardCriticalError(const QString &UnitName, const QString &MethodName,
                                  const QString &Operation, int32_t ErrorCode) override;
    void LogStandardRecoverableError(const QString &UnitName, const QString &MethodName,
                                     const QString &Operation, int32_t ErrorCode) override;
    void StandardCriticalError(const QString &ProductName, const QString &UnitName, const QString &MethodName,
                               const QString &Operation, int32_t Error) override;
    void Warning(const QString &ProductName, const QString &UnitName, const QString &MethodName,
                 const QString &LogMessage) override;
    void WarningException(const QString &ProductName, const QString &UnitName, const QString &MethodName,
                          const QString &LogMessage, const TExcepInfo &Error) override;

    // Our own errors: critical ones as the component's critical exceptions,
    // recoverable ones as its recoverable errors, with the error's text (an
    // OLE error's code and source too).
    void LogPlatformCriticalError(const QString &ProductName, const QString &UnitName,
                                  const QString &MethodName, const Exception &Error) override;
    void LogPlatformCriticalError(const QString &ProductName, const QString &UnitName,
                                  const QString &MethodName, const EOleException &Error) override;
    void LogPlatformCriticalError(const QString &ProductName, const QString &UnitName,
                                  const QString &MethodName, const Exception &Error,
                                  const QString &Message) override;
    void LogPlatformCriticalError(const QString &ProductName, const QString &UnitName,
                                  const QString &MethodName, const EOleException &Error,
                                  const QString &Message) override;
    void LogPlatformRecoverableError(const QString &ProductName, const QString &UnitName,
                                     const QString &MethodName, const Exception &Error) override;
    void LogPlatformRecoverableError(const QString &ProductName, const QString &UnitName,
                                     const QString &MethodName, const EOleException &Error) override;
    void LogPlatformRecoverableError(const QString &ProductName, const QString &UnitName,
                                     const QString &MethodName, const Exception &Error,
                                     const QString &Message) override;
    void LogPlatformRecoverableError(const QString &ProductName, const QString &UnitName,
                                     const QString &MethodName, const EOleException &Error,
                                     const QString &Message) override;

    // The component writes every line through at once: nothing to wait for.
    void WaitLogDump() override {}

private:
    std::shared_ptr<ILogging> f_Component;
};
