/*
 * Tests the transport pipeline that TIndyEncryptor builds from a compression name and an
 * encryption name, and the table of communications types that names each pair. Helpers at the top
 * produce test data: mixed bytes, mixed text, and fixtures read from the test data directory.
 * Other helpers look for bytes that would break a line-based transport, and zero ZIP time stamps
 * so that two archives can be compared. initTestCase must run first: it checks that the table and
 * the type lookup fail before initialisation, then registers all codecs and builds the table from
 * several threads at once. Later tests round-trip every method pair at several sizes, pin payloads
 * written by an independent encoder, and check the error messages.
 */
#include "AnsiCodePage.h"
#include "Exceptions.h"
#include "UnitBase254Encoder.h"
#include "unitCipherClasses.h"
#include "unitCodecRegistry.h"
#include "unitIndyEncryptor.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>
#include <QtEndian>
#include <thread>
#include <vector>

namespace {

// Listed in sorted order, the order the communications type table must have; 8 encryption names
// times 2 compression names give its 16 rows.
const QStringList Encryptions = {"BLOWFISH",    "BLOWFISH256", "NONE",    "RIJNDAEL",
                                 "RIJNDAEL128", "RIJNDAEL256", "SERPENT", "TWOFISH"};
const QStringList Compressions = {"NONE", "VCLZIP"};

// Appended to every configuration error message; it begins with its own CR LF.
const QString ValidLists = QStringLiteral("\r\nValid Compression Methods are:NONE,VCLZIP"
                                          "\r\nValid Encryption Methods are:BLOWFISH,BLOWFISH256,NONE,"
                                          "RIJNDAEL,RIJNDAEL128,RIJNDAEL256,SERPENT,TWOFISH");

// Reads a file under the transport test data directory; a missing file ends the whole run with
// qFatal rather than failing one test.
QByteArray Fixture(const QString &name)
{
    QFile file(QStringLiteral(TALLIVEX_TEST_DATA_DIR "/transport/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// Every byte value, then text that deflate can shrink, then noise.
QByteArray MixedBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes;
    bytes.reserve(size);
    // For size 17 this gives bytes 0 to 16 and stops; from 256 on, every byte value appears once
    // before the rest.
    for (int i = 0; i < 256 && bytes.size() < size; ++i)
        bytes.append(char(i));
    // A fixed seed gives each row the same data on every run, so a failure can be repeated.
    QRandomGenerator random(seed);
    while (bytes.size() < size) {
        // About one step in four adds a single random byte; the others add a short text record
        // whose repeated parts give deflate something to shrink.
        if (random.bounded(4) == 0) {
            bytes.append(char(random.bounded(256)));
        } else {
            bytes.append("BadgeID=", 8);
            bytes.append(QByteArray::number(random.bounded(100000)));
            bytes.append(", NTName=jdoe\r\n");
        }
    }
    // The last record can run past size, so the result is cut back to exactly size bytes.
    bytes.truncate(size);
    return bytes;
}

// Builds text from pieces covering accented letters, the euro sign, CR LF, a surrogate pair, a
// zero character and a tab; the same seed gives the same text.
QString MixedText(qsizetype size, quint32 seed)
{
    const QString pieces[] = {QStringLiteral("Grüße "), QStringLiteral("12345, "),
                              QStringLiteral("€\r\n"),  QStringLiteral("\U0001F511"),
                              QString(QChar(0)),        QStringLiteral("\t~")};
    QRandomGenerator random(seed);
    QString text;
    // size counts UTF-16 units, so the key piece adds two, and the loop can end up to six units
    // past size.
    while (text.size() < size)
        text += pieces[random.bounded(int(std::size(pieces)))];
    // Cut only between whole characters, never inside a surrogate pair.
    if (size > 0 && text.size() > size && text.at(size - 1).isHighSurrogate())
        --size;
    // Example: size 1 with the key piece first gives two units with a high surrogate at index 0,
    // so size drops to 0 and the text is empty; the result can be one unit shorter than asked.
    text.truncate(size);
    return text;
}

// True if any byte is one that a line- or comma-separated transport would take as a break or
// separator: zero, backspace, tab, LF, CR, 0x1A, blank or comma.
bool HasLineBreakingByte(const QByteArray &encoded)
{
    for (const char c : encoded) {
        switch (uchar(c)) {
        case 0x00:
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0D:
        case 0x1A:
        case 0x20:
        case 0x2C:
            return true;
        default:
            break;
        }
    }
    return false;
}

// The ZIP archive inside a RIJNDAEL payload, its two time and date fields
// (local header and directory entry) zeroed.
QByteArray ArchiveWithoutTimeStamp(const QByteArray &payload, const QByteArray &key)
{
    // Undoes the last two stages by hand, base-254 decoding and then RIJNDAEL decryption, so that
    // raw archive bytes are compared rather than cipher text.
    QByteArray cipherText;
    TBase254Encoder().Decode(payload, cipherText);
    QByteArray archive;
    TRijndaelEncryption().Decrypt(cipherText, archive, key);
    // 30, 46 and 22 are the fixed sizes of a ZIP local file header, a central directory entry and
    // the end-of-central-directory record; anything shorter than one of each is returned unchanged
    // and compared whole.
    if (archive.size() < 30 + 46 + 22)
        return archive;
    // The end record is taken to be the last 22 bytes, which holds when the archive has no
    // comment; offset 16 in that record holds the offset of the central directory.
    const qsizetype end = archive.size() - 22;
    const auto directory = qFromLittleEndian<quint32>(archive.constData() + end + 16);
    // A directory offset that leaves no room for a 46-byte entry before the end record means the
    // layout is not the expected one, so nothing is zeroed.
    if (directory + 46 > quint32(end))
        return archive;
    // Bytes 10 to 13 of the first local header are its modification time and date; bytes 12 to 15
    // of the first directory entry are the same two fields. Only the first entry is touched.
    archive.replace(10, 4, QByteArray(4, '\0'));
    archive.replace(qsizetype(directory) + 12, 4, QByteArray(4, '\0'));
    return archive;
}

// Runs call and returns the message of any Exception it raises, or an empty string when it returns
// normally; exceptions of other types propagate and fail the test.
QString ErrorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Exception &error) {
        return error.Message();
    }
    return QString();
}

} // namespace

// Each private slot is a QTest test function; a slot with a _data twin runs once for each row that
// twin adds.
class TestIndyEncryptor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before anything has built the table, whatever the order of the
    // other test functions.
    void initTestCase()
    {
        // Both the type lookup and the table raise this until InitTransportEncoder has run.
        const QString notInitialised = QStringLiteral("Transport Encoder is not initialized");
        QCOMPARE(ErrorOf([] { GetCommunicationsType("NONE", "NONE"); }), notInitialised);
        QCOMPARE(ErrorOf([] { CommunicationsTypeTable(); }), notInitialised);
        RegisterAllCodecs();
        // Several threads start up at once: whichever builds the table, each
        // finds it whole as soon as its own call returns.
        std::vector<QString> types(8);
        // Each thread writes only its own slot, so the results need no lock; the threads are
        // joined before the vectors are read or go out of scope.
        std::vector<qsizetype> sizes(8);
        {
            std::vector<std::thread> threads;
            for (size_t i = 0; i < types.size(); ++i) {
                threads.emplace_back([&types, &sizes, i] {
                    InitTransportEncoder();
                    types[i] = GetCommunicationsType("RIJNDAEL", "VCLZIP");
                    sizes[i] = CommunicationsTypeTable().size();
                });
            }
            for (std::thread &thread : threads)
                thread.join();
        }
        for (size_t i = 0; i < types.size(); ++i) {
            QCOMPARE(types[i], QStringLiteral("6421B1CA5BE1727DB6906E51B3A3719E"));
            // 16 is 8 encryption names times 2 compression names.
            QCOMPARE(sizes[i], 16);
        }
        InitTransportEncoder(); // a later call changes nothing
        QCOMPARE(CommunicationsTypeTable().size(), 16);
    }

    void communicationsType_data()
    {
        // The same pair in any letter case gives the same type, and an unknown or empty name gives
        // an empty string rather than an exception.
        QTest::addColumn<QString>("encryption");
        QTest::addColumn<QString>("compression");
        QTest::addColumn<QString>("type");
        QTest::newRow("NONE,NONE") << "NONE"
                                   << "NONE"
                                   << "A246F8904B30BC5CBF5C3EB2C7C16341";
        QTest::newRow("RIJNDAEL,VCLZIP") << "RIJNDAEL"
                                         << "VCLZIP"
                                         << "6421B1CA5BE1727DB6906E51B3A3719E";
        QTest::newRow("lower case") << "rijndael"
                                    << "vclzip"
                                    << "6421B1CA5BE1727DB6906E51B3A3719E";
        QTest::newRow("mixed case") << "None"
                                    << "nOnE"
                                    << "A246F8904B30BC5CBF5C3EB2C7C16341";
        QTest::newRow("unregistered compression") << "NONE"
                                                  << "ZLIB" << QString();
        QTest::newRow("empty compression") << "NONE" << QString() << QString();
        QTest::newRow("unregistered encryption") << "AES"
                                                 << "NONE" << QString();
    }

    void communicationsType()
    {
        QFETCH(QString, encryption);
        QFETCH(QString, compression);
        QFETCH(QString, type);
        // The argument order here is encryption then compression, the reverse of the
        // TIndyEncryptor constructor.
        QCOMPARE(GetCommunicationsType(encryption, compression), type);
    }

    // Sorted encryption names, each with the sorted compression names; each
    // type is the MD5 of the pair text in upper-case hex.
    void communicationsTypeTable()
    {
        const QList<QPair<QString, QString>> table = CommunicationsTypeTable();
        QStringList expectedPairs;
        // Nesting the two sorted lists yields the table's order, from BLOWFISH,NONE first to
        // TWOFISH,VCLZIP last.
        for (const QString &encryption : Encryptions) {
            for (const QString &compression : Compressions)
                expectedPairs.append(encryption + ',' + compression);
        }
        QStringList pairs;
        for (const auto &entry : table) {
            pairs.append(entry.first);
            // Each type is the upper-case hex MD5 of the Latin-1 pair text, so the type strings in
            // communicationsType_data follow from the pair names.
            QCOMPARE(entry.second,
                     QString::fromLatin1(
                         QCryptographicHash::hash(entry.first.toLatin1(), QCryptographicHash::Md5).toHex())
                         .toUpper());
        }
        QCOMPARE(pairs, expectedPairs);
    }

    void noneMethods_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("encoded");
        // Under NONE and NONE the wire is the data with a few bytes escaped as 0x01 plus a code: a
        // blank becomes 01 07, a comma 01 0B, CR 01 06 and LF 01 05.
        QTest::newRow("abc") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("blank escaped") << QByteArray("a b")
                                       << QByteArray("a\x01\x07"
                                                     "b");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("line end and comma")
            << QByteArray("x,\r\n") << QByteArray("x\x01\x0B\x01\x06\x01\x05");
    }

    void noneMethods()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, encoded);
        TIndyEncryptor pipeline("NONE", "NONE");
        // Without encryption the key is not used, so any value gives the same result.
        QCOMPARE(pipeline.Encrypt(data, QByteArray("ignored key")), encoded);
        // Empty input is not decoded, since DeCrypt rejects empty data, as decodeEmptyText shows.
        if (!encoded.isEmpty())
            QCOMPARE(pipeline.DeCrypt(encoded, QByteArray()), data);
    }

    // The UTF-16 variant sends the text's UTF-16LE bytes without a byte-order
    // mark, and the encoded bytes come back one character each.
    void noneMethodsUtf16()
    {
        TIndyEncryptor pipeline("NONE", "NONE");
        // Example: "ab" is the bytes 61 00 62 00; each zero byte is escaped as 01 01, giving a,
        // 01, 01, b, 01, 01.
        QCOMPARE(pipeline.Encrypt(QStringLiteral("ab"), QString()), QStringLiteral("a\x01\x01"
                                                                                   "b\x01\x01"));
        // The euro sign is the bytes AC 20, and 0x20 is a blank, so 01 07 follows AC.
        const QString euroWire = QString(QChar(0xAC)) + QChar(0x01) + QChar(0x07); // U+20AC, blank escaped
        QCOMPARE(pipeline.Encrypt(QStringLiteral("€"), QString()), euroWire);
        QCOMPARE(pipeline.DeCrypt(euroWire, QString()), QStringLiteral("€"));
        // An odd last byte is no whole UTF-16 character.
        QCOMPARE(pipeline.DeCrypt(QStringLiteral("abc"), QString()), QString(QChar(0x6261)));
    }

    void decodeEmptyText()
    {
        // Both the byte variant and the text variant reject empty input with the same message,
        // even with working method names.
        TIndyEncryptor pipeline("VCLZIP", "RIJNDAEL");
        QCOMPARE(ErrorOf([&] { pipeline.DeCrypt(QByteArray(), "key"); }),
                 QStringLiteral("Nothing to decode.  Data is empty."));
        QCOMPARE(ErrorOf([&] { pipeline.DeCrypt(QString(), QStringLiteral("key")); }),
                 QStringLiteral("Nothing to decode.  Data is empty."));
    }

    void checkCodecs_data()
    {
        QTest::addColumn<QString>("compression");
        QTest::addColumn<QString>("encryption");
        QTest::addColumn<QString>("message");
        // Each message starts with this head, gives the compressor error before the encryption
        // error with CR LF after each, and ends with ValidLists.
        const QString head = QStringLiteral("Invalid configuration in TIndyEncryptor.Create: ");
        QTest::newRow("empty compression name")
            << QString() << "RIJNDAEL" << head + "Invalid Compressor requested: \"\"\r\n" + ValidLists;
        QTest::newRow("unknown encryption")
            << "VCLZIP"
            << "AES" << head + "Invalid Encryption requested: \"AES\"\r\n" + ValidLists;
        // Unknown names are echoed exactly as given, in their own letter case.
        QTest::newRow("both unknown") << "zlib"
                                      << "Aes"
                                      << head + "Invalid Compressor requested: \"zlib\"\r\n" +
                                             "Invalid Encryption requested: \"Aes\"\r\n" + ValidLists;
    }

    // Creating the pipeline succeeds; every use raises the full message.
    void checkCodecs()
    {
        QFETCH(QString, compression);
        QFETCH(QString, encryption);
        QFETCH(QString, message);
        TIndyEncryptor pipeline(compression, encryption);
        QCOMPARE(ErrorOf([&] { pipeline.Encrypt(QByteArray("data"), "key"); }), message);
        QCOMPARE(ErrorOf([&] { pipeline.DeCrypt(QByteArray("data"), "key"); }), message);
        QCOMPARE(ErrorOf([&] { pipeline.Encrypt(QStringLiteral("data"), QStringLiteral("key")); }), message);
        QCOMPARE(ErrorOf([&] { pipeline.DeCrypt(QStringLiteral("data"), QStringLiteral("key")); }), message);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("encryption");
        QTest::addColumn<QString>("compression");
        QTest::addColumn<int>("size");
        for (const QString &encryption : Encryptions) {
            for (const QString &compression : Compressions) {
                // 8 encryptions times 2 compressions times 5 sizes give 80 rows.
                for (const int size : {0, 1, 17, 8192, 20001}) {
                    QTest::addRow("%s,%s %d", qPrintable(encryption), qPrintable(compression), size)
                        << encryption << compression << size;
                }
            }
        }
    }

    // Both variants, through separate pipeline objects as client and server
    // would use them; method names in any letter case.
    void roundTrip()
    {
        QFETCH(QString, encryption);
        QFETCH(QString, compression);
        QFETCH(int, size);
        // The key holds the non-ASCII byte 0xE9 and differs for each size.
        const QByteArray key = QByteArray("Transport-K\xE9y/") + QByteArray::number(size);

        // Seeds follow from size: 17 gives 17 × 31 + 7 = 534 here and 17 × 17 + 3 = 292 for the
        // text below.
        const QByteArray data = MixedBytes(size, quint32(size) * 31 + 7);
        const QByteArray encoded = TIndyEncryptor(compression, encryption).Encrypt(data, key);
        QVERIFY(!HasLineBreakingByte(encoded));
        // A non-empty encoding must decode back even for size 0; an empty encoding is accepted
        // only for size 0 under NONE compression.
        if (encoded.isEmpty()) {
            // Only pass-through compression leaves nothing to send for nothing.
            QCOMPARE(size, 0);
            QCOMPARE(compression, QStringLiteral("NONE"));
        } else {
            // A fresh object with lower-case names plays the receiving side, which shares only the
            // names and the key with the sender.
            QCOMPARE(TIndyEncryptor(compression.toLower(), encryption.toLower()).DeCrypt(encoded, key), data);
        }

        const QString text = MixedText(size, quint32(size) * 17 + 3);
        const QString textKey = QStringLiteral("Schlüssel€ ") + QString::number(size);
        const QString encodedText = TIndyEncryptor(compression, encryption).Encrypt(text, textKey);
        // An empty text may encode to nothing; a non-empty text must not.
        if (encodedText.isEmpty()) {
            QVERIFY(text.isEmpty());
            return;
        }
        // One character per wire byte, through the code page.
        const QByteArray wire = AnsiCodePage::FromUnicode(encodedText);
        // Each character of the encoded text must be a code-page character that maps back to
        // itself, so the text can be sent as bytes, one to one.
        QCOMPARE(AnsiCodePage::ToUnicode(wire), encodedText);
        QVERIFY(!HasLineBreakingByte(wire));
        // The text variant must give back the exact text, including zero characters and surrogate
        // pairs.
        QCOMPARE(TIndyEncryptor(compression, encryption).DeCrypt(encodedText, textKey), text);
        // What the byte variant reads from it: the text's UTF-16LE bytes
        // under the key's code-page bytes.
        const QByteArray utf16le(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        // These are the code-page bytes of the text key, ü as 0xFC and € as 0x80, so the byte
        // variant sees the same key as the text variant.
        const QByteArray keyBytes = QByteArray("Schl\xFCssel\x80 ") + QByteArray::number(size);
        // The byte variant returns the plain UTF-16LE bytes, so the text variant is the byte
        // pipeline over UTF-16LE with code-page conversion at both ends.
        QCOMPARE(TIndyEncryptor(compression, encryption).DeCrypt(wire, keyBytes), utf16le);
    }

    // A payload written by an independent encoder (zlib, AES from another
    // library): the container and cipher layout the server uses. Encoding
    // stamps the time into the ZIP, so decoding is what is pinned.
    void knownAnswerRijndaelZip()
    {
        // The three fixtures are the received payload, its key and the text the payload must
        // decode to.
        const QByteArray payload = Fixture("rijndael-vclzip.payload");
        const QByteArray key = Fixture("rijndael-vclzip.key");
        QCOMPARE(TIndyEncryptor("VCLZIP", "RIJNDAEL").DeCrypt(payload, key), Fixture("rijndael-vclzip.txt"));
        // What we send is the same archive but for its time stamp.
        const QByteArray ours =
            TIndyEncryptor("VCLZIP", "RIJNDAEL").Encrypt(Fixture("rijndael-vclzip.txt"), key);
        // Encrypting the same text with the same key must give the same archive once the time
        // stamps are zeroed in both.
        QCOMPARE(ArchiveWithoutTimeStamp(ours, key), ArchiveWithoutTimeStamp(payload, key));
    }

    // Without compression the whole payload is deterministic: both ways.
    void knownAnswerUtf16()
    {
        // The text fixture is UTF-8 on disk and the key fixture Latin-1; the payload holds wire
        // bytes, so the encoded text goes through the code page before the comparison.
        const QString text = QString::fromUtf8(Fixture("rijndael256-none-utf16.txt"));
        const QString key = QString::fromLatin1(Fixture("rijndael256-none-utf16.key"));
        const QByteArray payload = Fixture("rijndael256-none-utf16.payload");
        TIndyEncryptor pipeline("NONE", "RIJNDAEL256");
        const QString encoded = pipeline.Encrypt(text, key);
        QCOMPARE(AnsiCodePage::FromUnicode(encoded), payload);
        QCOMPARE(pipeline.DeCrypt(AnsiCodePage::ToUnicode(payload), key), text);
    }

    void decodeErrors_data()
    {
        QTest::addColumn<QString>("encryption");
        QTest::addColumn<QString>("compression");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("key");
        // Each row must make DeCrypt raise an Exception; only a non-empty message is checked, not
        // its wording.
        QTest::newRow("not a zip archive") << "NONE"
                                           << "VCLZIP" << QByteArray("hello") << QByteArray();
        // A wrong key must end in an Exception rather than in returned garbage.
        QTest::newRow("wrong key") << "RIJNDAEL"
                                   << "VCLZIP" << Fixture("rijndael-vclzip.payload")
                                   << QByteArray("not the key");
        // The first 300 bytes of the real payload cut the archive short.
        QTest::newRow("truncated payload")
            << "RIJNDAEL"
            << "VCLZIP" << Fixture("rijndael-vclzip.payload").left(300) << Fixture("rijndael-vclzip.key");
        QTest::newRow("hex cipher text expected") << "RIJNDAEL128"
                                                  << "NONE" << QByteArray("XYZ") << QByteArray();
    }

    // Errors of the stages reach the caller as Exception, with their text.
    void decodeErrors()
    {
        QFETCH(QString, encryption);
        QFETCH(QString, compression);
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, key);
        // Construction happens inside the lambda, so an Exception from the constructor would count
        // as well.
        const QString error = ErrorOf([&] { TIndyEncryptor(compression, encryption).DeCrypt(payload, key); });
        QVERIFY2(!error.isEmpty(), "decoding succeeded");
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestIndyEncryptor)
#include "TestIndyEncryptor.moc"
