#pragma once

#include "Exceptions.h"
#include "ILogging.h"
#include "TObject.h"

#include <QString>
#include <cstdint>
#include <memory>

// The program's own abstract logger, held by the transport, the API objects
// and the background threads. Every holder tests its reference for null
// before each call: logging is optional everywhere.
class TLogging : public TObject
{
public:
    bool DeInitCOM() const { return f_DeInitCOM; }
    void SetDeInitCOM(bool Value) { f_DeInitCOM = Value; }

    virtual void AuditFailure(const QString &ProductName, const QString &UnitName, const QString &MethodName,
                              const QString &LogMessage) = 0;
    virtual void AuditSuccess(const QString &ProductName, const QString &UnitName, const QString &MethodName,
                              const QString &LogMessage) = 0;
    virtual void CiriticalException(const QString &ProductName, const QString &UnitName,
                                    const QString &MethodName, const QString &LogMessage,
                                    const TExcepInfo &Error) = 0;
    virtual void CriticalError(const QString &ProductName, const QString &UnitName, const QString &MethodName,
                               const QString &LogMessage) = 0;
    virtual void Event(const QString &ProductName, const QString &UnitName, const QString &MethodName,
                       const QString &LogMessage) = 0;
    virtual void LogCriticalError(const QString &UnitName, const QString &MethodName,
                                  const QString &Operation, const QString &Failure) = 0;
    virtual void LogException(const QString &UnitName, const QString &MethodName, const QString &Operation,
                              const TExcepInfo &Error) = 0;
    virtual void LogMessage(const QString &UnitName, const QString &MethodName,
                            const QString &LogMessage) = 0;
    virtual void LogMethodEntry(const QString &UnitName, const QString &MethodName) = 0;
    virtual void LogMethodExit(const QString &UnitName, const QString &MethodName) = 0;
    virtual void LogRecoverableError(const QString &UnitName, const QString &MethodName,
                                     const QString &Operation, const QString &Failure) = 0;
    virtual void LogStandardCriticalError(const QString &UnitName, const QString &MethodName,
                                          const QString &Operation, int32_t ErrorCode) = 0;
    virtual void LogStandardRecoverableError(const QString &UnitName, const QString &MethodName,
                                             const QString &Operation, int32_t ErrorCode) = 0;
    virtual void StandardCriticalError(const QString &ProductName, const QString &UnitName,
                                       const QString &MethodName, const QString &Operation,
                                       int32_t Error) = 0;
    virtual void Warning(const QString &ProductName, const QString &UnitName, const QString &MethodName,
                         const QString &LogMessage) = 0;
    virtual void WarningException(const QString &ProductName, const QString &UnitName,
                                  const QString &MethodName, const QString &LogMessage,
                                  const TExcepInfo &Error) = 0;

    virtual void LogPlatformCriticalError(const QString &ProductName, const QString &UnitName,
                                          const QString &MethodName, const Exception &Error) = 0;
    virtual void LogPlatformCriticalError(const QString &ProductName, const QString &UnitName,
                                          const QString &MethodName, const EOleException &Error) = 0;
    virtual void LogPlatformCriticalError(const QString &ProductName, const QString &UnitName,
                                          const QString &MethodName, const Exception &Error,
                                          const QString &Message) = 0;
    virtual void LogPlatformCriticalError(const QString &ProductName, const QString &UnitName,
                                          const QString &MethodName, const EOleException &Error,
                                          const QString &Message) = 0;

    virtual void LogPlatformRecoverableError(const QString &ProductName, const QString &UnitName,
                                             const QString &MethodName, const Exception &Error) = 0;
    virtual void LogPlatformRecoverableError(const QString &ProductName, const QString &UnitName,
                                             const QString &MethodName, const EOleException &Error) = 0;
    virtual void LogPlatformRecoverableError(const QString &ProductName, const QString &UnitName,
                                             const QString &MethodName, const Exception &Error,
                                             const QString &Message) = 0;
    virtual void LogPlatformRecoverableError(const QString &ProductName, const QString &UnitName,
                                             const QString &MethodName, const EOleException &Error,
                                             const QString &Message) = 0;

    virtual void WaitLogDump() = 0;

private:
    bool f_DeInitCOM = false;
};

// The process-wide shared logger. Nothing is installed unless a tool or a
// test installs a logger; then GetSharedLogger hands it out and counts the
// holders, and each holder calls ReleaseSharedLogger when it lets go.
// After the process's statics are gone, both do nothing and return null.
std::shared_ptr<TLogging> GetSharedLogger();
void ReleaseSharedLogger();

// Installs Logger (null removes it) and starts its use count at 0. Holders
// of a logger installed earlier keep theirs alive until they drop it.
void InstallSharedLogger(std::shared_ptr<TLogging> Logger);
// Holders of the installed logger that have not released it.
int32_t SharedLoggerUseCount();

// Takes the shared logger for the life of a scope and gives it back at the
// end, also when the scope is left by an error. Log() writes one message line
// when a logger is installed; a failing logger never stops the work around it.
class TSharedLoggerHold
{
public:
    TSharedLoggerHold();
    ~TSharedLoggerHold();
    TSharedLoggerHold(const TSharedLoggerHold &) = delete;
    TSharedLoggerHold &operator=(const TSharedLoggerHold &) = delete;

    TLogging *Logger() const { return m_logger.get(); }
    void Log(const QString &UnitName, const QString &MethodName, const QString &Message) const;

private:
    std::shared_ptr<TLogging> m_logger;
};
