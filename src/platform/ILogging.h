/*
 * Declares the error-detail record and the abstract interface for writing to the logging
 * component. The operations fall into two groups: those named with a Log prefix take only unit and
 * method names, while all the others also take a product name first. Within each group, a failure
 * comes as text, as an int32_t error code (the Standard operations) or with a TExcepInfo record
 * (the Exception operations). Implementations supply every operation; nothing here holds state.
 */
#pragma once

#include <QString>

#include <cstdint>

// The exception-information record some logging operations take.
struct TExcepInfo
{
    // Numbers default to 0 and strings are empty, so a record can be filled in part.
    int32_t code = 0;
    QString source;
    QString description;
    QString helpFile;
    int32_t helpContext = 0;
};

// The logging component's automation interface. Every operation raises
// EOleException when the component reports a failure; callers that must not
// fail wrap their calls in their own error handling.
class ILogging
{
public:
    // Virtual, so an implementation can be destroyed through an ILogging pointer.
    virtual ~ILogging() = default;

    virtual void AuditFailure(const QString &productName, const QString &unitName, const QString &methodName,
                              const QString &logMessage) = 0;
    virtual void AuditSuccess(const QString &productName, const QString &unitName, const QString &methodName,
                              const QString &logMessage) = 0;
    virtual void LogMessage(const QString &unitName, const QString &methodName, const QString &logMessage) = 0;
    virtual void LogRecoverableError(const QString &unitName, const QString &methodName, const QString &operation,
                                     const QString &failure) = 0;
    // The failure arrives as a TExcepInfo record rather than as text.
    virtual void LogException(const QString &unitName, const QString &methodName, const QString &operation,
                              const TExcepInfo &error) = 0;
    virtual void LogCriticalError(const QString &unitName, const QString &methodName, const QString &operation,
                                  const QString &failure) = 0;
    // The entry and exit calls carry only unit and method names, with no message.
    virtual void LogMethodEntry(const QString &unitName, const QString &methodName) = 0;
    virtual void LogMethodExit(const QString &unitName, const QString &methodName) = 0;
    // Unlike LogCriticalError, the failure is an int32_t error code rather than text.
    virtual void LogStandardCriticalError(const QString &unitName, const QString &methodName,
                                          const QString &operation, int32_t errorCode) = 0;
    virtual void Warning(const QString &productName, const QString &unitName, const QString &methodName,
                         const QString &logMessage) = 0;
    virtual void CriticalError(const QString &productName, const QString &unitName, const QString &methodName,
                               const QString &logMessage) = 0;
    virtual void CiriticalException(const QString &productName, const QString &unitName, const QString &methodName,
                                    const QString &logMessage, const TExcepInfo &error) = 0;
    virtual void Event(const QString &productName, const QString &unitName, const QString &methodName,
                       const QString &logMessage) = 0;
    virtual void LogStandardRecoverableError(const QString &unitName, const QString &methodName,
                                             const QString &operation, int32_t errorCode) = 0;
    // The product-level counterpart of LogStandardCriticalError: it also takes a product name.
    virtual void StandardCriticalError(const QString &productName, const QString &unitName,
                                       const QString &methodName, const QString &operation, int32_t error) = 0;
    virtual void WarningException(const QString &productName, const QString &unitName, const QString &methodName,
                                  const QString &logMessage, const TExcepInfo &error) = 0;
};
