/*
 * Adapts the component's ILogging calls to the TLogging interface that the rest of the program
 * logs through. Sixteen of the methods hand their arguments unchanged to the component method of
 * the same name. The eight platform-error overloads turn the program's own Exception or
 * EOleException into one of the component's calls: a plain Exception contributes only its text,
 * while an EOleException becomes a TExcepInfo built by ExcepInfoOf. Every call reaches the
 * component on the caller's thread, and the bridge adds no state of its own besides the component
 * pointer.
 */
#include "unitLoggingBridge.h"

namespace {

// Copies the five parts of an OLE error that are set here: the code, the source, the description
// (taken from the error's message), the help file and the help context. Fields not set here keep
// whatever TExcepInfo's default construction gives them.
TExcepInfo ExcepInfoOf(const EOleException &error)
{
    TExcepInfo info;
    info.code = error.ErrorCode();
    info.source = error.Source();
    info.description = error.Message();
    info.helpFile = error.HelpFile();
    info.helpContext = error.HelpContext();
    return info;
}

} // namespace

// The component is shared, not copied: the bridge holds one more reference, so the component lives
// at least as long as the bridge does.
TLoggingBridge::TLoggingBridge(std::shared_ptr<ILogging> Component) : f_Component(std::move(Component)) {}

// From here down to WarningException, each override is a plain pass-through: the same arguments
// reach the component's method of the same name in the same order, with nothing added or dropped.
void TLoggingBridge::AuditFailure(const QString &ProductName, const QString &UnitName,
                                  const QString &MethodName, const QString &LogMessage)
{
    f_Component->AuditFailure(ProductName, UnitName, MethodName, LogMessage);
}

void TLoggingBridge::AuditSuccess(const QString &ProductName, const QString &UnitName,
                                  const QString &MethodName, const QString &LogMessage)
{
    f_Component->AuditSuccess(ProductName, UnitName, MethodName, LogMessage);
}

void TLoggingBridge::CiriticalException(const QString &ProductName, const QString &UnitName,
                                        const QString &MethodName, const QString &LogMessage,
                                        const TExcepInfo &Error)
{
    f_Component->CiriticalException(ProductName, UnitName, MethodName, LogMessage, Error);
}

void TLoggingBridge::CriticalError(const QString &ProductName, const QString &UnitName,
                                   const QString &MethodName, const QString &LogMessage)
{
    f_Component->CriticalError(ProductName, UnitName, MethodName, LogMessage);
}

void TLoggingBridge::Event(const QString &ProductName, const QString &UnitName, const QString &MethodName,
                           const QString &LogMessage)
{
    f_Component->Event(ProductName, UnitName, MethodName, LogMessage);
}

// The Log* methods carry no product name, so the component's counterparts receive only the unit,
// method, operation and failure text.
void TLoggingBridge::LogCriticalError(const QString &UnitName, const QString &MethodName,
                                      const QString &Operation, const QString &Failure)
{
    f_Component->LogCriticalError(UnitName, MethodName, Operation, Failure);
}

void TLoggingBridge::LogException(const QString &UnitName, const QString &MethodName,
                                  const QString &Operation, const TExcepInfo &Error)
{
    f_Component->LogException(UnitName, MethodName, Operation, Error);
}

void TLoggingBridge::LogMessage(const QString &UnitName, const QString &MethodName, const QString &LogMessage)
{
    f_Component->LogMessage(UnitName, MethodName, LogMessage);
}

void TLoggingBridge::LogMethodEntry(const QString &UnitName, const QString &MethodName)
{
    f_Component->LogMethodEntry(UnitName, MethodName);
}

void TLoggingBridge::LogMethodExit(const QString &UnitName, const QString &MethodName)
{
    f_Component->LogMethodExit(UnitName, MethodName);
}

void TLoggingBridge::LogRecoverableError(const QString &UnitName, const QString &MethodName,
                                         const QString &Operation, const QString &Failure)
{
    f_Component->LogRecoverableError(UnitName, MethodName, Operation, Failure);
}

// The numeric code passes through as it is; no text is derived from it here.
void TLoggingBridge::LogStandardCriticalError(const QString &UnitName, const QString &MethodName,
                                              const QString &Operation, int32_t ErrorCode)
{
    f_Component->LogStandardCriticalError(UnitName, MethodName, Operation, ErrorCode);
}

void TLoggingBridge::LogStandardRecoverableError(const QString &UnitName, const QString &MethodName,
                                                 const QString &Operation, int32_t ErrorCode)
{
    f_Component->LogStandardRecoverableError(UnitName, MethodName, Operation, ErrorCode);
}

void TLoggingBridge::StandardCriticalError(const QString &ProductName, const QString &UnitName,
                                           const QString &MethodName, const QString &Operation, int32_t Error)
{
    f_Component->StandardCriticalError(ProductName, UnitName, MethodName, Operation, Error);
}

void TLoggingBridge::Warning(const QString &ProductName, const QString &UnitName, const QString &MethodName,
                             const QString &LogMessage)
{
    f_Component->Warning(ProductName, UnitName, MethodName, LogMessage);
}

void TLoggingBridge::WarningException(const QString &ProductName, const QString &UnitName,
                                      const QString &MethodName, const QString &LogMessage,
                                      const TExcepInfo &Error)
{
    f_Component->WarningException(ProductName, UnitName, MethodName, LogMessage, Error);
}

// A plain Exception carries only its message, so it goes out as a critical error line with that
// text, not as a critical exception.
void TLoggingBridge::LogPlatformCriticalError(const QString &ProductName, const QString &UnitName,
                                              const QString &MethodName, const Exception &Error)
{
    f_Component->CriticalError(ProductName, UnitName, MethodName, Error.Message());
}

// An OLE error goes out as the component's critical exception with an empty log message; the
// error's details travel in the TExcepInfo.
void TLoggingBridge::LogPlatformCriticalError(const QString &ProductName, const QString &UnitName,
                                              const QString &MethodName, const EOleException &Error)
{
    f_Component->CiriticalException(ProductName, UnitName, MethodName, QString(), ExcepInfoOf(Error));
}

void TLoggingBridge::LogPlatformCriticalError(const QString &ProductName, const QString &UnitName,
                                              const QString &MethodName, const Exception &Error,
                                              const QString &Message)
{
    // An empty Message leaves the error's text on its own; otherwise the two are joined, so
    // Message "Opening port" with error text "timeout" gives "Opening port: timeout".
    f_Component->CriticalError(ProductName, UnitName, MethodName,
                               Message.isEmpty() ? Error.Message()
                                                 : Message + QLatin1String(": ") + Error.Message());
}

// Here Message is the log message and the OLE details travel in the TExcepInfo, so nothing is
// joined.
void TLoggingBridge::LogPlatformCriticalError(const QString &ProductName, const QString &UnitName,
                                              const QString &MethodName, const EOleException &Error,
                                              const QString &Message)
{
    f_Component->CiriticalException(ProductName, UnitName, MethodName, Message, ExcepInfoOf(Error));
}

// The recoverable overloads drop ProductName because the component's recoverable calls have no
// slot for it. Without a Message, the operation is empty and the failure text is the error's
// message.
void TLoggingBridge::LogPlatformRecoverableError(const QString &, const QString &UnitName,
                                                 const QString &MethodName, const Exception &Error)
{
    f_Component->LogRecoverableError(UnitName, MethodName, QString(), Error.Message());
}

// An OLE error becomes the component's LogException, with an empty operation and the details from
// ExcepInfoOf.
void TLoggingBridge::LogPlatformRecoverableError(const QString &, const QString &UnitName,
                                                 const QString &MethodName, const EOleException &Error)
{
    f_Component->LogException(UnitName, MethodName, QString(), ExcepInfoOf(Error));
}

// Message fills the operation slot and the error's text fills the failure slot; unlike the
// critical variant, the two are not joined.
void TLoggingBridge::LogPlatformRecoverableError(const QString &, const QString &UnitName,
                                                 const QString &MethodName, const Exception &Error,
                                                 const QString &Message)
{
    f_Component->LogRecoverableError(UnitName, MethodName, Message, Error.Message());
}

// As above, Message becomes the operation, beside the OLE details.
void TLoggingBridge::LogPlatformRecoverableError(const QString &, const QString &UnitName,
                                                 const QString &MethodName, const EOleException &Error,
                                                 const QString &Message)
{
    f_Component->LogException(UnitName, MethodName, Message, ExcepInfoOf(Error));
}
