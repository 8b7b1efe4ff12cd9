#pragma once

#include "ComObjects.h"
#include "ILogging.h"
#include "ILoggingConfiguration.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <memory>
#include <vector>

// The element of the logging configuration that asks for the components'
// lines (transport, API objects, badge threads, session monitor).
inline const QString ComponentsElement = QStringLiteral("components");

// Severity of a log line; a sink writes the lines at or above its minimum.
enum class TLogLevel
{
    Trace,
    Debug,
    Info,
    Warning,
    Error,
    Critical
};

class TLogSink;

// The program's logging component. Writes one line per call to the sinks its
// XML configuration names:
//
//   time <TAB> thread <TAB> LEVEL <TAB> product <TAB> unit <TAB> method <TAB> text
//
// time is local time in ISO 8601 with milliseconds and the UTC offset, thread
// the kernel thread ID, product "-" for the operations that take none. Tabs,
// line breaks and backslashes inside the fields are escaped (\t, \r, \n, \\),
// so every call is exactly one line. Each line is written straight through to
// the operating system, so nothing is lost if the program dies. Safe to call
// from several threads at once.
class TKSOLogging final : public IComObject, public ILogging, public ILoggingConfiguration
{
public:
    TKSOLogging();
    ~TKSOLogging() override;

    // ILogging
    void AuditFailure(const QString &productName, const QString &unitName, const QString &methodName,
                      const QString &logMessage) override;
    void AuditSuccess(const QString &productName, const QString &unitName, const QString &methodName,
                      const QString &logMessage) override;
    void LogMessage(const QString &unitName, const QString &methodName, const QString &logMessage) override;
    void LogRecoverableError(const QString &unitName, const QString &methodName, const QString &operation,
                             const QString &failure) override;
    void LogException(const QString &unitName, const QString &methodName, const QString &operation,
                      const TExcepInfo &error) override;
    void LogCriticalError(const QString &unitName, const QString &methodName, const QString &operation,
                          const QString &failure) override;
    void LogMethodEntry(const QString &unitName, const QString &methodName) override;
    void LogMethodExit(const QString &unitName, const QString &methodName) override;
    void LogStandardCriticalError(const QString &unitName, const QString &methodName,
                                  const QString &operation, int32_t errorCode) override;
    void Warning(const QString &productName, const QString &unitName, const QString &methodName,
                 const QString &logMessage) override;
    void CriticalError(const QString &productName, const QString &unitName, const QString &methodName,
                       const QString &logMessage) override;
    void CiriticalException(const QString &productName, const QString &unitName, const QString &methodName,
                            const QString &logMessage, const TExcepInfo &error) override;
    void Event(const QString &productName, const QString &unitName, const QString &methodName,
               const QString &logMessage) override;
    void LogStandardRecoverableError(const QString &unitName, const QString &methodName,
                                     const QString &operation, int32_t errorCode) override;
    void StandardCriticalError(const QString &productName, const QString &unitName, const QString &methodName,
                               const QString &operation, int32_t error) override;
    void WarningException(const QString &productName, const QString &unitName, const QString &methodName,
                          const QString &logMessage, const TExcepInfo &error) override;

    // ILoggingConfiguration. The schema:
    //
    //   <logging>
    //     <file path="/absolute/path.log" level="info"/>   any number
    //     <stderr level="warning"/>                         at most one
    //     <components/>                                     at most one
    //   </logging>
    //
    // level is one of trace, debug, info, warning, error, critical (any case;
    // info when left out). <components/> is no sink: it asks the program to
    // let its components log through this component too (ComponentsElement).
    // Unknown elements or attributes, a bad level, a relative path or a file
    // that cannot be opened for appending fail with EOleException; the
    // previous configuration then stays.
    void Configure(const TVozUzXMLDocument &document) override;

    static QString LevelName(TLogLevel level);

private:
    void Write(TLogLevel level, const QString &productName, const QString &unitName,
               const QString &methodName, const QString &text);

    QMutex m_mutex;
    std::vector<std::unique_ptr<TLogSink>> m_sinks;
    std::vector<bool> m_sinkFailed;
};
