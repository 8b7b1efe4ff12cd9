/*
 * Runs a payload through a compressor, an encryptor and a base-254 encoder, and back through the
 * same stages in reverse. Codecs are looked up by name in the registries; an unknown name leaves a
 * null codec, which CheckCodecs turns into a descriptive exception on first use. Separately, it
 * builds one process-wide table, under a mutex, that maps each registered "ENCRYPTION,COMPRESSION"
 * pair to the upper-case MD5 hex of that text. The table's readers throw until
 * InitTransportEncoder has published it.
 */
#include "unitIndyEncryptor.h"

#include "AnsiCodePage.h"
#include "CommaText.h"
#include "Exceptions.h"
#include "unitCodecRegistry.h"
#include "unitHashEngines.h"

#include <QHash>
#include <QStringList>
#include <QtEndian>
#include <atomic>
#include <mutex>
#include <utility>

namespace {

// The communications types: written once under the lock, then only read, so
// readers that have seen the built flag need no lock.
struct TCommunicationsTypes
{
    // Build order: encryptions in the outer loop, compressions in the inner, in the order the
    // registries list them.
    QList<QPair<QString, QString>> ordered;
    // Keyed by the upper-cased pair text, so lookups must go through PairText.
    QHash<QString, QString> byPair;
};

TCommunicationsTypes g_CommunicationsTypes;
std::atomic<bool> g_CommunicationsTypesBuilt{false};
std::mutex g_CommunicationsTypesLock;

const TCommunicationsTypes &BuiltCommunicationsTypes()
{
    // This acquire pairs with the release store in InitTransportEncoder, so a reader that sees
    // true also sees the finished table.
    if (!g_CommunicationsTypesBuilt.load(std::memory_order_acquire))
        throw Exception(QStringLiteral("Transport Encoder is not initialized"));
    return g_CommunicationsTypes;
}

QString PairText(const QString &Encryption, const QString &Compression)
{
    // Upper-casing makes lookups ignore letter case: "aes" and "zlib" both give "AES,ZLIB".
    return (Encryption + QLatin1Char(',') + Compression).toUpper();
}

template<typename Method, typename Class>
std::unique_ptr<Method> CreateMethod(Class (*find)(const QString &), const QString &name)
{
    // An unknown name is reported when the pipeline is used, not here.
    try {
        // find's result is called to create the codec; an Exception from either the lookup or the
        // creation becomes a null codec.
        return find(name)();
    } catch (const Exception &) {
        return nullptr;
    }
}

// UTF-16LE bytes as text; an odd last byte is no whole character and is dropped.
QString TextFromUtf16LE(const QByteArray &bytes)
{
    // Integer division drops an odd trailing byte: 5 bytes give 2 characters.
    const qsizetype length = bytes.size() / qsizetype(sizeof(char16_t));
    QString text(length, Qt::Uninitialized);
    qFromLittleEndian<char16_t>(bytes.constData(), length, text.data());
    return text;
}

} // namespace

QByteArray Utf16LEBytes(const QString &text)
{
    const auto byteCount = text.size() * qsizetype(sizeof(char16_t));
    // On a little-endian machine nothing is copied; the array points into text's own storage.
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        return QByteArray::fromRawData(reinterpret_cast<const char *>(text.utf16()), byteCount);
    } else {
        QByteArray bytes(byteCount, Qt::Uninitialized);
        qToLittleEndian<char16_t>(text.utf16(), text.size(), bytes.data());
        return bytes;
    }
}

TIndyEncryptor::TIndyEncryptor(const QString &IndyCompression, const QString &IndyEncryption)
    : f_Compressor(CreateMethod<TBaseCompression>(&FindCompression, IndyCompression)),
      f_Encryptor(CreateMethod<TBaseEncryption>(&FindEncryption, IndyEncryption)),
      f_RequestedCompression(IndyCompression), f_RequestedEncryption(IndyEncryption)
{}

TIndyEncryptor::~TIndyEncryptor() = default;

void TIndyEncryptor::CheckCodecs() const
{
    // Both codecs exist, so there is nothing to report.
    if (f_Compressor && f_Encryptor)
        return;

    QString message = QStringLiteral("Invalid configuration in TIndyEncryptor.Create: ");
    // Each requested name is tested on its own, so the message names only the unregistered ones.
    if (!IsCompressionRegistered(f_RequestedCompression))
        message += QStringLiteral("Invalid Compressor requested: \"") + f_RequestedCompression +
                   QStringLiteral("\"\r\n");
    if (!IsEncryptionRegistered(f_RequestedEncryption))
        message += QStringLiteral("Invalid Encryption requested: \"") + f_RequestedEncryption +
                   QStringLiteral("\"\r\n");
    QStringList compressions;
    ListCompressions(compressions);
    QStringList encryptions;
    ListEncryptions(encryptions);
    message += QStringLiteral("\r\nValid Compression Methods are:") + CommaText::Write(compressions) +
               QStringLiteral("\r\nValid Encryption Methods are:") + CommaText::Write(encryptions);
    throw Exception(message);
}

// Each stage writes a fresh array and the previous one is released as soon
// as the next stage has read it, so a large payload is held at most twice.
QByteArray TIndyEncryptor::Encrypt(const QByteArray &p_sXMLObj, const QByteArray &password)
{
    // This must run before any dereference of f_Compressor or f_Encryptor, which may be null.
    CheckCodecs();
    QByteArray compressed;
    f_Compressor->Compress(p_sXMLObj, compressed);
    QByteArray encrypted;
    f_Encryptor->Encrypt(compressed, encrypted, password);
    // Drops the compressed copy before encoding, so only the encrypted data and the encoded result
    // are held.
    compressed = QByteArray();
    return f_Encoder.Encode(encrypted);
}

QByteArray TIndyEncryptor::DeCrypt(const QByteArray &p_sXMLObj, const QByteArray &password)
{
    CheckCodecs();
    QByteArray decoded;
    f_Encoder.Decode(p_sXMLObj, decoded);
    QByteArray decrypted;
    f_Encryptor->Decrypt(decoded, decrypted, password);
    decoded = QByteArray();
    QByteArray plain;
    f_Compressor->Decompress(decrypted, plain);
    if (plain.isEmpty())
        return QByteArray();
    return plain;
}

QString TIndyEncryptor::Encrypt(const QString &p_sXMLObj, const QString &password)
{
    // The data's bytes may be borrowed from p_sXMLObj; nothing of them
    // outlives this call except through the encoded result, a fresh array.
    return AnsiCodePage::ToUnicode(Encrypt(Utf16LEBytes(p_sXMLObj), AnsiCodePage::FromUnicode(password)));
}

QString TIndyEncryptor::DeCrypt(const QString &p_sXMLObj, const QString &password)
{
    // The decrypted bytes are read as UTF-16LE, the form Encrypt produced with Utf16LEBytes.
    return TextFromUtf16LE(
        DeCrypt(AnsiCodePage::FromUnicode(p_sXMLObj), AnsiCodePage::FromUnicode(password)));
}

void InitTransportEncoder()
{
    const std::lock_guard<std::mutex> guard(g_CommunicationsTypesLock);
    // A relaxed load is enough here because the only writer holds this same mutex.
    if (g_CommunicationsTypesBuilt.load(std::memory_order_relaxed))
        return;

    QStringList encryptions;
    ListEncryptions(encryptions);
    QStringList compressions;
    ListCompressions(compressions);

    // The table is filled locally and moved in before the flag is set, so it is complete when
    // published.
    TCommunicationsTypes table;
    THashMD5 md5;
    for (const QString &encryption : std::as_const(encryptions)) {
        for (const QString &compression : std::as_const(compressions)) {
            const QString pair = PairText(encryption, compression);
            // The pair is hashed as ANSI bytes and the hex digest is upper-cased, matching the
            // case of the pair text.
            const QString type = md5.HashString(AnsiCodePage::FromUnicode(pair)).toUpper();
            table.ordered.append(qMakePair(pair, type));
            table.byPair.insert(pair, type);
        }
    }
    g_CommunicationsTypes = std::move(table);
    g_CommunicationsTypesBuilt.store(true, std::memory_order_release);
}

QString GetCommunicationsType(const QString &Encryption, const QString &Compression)
{
    // An unregistered pair is not in the hash, so value() returns an empty string.
    return BuiltCommunicationsTypes().byPair.value(PairText(Encryption, Compression));
}

QList<QPair<QString, QString>> CommunicationsTypeTable()
{
    // The caller receives its own copy of the list.
    return BuiltCommunicationsTypes().ordered;
}
