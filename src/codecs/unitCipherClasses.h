#pragma once

#include "Exceptions.h"
#include "unitBlockCipher.h"

// The seven cipher methods of the payload pipeline, registered by name in
// RegisterAllCodecs(). Each derives its key from a digest of the passphrase
// bytes; see the setups in unitCipherClasses.cpp.

// "RIJNDAEL": AES-192 keyed by SHA-1 plus four zero bytes, CFB-8.
class TRijndaelEncryption : public TBlockCipherEncryption
{
public:
    TRijndaelEncryption();
};

// A RIJNDAEL128 cipher text that is empty or not hexadecimal.
class EHexConversionError : public Exception
{
public:
    using Exception::Exception;
};

// "RIJNDAEL128": AES-128 keyed by MD5, zero initial vector, CFB-8; the
// ciphertext travels as upper-case hexadecimal text.
class TRijndael128Encryption : public TBlockCipherEncryption
{
public:
    TRijndael128Encryption();

    void Encrypt(const QByteArray &source, QByteArray &destination, const QByteArray &encryptKey) override;
    // Raises EHexConversionError for empty or non-hexadecimal text.
    void Decrypt(const QByteArray &source, QByteArray &destination, const QByteArray &decryptKey) override;
};

// "RIJNDAEL256": AES-256 keyed by SHA-256, CBC with stream tail.
class TRijndael256Encryption : public TBlockCipherEncryption
{
public:
    TRijndael256Encryption();
};

// "BLOWFISH": 160-bit Blowfish keyed by SHA-1, CFB-8.
class TBlowfishEncryption : public TBlockCipherEncryption
{
public:
    TBlowfishEncryption();
};

// "BLOWFISH256": 256-bit Blowfish keyed by SHA-256, CBC with stream tail.
class TBlowFish256Encryption : public TBlockCipherEncryption
{
public:
    TBlowFish256Encryption();
};

// "TWOFISH": 256-bit Twofish keyed by SHA-256, CBC with stream tail.
class TTwoFishEncryption : public TBlockCipherEncryption
{
public:
    TTwoFishEncryption();
};

// "SERPENT": 256-bit Serpent keyed by SHA-256, CBC with stream tail.
class TSerpentEncryption : public TBlockCipherEncryption
{
public:
    TSerpentEncryption();
};
