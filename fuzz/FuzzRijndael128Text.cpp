// RIJNDAEL128 decryption of any cipher text (hexadecimal, or not); and the
// hexadecimal text of any bytes decrypts back, in either letter case.

#include "FuzzSupport.h"
#include "unitCipherClasses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Fuzz::InitCodecs();
    const QByteArray input = Fuzz::Bytes(data, size);
    static const QByteArray Key = QByteArrayLiteral("fuzz key");
    TRijndael128Encryption cipher;

    QByteArray plain;
    try {
        cipher.Decrypt(input, plain, Key);
        Fuzz::Check(plain.size() == (input.size() == 1 ? 1 : input.size() / 2),
                    "a digit pair gives one byte, a single digit one byte");
    } catch (const EHexConversionError &) {
    }

    QByteArray text;
    cipher.Encrypt(input, text, Key);
    Fuzz::Check(text.size() == 2 * input.size(), "two digits per byte");
    if (!input.isEmpty()) {
        QByteArray back;
        cipher.Decrypt(text.toLower(), back, Key);
        Fuzz::Check(back == input, "decrypting the lower-case text gives the bytes back");
    }
    return 0;
}
