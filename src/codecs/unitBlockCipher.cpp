#include "unitBlockCipher.h"

#include "Exceptions.h"
#include "unitCryptoLibrary.h"

#include <algorithm>
#include <array>
#include <gcrypt.h>

namespace {

// Chunk size of the CBC stream; a multiple of every block size, so chunking
// never changes the result.
constexpr qsizetype StreamChunkSize = 8192;
constexpr int MaxBlockSize = 16;
constexpr int MaxKeySize = 64;

[[noreturn]] void RaiseCipherError(const char *step, gcry_error_t error)
{
    throw Exception(QStringLiteral("Cipher failure (%1): %2")
                        .arg(QString::fromLatin1(step), QString::fromLatin1(gcry_strerror(error))));
}

// Key material on the stack, wiped however the operation ends.
template<size_t Size>
class TSecretBytes
{
public:
    TSecretBytes() { m_bytes.fill(0); }
    ~TSecretBytes() { WipeBytes(m_bytes.data(), m_bytes.size()); }
    TSecretBytes(const TSecretBytes &) = delete;
    TSecretBytes &operator=(const TSecretBytes &) = delete;

    unsigned char *data() { return m_bytes.data(); }

private:
    std::array<unsigned char, Size> m_bytes;
};

// An open libgcrypt cipher; closing it wipes the key schedule.
class TCipherHandle
{
public:
    TCipherHandle(int algorithm, int mode)
    {
        InitialiseCryptoLibrary();
        const gcry_error_t error = gcry_cipher_open(&m_handle, algorithm, mode, 0);
        if (error != 0)
            RaiseCipherError("open", error);
    }
    ~TCipherHandle() { gcry_cipher_close(m_handle); }
    TCipherHandle(const TCipherHandle &) = delete;
    TCipherHandle &operator=(const TCipherHandle &) = delete;

    void SetKey(const unsigned char *key, size_t size)
    {
        // Blowfish keys whose S-boxes repeat an entry count as weak to
        // libgcrypt, which then refuses them by default. They come from a
        // digest of the passphrase (about one in 33,000) and the peer accepts
        // them, so they must work here too.
        gcry_error_t error = gcry_cipher_ctl(m_handle, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
        if (error != 0)
            RaiseCipherError("allow weak key", error);
        error = gcry_cipher_setkey(m_handle, key, size);
        if (error != 0 && gcry_err_code(error) != GPG_ERR_WEAK_KEY)
            RaiseCipherError("set key", error);
    }

    void SetIV(const unsigned char *iv, size_t size)
    {
        const gcry_error_t error = gcry_cipher_setiv(m_handle, iv, size);
        if (error != 0)
            RaiseCipherError("set initial vector", error);
    }

    void Run(bool encrypting, const void *input, void *output, size_t length)
    {
        // libgcrypt wants a null input for in-place work.
        const void *in = input == output ? nullptr : input;
        const size_t inLength = input == output ? 0 : length;
        const gcry_error_t error = encrypting ? gcry_cipher_encrypt(m_handle, output, length, in, inLength)
                                              : gcry_cipher_decrypt(m_handle, output, length, in, inLength);
        if (error != 0)
            RaiseCipherError(encrypting ? "encrypt" : "decrypt", error);
    }

private:
    gcry_cipher_hd_t m_handle = nullptr;
};

} // namespace

void TBlockCipherEncryption::Encrypt(const QByteArray &source, QByteArray &destination,
                                     const QByteArray &encryptKey)
{
    const QByteArray input = source; // keeps the bytes if destination is source
    char *output = PrepareOutput(destination, input.size());
    Transform(input.constData(), output, input.size(), encryptKey, true);
}

void TBlockCipherEncryption::Decrypt(const QByteArray &source, QByteArray &destination,
                                     const QByteArray &decryptKey)
{
    const QByteArray input = source;
    char *output = PrepareOutput(destination, input.size());
    Transform(input.constData(), output, input.size(), decryptKey, false);
}

char *TBlockCipherEncryption::PrepareOutput(QByteArray &destination, qsizetype length)
{
    if (!destination.isDetached())
        destination = QByteArray();
    destination.resize(length);
    return destination.data();
}

void TBlockCipherEncryption::Transform(const char *input, char *output, qsizetype length,
                                       const QByteArray &passphrase, bool encrypting) const
{
    if (length == 0)
        return;
    const size_t blockSize = static_cast<size_t>(m_setup.blockSize);

    // The key is the digest of the passphrase bytes, padded with zero bytes
    // to the cipher's key size (SHA-1 for AES gives an AES-192 key).
    TSecretBytes<MaxKeySize> key;
    InitialiseCryptoLibrary();
    gcry_md_hash_buffer(m_setup.keyDigest, key.data(), passphrase.constData(),
                        static_cast<size_t>(passphrase.size()));
    const size_t keySize = static_cast<size_t>(m_setup.keySize);

    TSecretBytes<MaxBlockSize> iv;
    if (!m_setup.zeroIV) {
        std::fill_n(iv.data(), blockSize, 0xFF);
        TCipherHandle single(m_setup.algorithm, GCRY_CIPHER_MODE_ECB);
        single.SetKey(key.data(), keySize);
        single.Run(true, iv.data(), iv.data(), blockSize);
    }

    const bool feedback = m_setup.mode == TChainingMode::CFB8;
    TCipherHandle cipher(m_setup.algorithm, feedback ? GCRY_CIPHER_MODE_CFB8 : GCRY_CIPHER_MODE_CBC);
    cipher.SetKey(key.data(), keySize);
    cipher.SetIV(iv.data(), blockSize);

    if (feedback) {
        cipher.Run(encrypting, input, output, static_cast<size_t>(length));
        return;
    }

    const qsizetype fullBlocks = length - length % m_setup.blockSize;
    for (qsizetype offset = 0; offset < fullBlocks; offset += StreamChunkSize) {
        const qsizetype chunk = std::min(StreamChunkSize, fullBlocks - offset);
        cipher.Run(encrypting, input + offset, output + offset, static_cast<size_t>(chunk));
    }
    const qsizetype tail = length - fullBlocks;
    if (tail > 0) {
        // The handle's chaining value is C (the last ciphertext block, or the
        // initial vector), in either direction; CBC over a zero block gives
        // E(K, C), the key stream for the tail.
        TSecretBytes<MaxBlockSize> stream;
        cipher.Run(true, stream.data(), stream.data(), blockSize);
        for (qsizetype i = 0; i < tail; ++i)
            output[fullBlocks + i] = static_cast<char>(input[fullBlocks + i] ^ stream.data()[i]);
    }
}

QByteArray TBlockCipherEncryption::EncryptBlock(const QByteArray &cipherKey, const QByteArray &block) const
{
    if (block.size() != m_setup.blockSize)
        throw Exception(QStringLiteral("A block of %1 bytes was expected").arg(m_setup.blockSize));
    TCipherHandle single(m_setup.algorithm, GCRY_CIPHER_MODE_ECB);
    single.SetKey(reinterpret_cast<const unsigned char *>(cipherKey.constData()),
                  static_cast<size_t>(cipherKey.size()));
    QByteArray result(block.size(), Qt::Uninitialized);
    single.Run(true, block.constData(), result.data(), static_cast<size_t>(block.size()));
    return result;
}
