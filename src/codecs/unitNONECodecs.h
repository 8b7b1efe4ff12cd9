#pragma once

#include "unitCodecBase.h"

// The pass-through methods named "NONE": the destination receives the source
// unchanged; the key is ignored.
class TNONEEncryption : public TBaseEncryption
{
public:
    void Encrypt(const QByteArray &source, QByteArray &destination, const QByteArray &encryptKey) override;
    void Decrypt(const QByteArray &source, QByteArray &destination, const QByteArray &decryptKey) override;
};

class TNONECompression : public TBaseCompression
{
public:
    QString CompressionClass() const override;
    void Compress(const QByteArray &source, QByteArray &destination) override;
    void Decompress(const QByteArray &source, QByteArray &destination) override;
};
