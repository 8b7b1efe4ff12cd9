#include "unitProtectedText.h"

#include "AnsiCodePage.h"
#include "Exceptions.h"
#include "UnitBase254Encoder.h"
#include "unitCipherClasses.h"

#include <QByteArrayView>
#include <array>

namespace {

// The peer pairs these four texts with these bytes (not the XML meanings the
// names suggest); both sides must keep them so.
struct TNamedEntity
{
    char byte;
    const char *text;
};

constexpr std::array<TNamedEntity, 4> NamedEntities = {{
    {'"', "!amp;"},
    {'<', "!quot;"},
    {'>', "!lt;"},
    {'\'', "!gt;"},
}};

constexpr char EntityStart = '!';
constexpr char EntityEnd = ';';
// "!quot;" is the longest entity text, so its ';' is at most five bytes on.
constexpr qsizetype LongestEntity = 6;

constexpr char UpperHexDigits[] = "0123456789ABCDEF";

bool IsControlEntityByte(uchar byte)
{
    return byte >= 0x01 && byte <= 0x1F;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The byte an entity text stands for, letter case ignored; -1 when the
// candidate (from '!' to ';' inclusive) is none of the 35 entity texts.
int EntityByte(QByteArrayView candidate)
{
    if (candidate.size() == 5 && candidate[1] == '$') {
        const int high = HexDigitValue(candidate[2]);
        const int low = HexDigitValue(candidate[3]);
        if (high < 0 || low < 0)
            return -1;
        const int byte = high << 4 | low;
        return IsControlEntityByte(uchar(byte)) ? byte : -1;
    }
    for (const TNamedEntity &entity : NamedEntities) {
        if (candidate.compare(QByteArrayView(entity.text), Qt::CaseInsensitive) == 0)
            return uchar(entity.byte);
    }
    return -1;
}

QByteArray Rijndael(const QByteArray &data, const QByteArray &passphrase, bool encrypting)
{
    TRijndaelEncryption cipher;
    QByteArray result;
    if (encrypting)
        cipher.Encrypt(data, result, passphrase);
    else
        cipher.Decrypt(data, result, passphrase);
    return result;
}

QByteArray Base254Decoded(const QByteArray &data)
{
    QByteArray decoded;
    TBase254Encoder().Decode(data, decoded);
    return decoded;
}

} // namespace

QString DecryptStoredKey(const QByteArray &Stored, const QByteArray &Passphrase)
{
    if (Stored.isEmpty())
        return QString();
    return AnsiCodePage::ToUnicode(Rijndael(Base254Decoded(Stored), Passphrase, false));
}

QByteArray EncryptStoredKey(const QString &Key, const QByteArray &Passphrase)
{
    if (Key.isEmpty())
        return QByteArray();
    const QByteArray keyBytes = AnsiCodePage::FromUnicode(Key);
    // A character without a code-page byte would be stored as '?', a key the
    // server does not know; refuse it instead.
    if (AnsiCodePage::ToUnicode(keyBytes) != Key)
        throw Exception(QStringLiteral("The key holds a character outside the ANSI code page (Windows-1252) "
                                       "and cannot be stored"));
    return TBase254Encoder().Encode(Rijndael(keyBytes, Passphrase, true));
}

QByteArray ProtectText(const QByteArray &Text)
{
    if (Text.isEmpty())
        return QByteArray();
    const QByteArray encoded = TBase254Encoder().Encode(Rijndael(Text, ProtectedTextPassphrase, true));
    if (encoded.isEmpty())
        return encoded;
    const QByteArray escaped = EscapeEntities(encoded);
    // '!' has no entity of its own, so cipher bytes that happen to read as an
    // entity text would come back as another byte. The peer would then get a
    // wrong text; fail here instead.
    if (encoded.contains(EntityStart) && UnescapeEntities(escaped) != encoded)
        throw Exception(QStringLiteral("The text cannot be protected: its encrypted form holds an entity "
                                       "text and would not read back unchanged"));
    return escaped;
}

QString UnprotectText(const QByteArray &Text)
{
    if (Text.isEmpty())
        return QString();
    return AnsiCodePage::ToUnicode(
        Rijndael(Base254Decoded(UnescapeEntities(Text)), ProtectedTextPassphrase, false));
}

QByteArray EscapeEntities(const QByteArray &Text)
{
    QByteArray result;
    result.reserve(Text.size());
    for (const char c : Text) {
        const auto byte = uchar(c);
        if (IsControlEntityByte(byte)) {
            const char entity[] = {EntityStart, '$', UpperHexDigits[byte >> 4], UpperHexDigits[byte & 0x0F],
                                   EntityEnd};
            result.append(entity, sizeof entity);
            continue;
        }
        bool named = false;
        for (const TNamedEntity &entity : NamedEntities) {
            if (entity.byte == c) {
                result.append(entity.text);
                named = true;
                break;
            }
        }
        if (!named)
            result.append(c);
    }
    return result;
}

QByteArray UnescapeEntities(const QByteArray &Text)
{
    QByteArray result;
    result.reserve(Text.size());
    const qsizetype size = Text.size();
    const char *bytes = Text.constData();
    qsizetype i = 0;
    while (i < size) {
        if (bytes[i] != EntityStart) {
            result.append(bytes[i]);
            ++i;
            continue;
        }
        // Only a ';' near enough can close an entity text; looking no further
        // keeps a long run of '!' linear.
        const qsizetype window = qMin(LongestEntity, size - i);
        const qsizetype end = QByteArrayView(bytes + i + 1, window - 1).indexOf(EntityEnd);
        const int byte = end < 0 ? -1 : EntityByte(QByteArrayView(bytes + i, end + 2));
        if (byte < 0) {
            result.append(EntityStart);
            ++i;
            continue;
        }
        result.append(char(byte));
        i += end + 2;
    }
    return result;
}
