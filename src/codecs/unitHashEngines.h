#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

struct gcry_md_handle;

// Digest engines. Each call digests one input and returns the digest text:
// every byte as two lower-case hexadecimal digits, in digest order.
class THashBase
{
public:
    virtual ~THashBase() = default;

    virtual QString HashString(const QByteArray &stringToHash) = 0;
    // Reads from the stream's current position to its end.
    virtual QString HashStream(QIODevice &stream) = 0;
    // A file that cannot be opened raises Exception.
    virtual QString HashFile(const QString &fileToHash) = 0;
};

// An engine built from the three digest steps and the text form.
class THashComplex : public THashBase
{
public:
    QString HashString(const QByteArray &stringToHash) override;
    QString HashStream(QIODevice &stream) override;
    QString HashFile(const QString &fileToHash) override;

protected:
    // One digest in progress (libgcrypt's handle); FinalHash releases it.
    using Context = gcry_md_handle *;

    virtual void InitHash(Context &context) = 0;
    virtual void UpdateHash(Context &context, const char *bytes, qint64 count);
    virtual void FinalHash(Context &context, QByteArray &digest);
    virtual int DigestSize() const = 0;
    // highIndex is kept for the text form's callers; the whole digest is used.
    virtual QString DigestToText(const QByteArray &digest, int highIndex) const;

    // Opens a context for a libgcrypt digest algorithm (GCRY_MD_*).
    static void OpenContext(Context &context, int algorithm);
    // Digests the bytes in one call.
    QString DigestInOneCall(int algorithm, const QByteArray &bytes) const;
};

// MD5 (RFC 1321): 32 characters.
class THashMD5 : public THashComplex
{
public:
    QString HashString(const QByteArray &stringToHash) override;

protected:
    void InitHash(Context &context) override;
    int DigestSize() const override { return 16; }
};

// Whirlpool, the final 512-bit version: 129 characters, 63 digits, a blank,
// then the other 65 digits. The blank is part of keys on the wire.
class THashWhirlpool512 : public THashComplex
{
public:
    QString HashString(const QByteArray &stringToHash) override;

protected:
    void InitHash(Context &context) override;
    int DigestSize() const override { return 64; }
    QString DigestToText(const QByteArray &digest, int highIndex) const override;
};
