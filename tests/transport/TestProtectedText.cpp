/*
 * Tests the helpers that protect texts and stored keys. These are the entity escaping that keeps
 * bytes 0x01 to 0x1F and four punctuation bytes out of a protected text, its inverse, RIJNDAEL
 * protection under the protected-text passphrase, and stored-key encryption under its own
 * passphrase. Codecs are registered once in initTestCase, before any test uses RIJNDAEL. Known
 * answers from an independent encoder pin the formats. Round trips and a helper that forges cipher
 * tails show that a protected text either arrives intact or is refused. Hostile inputs check that
 * decoding ends in a result or an Exception.
 */
#include "AnsiCodePage.h"
#include "Exceptions.h"
#include "unitCipherClasses.h"
#include "unitCodecRegistry.h"
#include "unitProtectedText.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// Bytes 0 to 255 in order, each once.
QByteArray AllBytes()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

// Seeded, so a row's data repeats on every run.
QByteArray RandomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

// Message of an Exception raised by call, or empty if none; exceptions of other types propagate.
QString ErrorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Exception &error) {
        return error.Message();
    }
    return QString();
}

// A plain text whose RIJNDAEL cipher text under the protected-text
// passphrase is `prefix` followed by `cipherTail`. CFB-8 turns each plain
// byte into a cipher byte with a key-stream byte that depends only on the
// cipher bytes before it, so the text can be chosen one byte at a time.
QByteArray PlainTextForCipherTail(const QByteArray &prefix, const QByteArray &cipherTail)
{
    // The text begins with the prefix, whose cipher bytes stay fixed because in CFB-8 each cipher
    // byte depends only on the bytes before it.
    QByteArray plain = prefix;
    for (const char wanted : cipherTail) {
        QByteArray probe = plain;
        // Encrypting a zero byte makes the last cipher byte the key-stream byte itself, since zero
        // XOR k is k; XOR with the wanted byte then gives the plain byte that produces it.
        probe.append('\0');
        QByteArray cipher;
        // Each wanted byte costs one encryption of the whole text so far, so a four-byte tail
        // takes four.
        TRijndaelEncryption().Encrypt(probe, cipher, ProtectedTextPassphrase);
        plain.append(char(cipher.back() ^ wanted));
    }
    return plain;
}

} // namespace

class TestProtectedText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { RegisterAllCodecs(); }

    void escapeEntities_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("escaped");
        // A double quote maps to !amp; and 0x01 to !$01;, while a real ampersand passes through
        // unchanged.
        QTest::newRow("quote, ampersand, 0x01") << QByteArray("\x22\x26\x01") << QByteArray("!amp;&!$01;");
        // The odd pairings the peer uses: not the XML meanings.
        QTest::newRow("less-than") << QByteArray("<") << QByteArray("!quot;");
        QTest::newRow("greater-than") << QByteArray(">") << QByteArray("!lt;");
        QTest::newRow("apostrophe") << QByteArray("'") << QByteArray("!gt;");
        // Control bytes 0x01 to 0x1F become !$, two upper-case hex digits and a semicolon.
        QTest::newRow("0x1F upper-case hex") << QByteArray("\x1F") << QByteArray("!$1F;");
        QTest::newRow("0x0A") << QByteArray("a\nb") << QByteArray("a!$0A;b");
        // '!' itself is not escaped, so text that already looks like an entity is left as it is.
        QTest::newRow("left alone") << QByteArray("!&; $x", 6) << QByteArray("!&; $x", 6);
        // Zero, blank, DEL and bytes from 0x80 up are outside the escaped set.
        QTest::newRow("zero byte, blank, DEL, high bytes")
            << QByteArray("\x00\x20\x7F\x80\xFF", 5) << QByteArray("\x00\x20\x7F\x80\xFF", 5);
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }

    void escapeEntities()
    {
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, escaped);
        QCOMPARE(EscapeEntities(plain), escaped);
    }

    // All 35 entities and every other byte come back through the pair.
    void escapeRoundTrip()
    {
        // 31 control bytes plus four punctuation bytes make the 35 entities; the loop checks that
        // none of those bytes is left in the output.
        const QByteArray escaped = EscapeEntities(AllBytes());
        for (const char c : escaped) {
            const auto byte = uchar(c);
            QVERIFY(byte == 0 || byte > 0x1F);
            QVERIFY(c != '"' && c != '<' && c != '>' && c != '\'');
        }
        QCOMPARE(UnescapeEntities(escaped), AllBytes());
    }

    void unescapeEntities_data()
    {
        QTest::addColumn<QByteArray>("escaped");
        QTest::addColumn<QByteArray>("plain");
        // Entity names and hex digits match in any letter case.
        QTest::newRow("!AMP; ignores case") << QByteArray("!AMP;") << QByteArray("\x22");
        QTest::newRow("!QuOt;") << QByteArray("!QuOt;") << QByteArray("<");
        QTest::newRow("!$1f; lower-case hex") << QByteArray("!$1f;") << QByteArray("\x1F");
        // Anything that is not a known entity is copied unchanged, including its '!'.
        QTest::newRow("!x; unknown") << QByteArray("!x;") << QByteArray("!x;");
        QTest::newRow("a!b without semicolon") << QByteArray("a!b") << QByteArray("a!b");
        QTest::newRow("lone !") << QByteArray("!") << QByteArray("!");
        QTest::newRow("!;") << QByteArray("!;") << QByteArray("!;");
        // Only !$01; to !$1F; are hex entities, the range that escaping emits.
        QTest::newRow("!$00; is no entity") << QByteArray("!$00;") << QByteArray("!$00;");
        QTest::newRow("!$20; is no entity") << QByteArray("!$20;") << QByteArray("!$20;");
        QTest::newRow("!$1G; not hex") << QByteArray("!$1G;") << QByteArray("!$1G;");
        // The first '!' reaches the next ';' as "!!lt", which is no entity, so it is kept and
        // scanning resumes at the second '!'.
        QTest::newRow("!! before an entity") << QByteArray("!!lt;") << QByteArray("!>");
        QTest::newRow("far semicolon") << QByteArray("!ampere;!gt;") << QByteArray("!ampere;'");
        // "!l;" is unknown, so it is kept; the search does not skip ahead to a later ';' that
        // would spell "!lt;".
        QTest::newRow("next semicolon decides") << QByteArray("!l;t;") << QByteArray("!l;t;");
        QTest::newRow("entities in a row")
            << QByteArray("!gt;!lt;!amp;!quot;!$0D;!$0a;") << QByteArray("'>\"<\r\n");
        QTest::newRow("cut entity at the end") << QByteArray("x!$0") << QByteArray("x!$0");
        // Zero bytes are plain data on both sides.
        QTest::newRow("zero bytes") << QByteArray("\0!$01;\0", 7) << QByteArray("\0\x01\0", 3);
    }

    void unescapeEntities()
    {
        QFETCH(QByteArray, escaped);
        QFETCH(QByteArray, plain);
        QCOMPARE(UnescapeEntities(escaped), plain);
    }

    void emptyTextsNeedNoDecoding()
    {
        // Empty input gives empty output for all four calls, with no exception.
        QCOMPARE(DecryptStoredKey(QByteArray(), StoredKeyPassphrase), QString());
        QCOMPARE(EncryptStoredKey(QString(), StoredKeyPassphrase), QByteArray());
        QCOMPARE(ProtectText(QByteArray()), QByteArray());
        QCOMPARE(UnprotectText(QByteArray()), QString());
    }

    // Written by an independent encoder (AES from another library).
    void knownAnswers()
    {
        // 36 hex digits are 18 bytes, the length of the 18-character key, so the stored form adds
        // no bytes.
        const QByteArray storedKey = QByteArray::fromHex("1fc8bbc7e4685b970471c9f3aba04e46feb2");
        QCOMPARE(DecryptStoredKey(storedKey, StoredKeyPassphrase), QStringLiteral("SecretTransportKey"));
        QCOMPARE(EncryptStoredKey(QStringLiteral("SecretTransportKey"), StoredKeyPassphrase), storedKey);

        // Cipher bytes below 0x20 appear as !$XX; entities inside the protected text.
        const QByteArray protectedText("\xed\x88+!$01;!$05;y\xad\x9e$l\xba\xeb\xa6!$07;");
        QCOMPARE(ProtectText("BadgeID=12345"), protectedText);
        QCOMPARE(UnprotectText(protectedText), QStringLiteral("BadgeID=12345"));
    }

    void protectRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("one byte") << QByteArray("x");
        QTest::newRow("every byte value") << AllBytes();
        QTest::newRow("entity texts as plain text") << QByteArray("!amp;!$01;!lt; \"<>'&");
        QTest::newRow("user record") << QByteArray(
            "BadgeID=12345\r\nNTName=M\xFCller\r\nNTDomain=BRINDLECOR\r\n");
        QTest::newRow("20000 random bytes") << RandomBytes(20000, 42);
    }

    // Protected texts hold no byte that a line, an entity table or the
    // base-254 encoding would take for something else.
    void protectRoundTrip()
    {
        QFETCH(QByteArray, text);
        const QByteArray protectedText = ProtectText(text);
        for (const char c : protectedText) {
            const auto byte = uchar(c);
            QVERIFY(byte > 0x1F);
            QVERIFY(c != ' ' && c != ',' && c != '"' && c != '<' && c != '>' && c != '\'');
        }
        // UnprotectText returns a QString, so the bytes are recovered through the code page for
        // the comparison.
        QCOMPARE(AnsiCodePage::FromUnicode(UnprotectText(protectedText)), text);
    }

    // Cipher bytes that happen to spell an entity text would come back as
    // another byte, and '!' has no entity of its own: such a text cannot
    // travel, and protecting it must say so rather than send a wrong one.
    void accidentalEntityIsRefused_data()
    {
        QTest::addColumn<QByteArray>("cipherTail");
        QTest::newRow("!lt;") << QByteArray("!lt;");
        QTest::newRow("!AmP;") << QByteArray("!AmP;");
        QTest::newRow("!$1a;") << QByteArray("!$1a;");
    }

    void accidentalEntityIsRefused()
    {
        QFETCH(QByteArray, cipherTail);
        // Chooses a text after the prefix whose cipher text ends with the entity spelling.
        const QByteArray text = PlainTextForCipherTail("BadgeID=", cipherTail);
        QByteArray cipher;
        TRijndaelEncryption().Encrypt(text, cipher, ProtectedTextPassphrase);
        // Confirms that the forged tail is really there before checking that ProtectText refuses
        // the text.
        QVERIFY(cipher.endsWith(cipherTail));
        QVERIFY(ErrorOf([&] { ProtectText(text); }).startsWith("The text cannot be protected"));
        // A cipher text that merely contains '!' still travels.
        const QByteArray harmless = PlainTextForCipherTail("BadgeID=", "!l;t");
        QCOMPARE(AnsiCodePage::FromUnicode(UnprotectText(ProtectText(harmless))), harmless);
    }

    void storedKeyRoundTrip_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("one character") << "k";
        // Code-page characters, including blank, comma, quotes and backslash, must come back
        // exactly.
        QTest::newRow("code-page characters") << QStringLiteral("Schlüssel€ƒ™ ,\t\"'\\");
        QTest::newRow("controls and undefined bytes")
            << QString::fromUtf16(u"\u0001\u0008\u001A\u0081\u009D");
        QTest::newRow("long") << QString(5000, QChar('K'));
    }

    void storedKeyRoundTrip()
    {
        QFETCH(QString, key);
        const QByteArray stored = EncryptStoredKey(key, StoredKeyPassphrase);
        QVERIFY(!stored.isEmpty());
        // Stored keys hold no zero, LF or CR byte, so each fits on a single line.
        QVERIFY(!stored.contains('\0') && !stored.contains('\n') && !stored.contains('\r'));
        QCOMPARE(DecryptStoredKey(stored, StoredKeyPassphrase), key);
        // The two passphrases differ, so decrypting under the wrong one must not give back the
        // key.
        QVERIFY(DecryptStoredKey(stored, ProtectedTextPassphrase) != key);
    }

    void storedKeyOutsideCodePageIsRefused()
    {
        // Cyrillic letters and a character outside the Basic Multilingual Plane have no code-page
        // byte, so encryption raises rather than storing something else.
        QVERIFY(!ErrorOf([] { EncryptStoredKey(QStringLiteral("Ключ"), StoredKeyPassphrase); }).isEmpty());
        QVERIFY(!ErrorOf([] {
                     EncryptStoredKey(QStringLiteral("key\U0001F511"), StoredKeyPassphrase);
                 }).isEmpty());
    }

    void hostileInput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("lone escape byte") << QByteArray("\x01");
        QTest::newRow("zero bytes") << QByteArray(64, '\0');
        QTest::newRow("random bytes") << RandomBytes(65536, 7);
        // 1 << 20 is 1048576 '!' bytes with a single ';' at the very end, so every '!' sees the
        // same distant ';'.
        QTest::newRow("a million '!' then ';'") << QByteArray(1 << 20, '!') + ';';
        // 1 << 19 copies of "!$" make 1 MiB with no ';' at all.
        QTest::newRow("a million '!$'") << QByteArray("!$").repeated(1 << 19);
        QTest::newRow("entities only") << QByteArray("!$01;").repeated(10000);
    }

    // Any bytes: an answer or an Exception, never a crash or a hang (a
    // quadratic search for ';' would not finish the '!' runs here).
    void hostileInput()
    {
        QFETCH(QByteArray, input);
        const QByteArray unescaped = UnescapeEntities(input);
        // Each entity of at least four bytes becomes one byte and everything else is copied, so
        // the output can never grow.
        QVERIFY(unescaped.size() <= input.size());
        try {
            // An Exception from either call is accepted; only other exceptions, a crash or a hang
            // fail the row. DecryptStoredKey is skipped when UnprotectText throws.
            UnprotectText(input);
            DecryptStoredKey(input, StoredKeyPassphrase);
        } catch (const Exception &) {
        }
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestProtectedText)
#include "TestProtectedText.moc"
