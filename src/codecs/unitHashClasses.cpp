/*
 * Sends byte strings, ANSI-converted text and files into the one HashStream that each derived
 * class supplies. The MD5 and Whirlpool classes hand both string and stream hashing to their
 * engine objects.
 */
#include "unitHashClasses.h"

#include "AnsiCodePage.h"
#include "Exceptions.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

QString TBaseHash::HashString(const QByteArray &data)
{
    // QBuffer needs a modifiable byte array, so the const input is copied.
    QByteArray bytes = data;
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    return HashStream(stream);
}

QString TBaseHash::HashStringUni(const QString &data)
{
    return HashString(AnsiCodePage::FromUnicode(data));
}

QString TBaseHash::HashFile(const QString &fileName)
{
    // A missing file gives empty text, but an existing file that cannot be opened throws.
    if (!QFileInfo::exists(fileName))
        return QString();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(fileName), file.errorString()));
    return HashStream(file);
}

QString TBaseHash::BytesToHex(const QByteArray &bytes, int highIndex)
{
    // For a highIndex of 3, the first four bytes become eight digits; any negative highIndex gives
    // empty text.
    return QString::fromLatin1(bytes.left(qMax(0, highIndex + 1)).toHex());
}

QString TMD5Hash::HashString(const QByteArray &data)
{
    return f_Hasher.HashString(data);
}

QString TMD5Hash::HashStream(QIODevice &data)
{
    return f_Hasher.HashStream(data);
}

QString TWhirlpoolHash::HashString(const QByteArray &data)
{
    return f_Hasher.HashString(data);
}

QString TWhirlpoolHash::HashStream(QIODevice &data)
{
    return f_Hasher.HashStream(data);
}
