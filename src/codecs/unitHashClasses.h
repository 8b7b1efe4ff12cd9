#pragma once

#include "unitHashEngines.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

// The hash classes the server names by ID in its welcome line; they are
// found through FindHash (unitCodecRegistry.h) and created for one digest.
class TBaseHash
{
public:
    virtual ~TBaseHash() = default;

    virtual QString HashString(const QByteArray &data);
    // The text's bytes in the workstation's ANSI code page.
    virtual QString HashStringUni(const QString &data);
    // Empty text when the file does not exist.
    virtual QString HashFile(const QString &fileName);
    virtual QString HashStream(QIODevice &data) = 0;
    virtual QString Name() const = 0;
    virtual QString ID() const = 0;

protected:
    // Lower-case hexadecimal text of the bytes 0 to highIndex.
    static QString BytesToHex(const QByteArray &bytes, int highIndex);
};

class TMD5Hash : public TBaseHash
{
public:
    static QString HashID() { return QStringLiteral("{A439AF92-98CD-4C20-83AC-5FD12308F51A}"); }

    QString HashString(const QByteArray &data) override;
    QString HashStream(QIODevice &data) override;
    QString Name() const override { return QStringLiteral("MD5"); }
    QString ID() const override { return HashID(); }

private:
    THashMD5 f_Hasher;
};

class TWhirlpoolHash : public TBaseHash
{
public:
    static QString HashID() { return QStringLiteral("{C86DDD9B-09B2-4360-878B-F5D3B6997CDE}"); }

    QString HashString(const QByteArray &data) override;
    QString HashStream(QIODevice &data) override;
    QString Name() const override { return QStringLiteral("Whirlpool"); }
    QString ID() const override { return HashID(); }

private:
    THashWhirlpool512 f_Hasher;
};
