/*
 * Pass-through codecs: each encrypt, decrypt, compress and decompress call assigns the source to
 * the destination unchanged, and any key argument goes unused.
 */
#include "unitNONECodecs.h"

void TNONEEncryption::Encrypt(const QByteArray &source, QByteArray &destination, const QByteArray &)
{
    // An empty source leaves an empty destination, and whatever the destination held before is
    // replaced.
    destination = source;
}

void TNONEEncryption::Decrypt(const QByteArray &source, QByteArray &destination, const QByteArray &)
{
    destination = source;
}

QString TNONECompression::CompressionClass() const
{
    return QStringLiteral("TNONECompression");
}

void TNONECompression::Compress(const QByteArray &source, QByteArray &destination)
{
    destination = source;
}

void TNONECompression::Decompress(const QByteArray &source, QByteArray &destination)
{
    destination = source;
}
