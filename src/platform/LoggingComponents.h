#pragma once

#include "ComClassRegistry.h"
#include "ILogging.h"
#include "IStatusDisplay.h"

#include <QString>
#include <memory>

// ProgIDs of the two outside components.
inline const QString StatusDisplayProgID = QStringLiteral("VUDEVOvozov.KSOStatus");
inline const QString LoggingComponentProgID = QStringLiteral("DARAREzovude.clsKSOLogging");

// Turns an error raised while creating the component registered under progId
// (or while asking it for its interface) into the error the callers see: an
// OLE error with code 0x800423AB passes unchanged; any other OLE error keeps
// its code and help context and gets the message "Invalid class string
// (<ProgID>).\r\nError creating object.\r\nMessage: <its text>"; any other
// error gets that message and E_NOINTERFACE.
[[noreturn]] void RaiseComponentCreationError(const QString &progId, const std::exception &error);

// CreateComObjectByProgID, then the object's interface I; errors translated
// by RaiseComponentCreationError.
template<class I>
std::shared_ptr<I> CreateOutsideComponent(const QString &progId)
{
    try {
        return ComAs<I>(CreateComObjectByProgID(progId));
    } catch (const std::exception &error) {
        RaiseComponentCreationError(progId, error);
    }
}

std::shared_ptr<IStatusDisplay> CreateStatusDisplay();
std::shared_ptr<ILogging> CreateLoggingComponent();

// The logging component configured by the XML file at configurationPath
// (the program's full path followed by ".xml"), or null when the file is
// missing, the component cannot be created, or the file does not configure it.
// ComponentTrace, when given, tells whether the file asks for the
// components' lines too (a <components/> element under the root).
std::shared_ptr<ILogging> CreateConfiguredLogging(const QString &configurationPath,
                                                  bool *ComponentTrace = nullptr);

// The text of a configuration file as the platform loads text files: a
// byte-order mark (UTF-8, UTF-16 LE or BE) is honoured, anything else is read
// in the ANSI code page; the lines come back joined with CR LF, each ended
// by one. Raises Exception when the file cannot be read.
QString LoadTextFileLines(const QString &path);
// The same for the bytes of a file already read.
QString TextFileLines(const QByteArray &bytes);
