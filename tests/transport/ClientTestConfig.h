#pragma once

// The machine hive of the command client's tests: a machine.reg in a
// temporary folder that TALLIVEX_CONFIG_DIR points at.

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class ClientTestConfig
{
public:
    ClientTestConfig() { qputenv("TALLIVEX_CONFIG_DIR", m_dir.path().toLocal8Bit()); }

    bool isValid() const { return m_dir.isValid(); }

    // Lines of the INDY key and of the client key, in .reg syntax.
    void write(const QByteArray &indyLines, const QByteArray &clientLines = QByteArray()) const
    {
        QByteArray text = "Windows Registry Editor Version 5.00\n\n";
        text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient]\n" + clientLines + "\n";
        text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient\\INDY]\n" + indyLines + "\n";
        QFile file(m_dir.filePath(QStringLiteral("machine.reg")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write(text) == text.size());
    }

    void clear() const { QFile::remove(m_dir.filePath(QStringLiteral("machine.reg"))); }

    // A string value's line with the .reg escapes.
    static QByteArray stringValue(const QByteArray &name, const QString &value)
    {
        QString escaped = value;
        escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
            .replace(QLatin1Char('"'), QStringLiteral("\\\""));
        return "\"" + name + "\"=\"" + escaped.toUtf8() + "\"\n";
    }
    static QByteArray numberValue(const QByteArray &name, int value)
    {
        return "\"" + name + "\"=dword:" + QByteArray::number(value, 16).rightJustified(8, '0') + "\n";
    }

private:
    QTemporaryDir m_dir;
};
