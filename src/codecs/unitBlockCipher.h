#pragma once

#include "unitCodecBase.h"

#include <QByteArray>

// The fixed conventions by which a cipher class turns a passphrase into a
// keyed block cipher and runs it over a whole message. They are part of the
// wire format: the badge server uses the same ones.
enum class TChainingMode
{
    CFB8,          // 8-bit cipher feedback
    CBCStreamTail, // CBC; a last partial block is XORed with E(K, C)
};

struct TBlockCipherSetup
{
    int algorithm; // libgcrypt cipher, GCRY_CIPHER_*
    int blockSize; // bytes
    int keyDigest; // digest of the passphrase bytes, GCRY_MD_*
    int keySize;   // bytes handed to the cipher: the digest, padded with zero bytes
    bool zeroIV;   // a zero initial vector instead of E(K, a block of 0xFF)
    TChainingMode mode;
};

// A cipher method run by libgcrypt. The ciphertext is exactly as long as the
// plaintext; no padding is added.
class TBlockCipherEncryption : public TBaseEncryption
{
public:
    void Encrypt(const QByteArray &source, QByteArray &destination, const QByteArray &encryptKey) override;
    void Decrypt(const QByteArray &source, QByteArray &destination, const QByteArray &decryptKey) override;

    // E(K, block) under a raw cipher key rather than a passphrase, in the byte
    // order the class uses; the known-answer checks go through it.
    QByteArray EncryptBlock(const QByteArray &cipherKey, const QByteArray &block) const;

    const TBlockCipherSetup &Setup() const { return m_setup; }

protected:
    explicit TBlockCipherEncryption(const TBlockCipherSetup &setup) : m_setup(setup) {}

    // Runs the cipher over length bytes; output may equal input (in place).
    void Transform(const char *input, char *output, qsizetype length, const QByteArray &passphrase,
                   bool encrypting) const;

    // Sizes destination for length bytes without copying bytes that are
    // about to be overwritten.
    static char *PrepareOutput(QByteArray &destination, qsizetype length);

private:
    TBlockCipherSetup m_setup;
};
