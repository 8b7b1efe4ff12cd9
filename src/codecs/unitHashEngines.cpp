/*
 * Computes libgcrypt digests as lower-case hexadecimal text. HashStream reads a device in fixed
 * blocks. InitHash opens the context for the algorithm through OpenContext, UpdateHash feeds each
 * block, and FinalHash copies the result and closes the context. DigestToText then formats the
 * bytes. A guard closes a context that an exception left open. The MD5 and Whirlpool byte-string
 * paths skip the context and hash the buffer in one call; the Whirlpool text also gets an inserted
 * blank.
 */
#include "unitHashEngines.h"

#include "Exceptions.h"
#include "unitCryptoLibrary.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <gcrypt.h>

namespace {

// This only sets how many bytes go into each gcry_md_write call; the digest is the same for any
// block size.
constexpr qint64 StreamBlockSize = 1024;

// Releases a digest that did not reach FinalHash (an error on the way).
class TContextGuard
{
public:
    // Holds a reference to the caller's handle, so when FinalHash sets it to null the destructor
    // sees that and does not close the context a second time.
    explicit TContextGuard(gcry_md_hd_t &context) : m_context(context) {}
    ~TContextGuard()
    {
        if (m_context)
            gcry_md_close(m_context);
        m_context = nullptr;
    }
    TContextGuard(const TContextGuard &) = delete;
    TContextGuard &operator=(const TContextGuard &) = delete;

private:
    gcry_md_hd_t &m_context;
};

} // namespace

QString THashComplex::HashString(const QByteArray &stringToHash)
{
    QByteArray bytes = stringToHash;
    QBuffer stream(&bytes);
    stream.open(QIODevice::ReadOnly);
    return HashStream(stream);
}

QString THashComplex::HashStream(QIODevice &stream)
{
    // Sized in advance; FinalHash replaces the contents with the copied digest bytes.
    QByteArray digest(DigestSize(), '\0');
    Context context = nullptr;
    // Declared after context, so it is destroyed first while the reference it holds is still
    // valid.
    const TContextGuard guard(context);
    InitHash(context);
    char block[StreamBlockSize];
    for (;;) {
        // A negative count means a read error and throws; zero means the end of the data and ends
        // the loop.
        const qint64 count = stream.read(block, StreamBlockSize);
        if (count < 0)
            throw Exception(QStringLiteral("Cannot read the data to hash: %1").arg(stream.errorString()));
        if (count == 0)
            break;
        UpdateHash(context, block, count);
    }
    FinalHash(context, digest);
    return DigestToText(digest, DigestSize() - 1);
}

QString THashComplex::HashFile(const QString &fileToHash)
{
    QFile file(fileToHash);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open file \"%1\". %2")
                            .arg(QDir::toNativeSeparators(fileToHash), file.errorString()));
    return HashStream(file);
}

void THashComplex::UpdateHash(Context &context, const char *bytes, qint64 count)
{
    gcry_md_write(context, bytes, static_cast<size_t>(count));
}

void THashComplex::FinalHash(Context &context, QByteArray &digest)
{
    // The returned buffer belongs to the context, so it is copied before gcry_md_close frees it.
    const unsigned char *result = gcry_md_read(context, 0);
    digest = QByteArray(reinterpret_cast<const char *>(result), DigestSize());
    gcry_md_close(context);
    context = nullptr;
}

// Gives two lower-case digits for each of the first DigestSize() bytes.
QString THashComplex::DigestToText(const QByteArray &digest, int) const
{
    return QString::fromLatin1(digest.left(DigestSize()).toHex());
}

void THashComplex::OpenContext(Context &context, int algorithm)
{
    InitialiseCryptoLibrary();
    const gcry_error_t error = gcry_md_open(&context, algorithm, 0);
    if (error != 0)
        throw Exception(QStringLiteral("Cannot start the %1 digest: %2")
                            .arg(QString::fromLatin1(gcry_md_algo_name(algorithm)),
                                 QString::fromLatin1(gcry_strerror(error))));
}

// Gives the same text as HashStream over the same bytes, without opening a context or running the
// read loop.
QString THashComplex::DigestInOneCall(int algorithm, const QByteArray &bytes) const
{
    InitialiseCryptoLibrary();
    QByteArray digest(DigestSize(), '\0');
    gcry_md_hash_buffer(algorithm, digest.data(), bytes.constData(), static_cast<size_t>(bytes.size()));
    return DigestToText(digest, DigestSize() - 1);
}

QString THashMD5::HashString(const QByteArray &stringToHash)
{
    return DigestInOneCall(GCRY_MD_MD5, stringToHash);
}

void THashMD5::InitHash(Context &context)
{
    OpenContext(context, GCRY_MD_MD5);
}

QString THashWhirlpool512::HashString(const QByteArray &stringToHash)
{
    return DigestInOneCall(GCRY_MD_WHIRLPOOL, stringToHash);
}

void THashWhirlpool512::InitHash(Context &context)
{
    OpenContext(context, GCRY_MD_WHIRLPOOL);
}

QString THashWhirlpool512::DigestToText(const QByteArray &digest, int highIndex) const
{
    QString text = THashComplex::DigestToText(digest, highIndex);
    // The server inserts the blank at the 64th character, not between the
    // two 64-digit halves, and expects the same text back.
    text.insert(63, QLatin1Char(' '));
    return text;
}
