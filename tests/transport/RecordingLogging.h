#pragma once

// A TLogging for the command client's tests: it records message lines as
// "Method:text" and warnings as "WARNING Product|Unit|Method|text", and can be
// told to throw from every call after recording it.

#include "../platform/NullLogging.h"

#include <QStringList>
#include <stdexcept>

class RecordingLogging : public TNullLogging
{
public:
    QStringList lines;
    QStringList warnings;
    QStringList units; // the unit name of every message line
    bool throwing = false;

    // The texts of the message lines of one method.
    QStringList linesOf(const QString &method) const
    {
        QStringList texts;
        const QString prefix = method + QLatin1Char(':');
        for (const QString &line : lines) {
            if (line.startsWith(prefix))
                texts << line.mid(prefix.size());
        }
        return texts;
    }
    // The texts after a prefix, from the lines of one method.
    QStringList valuesAfter(const QString &method, const QString &prefix) const
    {
        QStringList values;
        for (const QString &text : linesOf(method)) {
            if (text.startsWith(prefix))
                values << text.mid(prefix.size());
        }
        return values;
    }

    void LogMessage(const QString &UnitName, const QString &MethodName, const QString &Message) override
    {
        lines << MethodName + QLatin1Char(':') + Message;
        units << UnitName;
        fail();
    }
    void Warning(const QString &ProductName, const QString &UnitName, const QString &MethodName,
                 const QString &Message) override
    {
        warnings << QStringLiteral("WARNING ") + ProductName + QLatin1Char('|') + UnitName +
                        QLatin1Char('|') + MethodName + QLatin1Char('|') + Message;
        fail();
    }
    void LogMethodEntry(const QString &, const QString &MethodName) override
    {
        lines << MethodName + QStringLiteral(":<entry>");
        fail();
    }
    void LogMethodExit(const QString &, const QString &MethodName) override
    {
        lines << MethodName + QStringLiteral(":<exit>");
        fail();
    }

protected:
    // Every other call records nothing, but throws when told to.
    void Unrecorded() override { fail(); }

private:
    void fail() const
    {
        if (throwing)
            throw std::runtime_error("logging component failed");
    }
};
