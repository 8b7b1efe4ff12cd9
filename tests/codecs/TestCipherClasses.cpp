/*
 * Checks the cipher classes, reached by name through the codec registry, against a reference built
 * in this file and against hard-coded ciphertexts. ReferenceFor picks each cipher's block
 * algorithm, key digest, key size, initial vector and mode. ReferenceKey and BlockCipher turn a
 * passphrase into a keyed ECB handle, and ReferenceTransform chains that handle over a whole
 * message. initTestCase must register the codecs before Create can look any name up. RIJNDAEL128
 * carries its ciphertext as upper-case hexadecimal text, unlike the others, so several tests treat
 * it apart.
 */
#include "unitCipherClasses.h"
#include "unitCodecRegistry.h"

#include <QTest>
#include <gcrypt.h>
#include <memory>

// The cipher classes checked against a reference built here from nothing but
// single-block encryptions (libgcrypt ECB) and the textbook CFB-8 and CBC
// loops over the whole message in one pass.

namespace {

// Per-cipher parameters for the reference: the libgcrypt block algorithm and its block size in
// bytes, the digest applied to the passphrase, the key length in bytes, how the initial vector is
// formed, and the mode.
struct Reference
{
    int algorithm;
    int blockSize;
    int keyDigest;
    int keySize;
    // True gives an all-zero initial vector; false gives the single-block encryption of a block of
    // 0xFF bytes under the derived key.
    bool zeroIV;
    bool feedback; // CFB-8, else CBC with stream tail
};

// Any name not listed, "SERPENT" included, falls through to Serpent with a SHA-256 key.
Reference ReferenceFor(const QString &name)
{
    if (name == "RIJNDAEL")
        return {GCRY_CIPHER_AES192, 16, GCRY_MD_SHA1, 24, false, true};
    if (name == "RIJNDAEL128")
        return {GCRY_CIPHER_AES128, 16, GCRY_MD_MD5, 16, true, true};
    if (name == "RIJNDAEL256")
        return {GCRY_CIPHER_AES256, 16, GCRY_MD_SHA256, 32, false, false};
    if (name == "BLOWFISH")
        return {GCRY_CIPHER_BLOWFISH, 8, GCRY_MD_SHA1, 20, false, true};
    if (name == "BLOWFISH256")
        return {GCRY_CIPHER_BLOWFISH, 8, GCRY_MD_SHA256, 32, false, false};
    if (name == "TWOFISH")
        return {GCRY_CIPHER_TWOFISH, 16, GCRY_MD_SHA256, 32, false, false};
    return {GCRY_CIPHER_SERPENT256, 16, GCRY_MD_SHA256, 32, false, false};
}

QByteArray Digest(int algorithm, const QByteArray &bytes)
{
    // Sized from the algorithm's digest length: 20 bytes for SHA-1, 16 for MD5, 32 for SHA-256.
    QByteArray digest(static_cast<int>(gcry_md_get_algo_dlen(algorithm)), '\0');
    gcry_md_hash_buffer(algorithm, digest.data(), bytes.constData(), static_cast<size_t>(bytes.size()));
    return digest;
}

QByteArray ReferenceKey(const Reference &cipher, const QByteArray &passphrase)
{
    QByteArray key = Digest(cipher.keyDigest, passphrase);
    // Pads with zero bytes up to keySize. SHA-1's 20 bytes become a 24-byte AES-192 key ending in
    // four zeros; where digest and key lengths already agree, as MD5 with AES-128 or SHA-256 with
    // the 32-byte keys, nothing is appended.
    key.append(QByteArray(cipher.keySize - key.size(), '\0'));
    return key;
}

// The bare block cipher, one block at a time.
class BlockCipher
{
public:
    BlockCipher(int algorithm, const QByteArray &key)
    {
        // ECB with no flags, so each Encrypt or Decrypt call is one lone block operation and no
        // chaining state carries over between calls.
        if (gcry_cipher_open(&m_handle, algorithm, GCRY_CIPHER_MODE_ECB, 0) != 0)
            qFatal("cannot open the reference cipher");
        // Weak keys are allowed and the weak-key error from setkey is tolerated, so the Blowfish
        // rows whose derived keys libgcrypt flags still get a usable handle; any other error
        // aborts the run.
        gcry_cipher_ctl(m_handle, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
        const gcry_error_t error =
            gcry_cipher_setkey(m_handle, key.constData(), static_cast<size_t>(key.size()));
        if (error != 0 && gcry_err_code(error) != GPG_ERR_WEAK_KEY)
            qFatal("cannot key the reference cipher");
    }
    // Copying is deleted because each object owns its libgcrypt handle and closes it here.
    ~BlockCipher() { gcry_cipher_close(m_handle); }
    BlockCipher(const BlockCipher &) = delete;
    BlockCipher &operator=(const BlockCipher &) = delete;

    QByteArray Encrypt(const QByteArray &block) { return Run(block, true); }
    QByteArray Decrypt(const QByteArray &block) { return Run(block, false); }

private:
    // Output has the same length as block; callers always pass exactly blockSize bytes, as ECB
    // needs.
    QByteArray Run(const QByteArray &block, bool encrypting)
    {
        QByteArray out(block.size(), '\0');
        const auto size = static_cast<size_t>(block.size());
        if (encrypting)
            gcry_cipher_encrypt(m_handle, out.data(), size, block.constData(), size);
        else
            gcry_cipher_decrypt(m_handle, out.data(), size, block.constData(), size);
        return out;
    }

    gcry_cipher_hd_t m_handle = nullptr;
};

// The result has a's length, so b must be at least as long; this lets the CBC tail XOR a short
// remainder with the front of a full keystream block.
QByteArray XorBytes(const QByteArray &a, const QByteArray &b)
{
    QByteArray out(a.size(), '\0');
    for (int i = 0; i < a.size(); ++i)
        out[i] = static_cast<char>(a[i] ^ b[i]);
    return out;
}

// One function serves both directions; the direction only decides which byte or block is fed back
// into the chain.
QByteArray ReferenceTransform(const QString &name, const QByteArray &passphrase, const QByteArray &input,
                              bool encrypting)
{
    const Reference cipher = ReferenceFor(name);
    BlockCipher block(cipher.algorithm, ReferenceKey(cipher, passphrase));
    const int size = cipher.blockSize;
    const QByteArray iv = cipher.zeroIV ? QByteArray(size, '\0') : block.Encrypt(QByteArray(size, '\xff'));
    QByteArray out;
    // CFB-8: each output byte is the input byte XORed with the first byte of E(shift). The
    // register then drops its first byte and takes on the ciphertext byte, which is result when
    // encrypting and the input byte c when decrypting.
    if (cipher.feedback) {
        QByteArray shift = iv;
        for (char c : input) {
            const char result = static_cast<char>(c ^ block.Encrypt(shift)[0]);
            out.append(result);
            shift = shift.mid(1) + (encrypting ? result : c);
        }
        return out;
    }
    // CBC over whole blocks. When decrypting, chain becomes the ciphertext block just read, so
    // both directions chain on ciphertext.
    QByteArray chain = iv;
    int at = 0;
    for (; at + size <= input.size(); at += size) {
        const QByteArray in = input.mid(at, size);
        if (encrypting) {
            chain = block.Encrypt(XorBytes(in, chain));
            out.append(chain);
        } else {
            out.append(XorBytes(block.Decrypt(in), chain));
            chain = in;
        }
    }
    // A partial last block is XORed with E(chain), where chain is the last ciphertext block, or
    // the IV if there was none. Example: 17 bytes with 16-byte blocks give one CBC block, then
    // byte 16 XORed with the first byte of E(that block); the output length always equals the
    // input length.
    if (at < input.size())
        out.append(XorBytes(input.mid(at), block.Encrypt(chain)));
    return out;
}

// Deterministic filler: a 32-bit multiply-add step per byte, keeping the top eight bits, so a
// given size and seed always yield the same bytes and different seeds give different streams.
QByteArray PatternBytes(int size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2166136261u ^ static_cast<quint32>(seed);
    for (int i = 0; i < size; ++i) {
        state = state * 16777619u + 12345u;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

// FindEncryption returns a factory that is called at once; the names come from RegisterAllCodecs
// in initTestCase, which therefore has to run first.
std::unique_ptr<TBaseEncryption> Create(const QString &name)
{
    return FindEncryption(name)();
}

const QStringList AllCiphers{"RIJNDAEL",    "RIJNDAEL128", "RIJNDAEL256", "BLOWFISH",
                             "BLOWFISH256", "TWOFISH",     "SERPENT"};

} // namespace

class TestCipherClasses : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { RegisterAllCodecs(); }

    // Lengths sit at zero and around the 8 and 16 byte block sizes and 8192 bytes. Each cipher
    // also gets an empty passphrase and a non-ASCII one whose embedded NUL checks that all seven
    // bytes are hashed.
    void matchesOnePassReference_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("passphrase");
        QTest::addColumn<int>("length");
        const QList<int> lengths{0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 1000, 8191, 8192, 8193, 8200, 20000};
        for (const QString &name : AllCiphers) {
            for (int length : lengths)
                QTest::addRow("%s %d", qPrintable(name), length)
                    << name << QByteArray("s3cret key") << length;
            QTest::addRow("%s empty passphrase", qPrintable(name)) << name << QByteArray() << 40;
            QTest::addRow("%s 8-bit passphrase", qPrintable(name))
                << name << QByteArray("K\xe4se\x80\0x", 7) << 40;
        }
        // Passphrases whose digests make Blowfish keys that libgcrypt calls
        // weak (an S-box entry repeats); the peer accepts them, so must we.
        QTest::newRow("BLOWFISH weak key") << "BLOWFISH" << QByteArray("weak13939") << 100;
        QTest::newRow("BLOWFISH256 weak key") << "BLOWFISH256" << QByteArray("weak67408") << 100;
    }

    void matchesOnePassReference()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, passphrase);
        QFETCH(int, length);
        const std::unique_ptr<TBaseEncryption> cipher = Create(name);
        // Seeding with the length gives every row a different plaintext.
        const QByteArray plain = PatternBytes(length, length);
        const QByteArray expected = ReferenceTransform(name, passphrase, plain, true);
        QCOMPARE(expected.size(), plain.size());

        // Prefilled so the comparison catches output appended to old contents instead of replacing
        // them.
        QByteArray encrypted("stale destination contents");
        cipher->Encrypt(plain, encrypted, passphrase);
        // RIJNDAEL128's wire form is the ciphertext as upper-case hex, twice the plaintext's
        // length.
        const QByteArray wire = name == "RIJNDAEL128" ? expected.toHex().toUpper() : expected;
        QCOMPARE(encrypted, wire);

        QByteArray decrypted("stale");
        if (name == "RIJNDAEL128" && length == 0) {
            // Empty text is not hexadecimal: there is nothing to decrypt.
            QVERIFY_THROWS_EXCEPTION(EHexConversionError, cipher->Decrypt(encrypted, decrypted, passphrase));
            return;
        }
        cipher->Decrypt(encrypted, decrypted, passphrase);
        QCOMPARE(decrypted, plain);
        // The reference also decrypts the class's own ciphertext; RIJNDAEL128 is skipped because
        // its encrypted form is hex text, not cipher bytes.
        if (name != "RIJNDAEL128")
            QCOMPARE(ReferenceTransform(name, passphrase, encrypted, false), plain);
    }

    void wrongKeyGivesOtherBytesNotAnError_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString &name : AllCiphers)
            QTest::newRow(qPrintable(name)) << name;
    }

    // Neither mode carries an integrity check, so a wrong passphrase must give bytes of the right
    // length that differ from the plaintext, and no exception.
    void wrongKeyGivesOtherBytesNotAnError()
    {
        QFETCH(QString, name);
        const std::unique_ptr<TBaseEncryption> cipher = Create(name);
        const QByteArray plain("<user>jdoe</user> and a little more text");
        QByteArray encrypted;
        cipher->Encrypt(plain, encrypted, "right");
        QVERIFY(encrypted != plain);
        QByteArray decrypted;
        cipher->Decrypt(encrypted, decrypted, "wrong");
        QCOMPARE(decrypted.size(), plain.size());
        QVERIFY(decrypted != plain);
    }

    // Destination may be the source itself, or share its bytes with another
    // array that must stay untouched.
    void destinationAliasing_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString &name : AllCiphers)
            QTest::newRow(qPrintable(name)) << name;
    }

    void destinationAliasing()
    {
        QFETCH(QString, name);
        const std::unique_ptr<TBaseEncryption> cipher = Create(name);
        // 8200 bytes, just past 8192, so the aliasing cases also cover that length range from the
        // reference test.
        const QByteArray plain = PatternBytes(8200, 1);
        QByteArray expected;
        cipher->Encrypt(plain, expected, "k");

        QByteArray inPlace = plain;
        // In place: source and destination are the same object.
        cipher->Encrypt(inPlace, inPlace, "k");
        QCOMPARE(inPlace, expected);
        cipher->Decrypt(inPlace, inPlace, "k");
        QCOMPARE(inPlace, plain);

        // destination shares its data implicitly with sharer before Encrypt; writing into
        // destination must detach it and leave sharer equal to plain.
        QByteArray destination = plain;
        const QByteArray sharer = destination;
        cipher->Encrypt(plain, destination, "k");
        QCOMPARE(destination, expected);
        QCOMPARE(sharer, plain);
    }

    // Hard-coded ciphertexts: a change of key derivation, initial vector,
    // mode or byte order shows here even if the reference moved with it.
    void knownAnswers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("cipherHex");
        // "Tallivex" / "The quick brown fox jumps over the lazy dog" (43 bytes);
        // the AES rows agree with OpenSSL's CFB-8, CBC and ECB.
        QTest::newRow("RIJNDAEL")
            << "RIJNDAEL"
            << QByteArray(
                   "399588A0966AE40DC702D76791C986EC657D93AE581560B4BDA708FD44C726BDC1AE400B718F2F1198B5F3");
        QTest::newRow("RIJNDAEL128")
            << "RIJNDAEL128"
            << QByteArray(
                   "27476CC7D663AF174FDD620A1AA0FD67398523F9D316BB971FD2B7C80BF52EB0B1A9FA66A0E926C3B0097F");
        QTest::newRow("RIJNDAEL256")
            << "RIJNDAEL256"
            << QByteArray(
                   "F83717533A037E38E234FA6A266622ED10C200C7E463E276E13AAF888D84ABBF6554ADC12A0929F05D2732");
        QTest::newRow("BLOWFISH")
            << "BLOWFISH"
            << QByteArray(
                   "39465B6B06D95016EC6BD8489E1ACC795A8F15735957B143F9527B7E0555041F218A3DFFB93AD5B333E4B3");
        QTest::newRow("BLOWFISH256")
            << "BLOWFISH256"
            << QByteArray(
                   "F302D85E63BA3884CDD78CD2233B7B8A72FD828D184C4EA961B7327896147E4D764EF3CD70E8DD04AF89B8");
        QTest::newRow("TWOFISH")
            << "TWOFISH"
            << QByteArray(
                   "EF48A764B2B922169077BBFB34CDEB694CD44685C4CD8F5D48BD006410363A59D597832155044585E9D4E2");
        QTest::newRow("SERPENT")
            << "SERPENT"
            << QByteArray(
                   "82BC7C2DD8A1FBF7850A0D03CE69F2BE18B22DB08E6A6534757ABE05624AE9FFF80B1D9F53A4F35474064F");
    }

    void knownAnswers()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, cipherHex);
        const QByteArray plain("The quick brown fox jumps over the lazy dog");
        const std::unique_ptr<TBaseEncryption> cipher = Create(name);
        QByteArray encrypted;
        cipher->Encrypt(plain, encrypted, "Tallivex");
        // RIJNDAEL128 already returns upper-case hex; the other ciphers are hex-encoded here to
        // match the table.
        const QByteArray hex = name == "RIJNDAEL128" ? encrypted : encrypted.toHex().toUpper();
        QCOMPARE(hex, cipherHex);
        QByteArray decrypted;
        cipher->Decrypt(encrypted, decrypted, "Tallivex");
        QCOMPARE(decrypted, plain);
    }

    // The reference pairs in the byte order the badge server uses.
    void serpentReferencePairs_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("cipherText");
        QTest::newRow("128-bit key") << QByteArray::fromHex("ffeeddccbbaa99887766554433221100")
                                     << QByteArray::fromHex("d5baa00a4bb9d8a7c981c8dc90d89d92");
        QTest::newRow("192-bit key") << QByteArray::fromHex(
                                            "8899aabbccddeeffffeeddccbbaa99887766554433221100")
                                     << QByteArray::fromHex("da860842b720802bf404a4c71034879a");
        QTest::newRow("256-bit key")
            << QByteArray::fromHex("00112233445566778899aabbccddeeffffeeddccbbaa99887766554433221100")
            << QByteArray::fromHex("93df9a3cafe387bd999eebe393a17fca");
    }

    void serpentReferencePairs()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, cipherText);
        const QByteArray plain = QByteArray::fromHex("1032547698badcfeefcdab8967452301");
        // Compares hex forms so that a mismatch prints readable bytes.
        QCOMPARE(TSerpentEncryption().EncryptBlock(key, plain).toHex(), cipherText.toHex());
    }

    // The 20 SHA-1 bytes and four zero bytes, as an AES-192 key.
    void rijndaelKeyIsPaddedSha1()
    {
        // Builds the expected bytes without ReferenceKey or ReferenceTransform. The 19-byte
        // plaintext is not a whole block, and the shift register takes expected.right(1), the
        // ciphertext byte just made.
        const QByteArray passphrase("badge server key");
        QByteArray key = Digest(GCRY_MD_SHA1, passphrase);
        QCOMPARE(key.size(), 20);
        key.append(4, '\0');
        BlockCipher aes192(GCRY_CIPHER_AES192, key);
        const QByteArray iv = aes192.Encrypt(QByteArray(16, '\xff'));
        const QByteArray plain("0123456789abcdefXYZ");
        QByteArray shift = iv;
        QByteArray expected;
        for (char c : plain) {
            expected.append(static_cast<char>(c ^ aes192.Encrypt(shift)[0]));
            shift = shift.mid(1) + expected.right(1);
        }
        QByteArray encrypted;
        TRijndaelEncryption().Encrypt(plain, encrypted, passphrase);
        QCOMPARE(encrypted.toHex(), expected.toHex());
    }

    void rijndael128TextForm_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("cipherBytes");
        // The rows cover mixed case, an odd digit count whose last digit is dropped ("00A1F" gives
        // two bytes), and a lone digit that decodes to one byte.
        QTest::newRow("upper case") << QByteArray("00A1FF7c") << QByteArray::fromHex("00a1ff7c");
        QTest::newRow("lower case") << QByteArray("00a1ff7c") << QByteArray::fromHex("00a1ff7c");
        QTest::newRow("odd length drops the last digit")
            << QByteArray("00A1F") << QByteArray::fromHex("00a1");
        QTest::newRow("one digit is one byte") << QByteArray("A") << QByteArray("\x0a");
        QTest::newRow("one digit zero") << QByteArray("0") << QByteArray(1, '\0');
    }

    void rijndael128TextForm()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, cipherBytes);
        QByteArray decrypted;
        TRijndael128Encryption().Decrypt(text, decrypted, "pw");
        // Expected is the reference decryption of the decoded bytes, so each row tests only the
        // text decoding.
        QCOMPARE(decrypted, ReferenceTransform("RIJNDAEL128", "pw", cipherBytes, false));
    }

    void rijndael128RoundTripThroughLowerCase()
    {
        const QByteArray plain = PatternBytes(300, 9);
        TRijndael128Encryption cipher;
        QByteArray text;
        cipher.Encrypt(plain, text, "pw");
        // 300 bytes give 600 digits, all upper case; decryption then gets the lower-case form and
        // must still recover plain.
        QCOMPARE(text.size(), 600);
        for (char c : text)
            QVERIFY2((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'), text.constData());
        QByteArray decrypted;
        cipher.Decrypt(text.toLower(), decrypted, "pw");
        QCOMPARE(decrypted, plain);
    }

    void rijndael128RejectsBadText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("one non-digit") << QByteArray("G");
        QTest::newRow("letter past F") << QByteArray("0G");
        QTest::newRow("high digit bad") << QByteArray("Z0");
        QTest::newRow("blank inside") << QByteArray("12 4");
        QTest::newRow("sign") << QByteArray("-1");
        QTest::newRow("NUL bytes") << QByteArray(4, '\0');
        QTest::newRow("8-bit bytes") << QByteArray("\xff\xfe");
        // The bad pair comes before the odd tail, so the text must be rejected even though its
        // last digit would be dropped.
        QTest::newRow("bad pair before odd tail") << QByteArray("AAx0A");
        // At 100000 bytes, the message-length check below shows the error stays under 200
        // characters, whatever the input's size.
        QTest::newRow("long garbage") << QByteArray(100000, 'q');
    }

    void rijndael128RejectsBadText()
    {
        QFETCH(QByteArray, text);
        QByteArray decrypted("untouched");
        try {
            TRijndael128Encryption().Decrypt(text, decrypted, "pw");
            QFAIL("bad text must raise");
        } catch (const EHexConversionError &error) {
            QVERIFY(!error.Message().isEmpty());
            QVERIFY(error.Message().size() < 200);
        }
        // When Decrypt throws, the destination must keep its old contents.
        QCOMPARE(decrypted, QByteArray("untouched"));
    }

    // A long hostile message through every decryption: no crash, same length.
    void anyBytesDecrypt_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString &name : AllCiphers) {
            // RIJNDAEL128 is left out because its input has to be hex text, which these bytes are
            // not.
            if (name != "RIJNDAEL128")
                QTest::newRow(qPrintable(name)) << name;
        }
    }

    void anyBytesDecrypt()
    {
        QFETCH(QString, name);
        const QByteArray garbage = PatternBytes(65537, 3);
        QByteArray out;
        // 65537 bytes with a 1000-byte passphrase; only the output length is checked.
        Create(name)->Decrypt(garbage, out, QByteArray(1000, 'k'));
        QCOMPARE(out.size(), garbage.size());
    }
};

QTEST_GUILESS_MAIN(TestCipherClasses)
#include "TestCipherClasses.moc"
