/*
 * Sends OutputDebugString text to a Qt logging category at debug level.
 */
#include "DebuggerOutput.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPlatformDebugger, "tallivex.debugger", QtInfoMsg)

void OutputDebugString(const QString &Text)
{
    qCDebug(lcPlatformDebugger).noquote() << Text;
}
