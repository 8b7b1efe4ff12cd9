#pragma once

// The machine hive of a test: a machine.reg in a temporary folder that
// TALLIVEX_CONFIG_DIR points at, written from .reg lines.

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

class TMachineHive
{
public:
    TMachineHive() { qputenv("TALLIVEX_CONFIG_DIR", m_dir.path().toLocal8Bit()); }

    QString Path() const { return m_dir.filePath(QStringLiteral("machine.reg")); }

    // Sections and values in .reg syntax, after the header line.
    bool Write(const QByteArray &lines) const
    {
        QFile file(Path());
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write("Windows Registry Editor Version 5.00\r\n\r\n" + lines) > 0;
    }

    void Remove() const { QFile::remove(Path()); }

    // The product name the release naming reads.
    bool WriteProductName(const QString &productName) const
    {
        return Write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\r\n"
                     "\"ProductName\"=\"" +
                     productName.toUtf8() + "\"\r\n");
    }

private:
    QTemporaryDir m_dir;
};
