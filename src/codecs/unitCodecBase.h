#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// The two method base classes of the payload pipeline. A method reads the
// whole source and writes the whole result; byte arrays stand for the memory
// streams, so "both streams at position 0" holds by construction.
// Keys are byte text (8-bit characters in the ANSI code page).
class TBaseEncryption
{
public:
    virtual ~TBaseEncryption() = default;

    virtual void Encrypt(const QByteArray &source, QByteArray &destination, const QByteArray &encryptKey) = 0;
    virtual void Decrypt(const QByteArray &source, QByteArray &destination, const QByteArray &decryptKey) = 0;
    virtual bool isPublicPrivateAlgorythm() const { return false; }
    virtual void GeneratePublicPrivate(QByteArray &publicKey, QByteArray &privateKey) { publicKey = privateKey; }
};

class TBaseCompression
{
public:
    virtual ~TBaseCompression() = default;

    // The name of the object's class, for example "TZIPCompression".
    virtual QString CompressionClass() const = 0;
    virtual void Compress(const QByteArray &source, QByteArray &destination) = 0;
    virtual void Decompress(const QByteArray &source, QByteArray &destination) = 0;
};

// "Class references": each registry entry creates a fresh instance.
using TEncryptionClass = std::unique_ptr<TBaseEncryption> (*)();
using TCompressionClass = std::unique_ptr<TBaseCompression> (*)();
