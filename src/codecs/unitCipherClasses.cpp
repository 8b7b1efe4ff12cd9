#include "unitCipherClasses.h"

#include <array>
#include <gcrypt.h>

namespace {

constexpr TBlockCipherSetup RijndaelSetup{GCRY_CIPHER_AES192, 16, GCRY_MD_SHA1, 24, false,
                                          TChainingMode::CFB8};
constexpr TBlockCipherSetup Rijndael128Setup{GCRY_CIPHER_AES128, 16, GCRY_MD_MD5, 16, true,
                                             TChainingMode::CFB8};
constexpr TBlockCipherSetup Rijndael256Setup{GCRY_CIPHER_AES256,          16, GCRY_MD_SHA256, 32, false,
                                             TChainingMode::CBCStreamTail};
constexpr TBlockCipherSetup BlowfishSetup{GCRY_CIPHER_BLOWFISH, 8, GCRY_MD_SHA1, 20, false,
                                          TChainingMode::CFB8};
constexpr TBlockCipherSetup Blowfish256Setup{GCRY_CIPHER_BLOWFISH,        8, GCRY_MD_SHA256, 32, false,
                                             TChainingMode::CBCStreamTail};
constexpr TBlockCipherSetup TwofishSetup{GCRY_CIPHER_TWOFISH,         16, GCRY_MD_SHA256, 32, false,
                                         TChainingMode::CBCStreamTail};
// libgcrypt's Serpent reads key, plaintext and ciphertext bytes in the order
// the badge server uses: its three reference pairs (128-, 192- and 256-bit
// keys) hold with the bytes passed as they are, so nothing is reversed.
constexpr TBlockCipherSetup SerpentSetup{GCRY_CIPHER_SERPENT256,      16, GCRY_MD_SHA256, 32, false,
                                         TChainingMode::CBCStreamTail};

constexpr char UpperHexDigits[] = "0123456789ABCDEF";

// Digit values by byte; -1 for anything that is not a hexadecimal digit.
constexpr std::array<signed char, 256> HexValues = [] {
    std::array<signed char, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 10; ++i)
        values['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
        values['A' + i] = static_cast<signed char>(10 + i);
        values['a' + i] = static_cast<signed char>(10 + i);
    }
    return values;
}();

int HexValue(char c)
{
    return HexValues[static_cast<uchar>(c)];
}

[[noreturn]] void RaiseNotHex(char c, qsizetype position)
{
    const uchar code = static_cast<uchar>(c);
    const QString shown = code > 0x20 && code < 0x7F
                              ? QStringLiteral("'%1'").arg(QLatin1Char(c))
                              : QStringLiteral("byte 0x%1").arg(code, 2, 16, QLatin1Char('0'));
    throw EHexConversionError(
        QStringLiteral("The cipher text is not hexadecimal: %1 at position %2").arg(shown).arg(position + 1));
}

} // namespace

TRijndaelEncryption::TRijndaelEncryption() : TBlockCipherEncryption(RijndaelSetup) {}
TRijndael128Encryption::TRijndael128Encryption() : TBlockCipherEncryption(Rijndael128Setup) {}
TRijndael256Encryption::TRijndael256Encryption() : TBlockCipherEncryption(Rijndael256Setup) {}
TBlowfishEncryption::TBlowfishEncryption() : TBlockCipherEncryption(BlowfishSetup) {}
TBlowFish256Encryption::TBlowFish256Encryption() : TBlockCipherEncryption(Blowfish256Setup) {}
TTwoFishEncryption::TTwoFishEncryption() : TBlockCipherEncryption(TwofishSetup) {}
TSerpentEncryption::TSerpentEncryption() : TBlockCipherEncryption(SerpentSetup) {}

void TRijndael128Encryption::Encrypt(const QByteArray &source, QByteArray &destination,
                                     const QByteArray &encryptKey)
{
    const QByteArray input = source;
    const qsizetype length = input.size();
    char *text = PrepareOutput(destination, 2 * length);
    // Encrypt into the upper half, then spread each byte into two digits from
    // the front: digit 2i+1 never passes byte i's slot at length + i.
    Transform(input.constData(), text + length, length, encryptKey, true);
    for (qsizetype i = 0; i < length; ++i) {
        const uchar byte = static_cast<uchar>(text[length + i]);
        text[2 * i] = UpperHexDigits[byte >> 4];
        text[2 * i + 1] = UpperHexDigits[byte & 0x0F];
    }
}

void TRijndael128Encryption::Decrypt(const QByteArray &source, QByteArray &destination,
                                     const QByteArray &decryptKey)
{
    const QByteArray text = source;
    const qsizetype textLength = text.size();
    if (textLength == 0)
        throw EHexConversionError(
            QStringLiteral("The cipher text is empty; hexadecimal digits were expected"));

    // Pairs of digits from the start; an odd last digit is ignored, except
    // that a single digit is one byte on its own.
    const qsizetype length = textLength == 1 ? 1 : textLength / 2;
    QByteArray bytes(length, Qt::Uninitialized);
    char *out = bytes.data();
    if (textLength == 1) {
        const int value = HexValue(text[0]);
        if (value < 0)
            RaiseNotHex(text[0], 0);
        out[0] = static_cast<char>(value);
    } else {
        const char *digits = text.constData();
        for (qsizetype i = 0; i < length; ++i) {
            const int high = HexValue(digits[2 * i]);
            const int low = HexValue(digits[2 * i + 1]);
            if ((high | low) < 0)
                RaiseNotHex(high < 0 ? digits[2 * i] : digits[2 * i + 1], high < 0 ? 2 * i : 2 * i + 1);
            out[i] = static_cast<char>(high << 4 | low);
        }
    }
    Transform(bytes.constData(), out, length, decryptKey, false);
    destination = std::move(bytes);
}
