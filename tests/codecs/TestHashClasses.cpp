/*
 * Checks the MD5 and Whirlpool hash classes reached through the registry by ID, and the bare
 * engines THashMD5 and THashWhirlpool512. Published test vectors must give the same text on every
 * path: byte string, stream read from its current position, and file. Unicode text is hashed after
 * conversion to a single-byte code page, and a character with no byte in it becomes '?'. For a
 * missing file the registered classes return empty text while the engines raise. A folder or an
 * unopened device raises.
 */
#include "Exceptions.h"
#include "unitCodecRegistry.h"
#include "unitHashClasses.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

const QString MD5ID = QStringLiteral("{A439AF92-98CD-4C20-83AC-5FD12308F51A}");
const QString WhirlpoolID = QStringLiteral("{C86DDD9B-09B2-4360-878B-F5D3B6997CDE}");

// Deterministic test bytes: i*7 walks through the byte values and i/251 shifts the walk every 251
// bytes. Example: i = 1 gives 7, and i = 251 gives (1757 + 1) & 0xFF = 222.
QByteArray PatternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Calls the factory registered for the ID; FindHash raises for an ID it does not know.
std::unique_ptr<TBaseHash> CreateHash(const QString &id)
{
    return FindHash(id)();
}

} // namespace

class TestHashClasses : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { RegisterAllCodecs(); }

    void knownDigests_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("digest");
        // Eighty characters, longer than one 64-byte block of either algorithm.
        const QByteArray eighty = QByteArray("1234567890").repeated(8);
        // RFC 1321 test suite.
        QTest::newRow("MD5 empty") << MD5ID << QByteArray() << "d41d8cd98f00b204e9800998ecf8427e";
        QTest::newRow("MD5 a") << MD5ID << QByteArray("a") << "0cc175b9c0f1b6a831c399e269772661";
        QTest::newRow("MD5 abc") << MD5ID << QByteArray("abc") << "900150983cd24fb0d6963f7d28e17f72";
        QTest::newRow("MD5 message digest")
            << MD5ID << QByteArray("message digest") << "f96b697d7cb7938d525a2f31aaf161d0";
        QTest::newRow("MD5 alphabet")
            << MD5ID << QByteArray("abcdefghijklmnopqrstuvwxyz") << "c3fcd3d76192e4007dfb496cca67e13b";
        QTest::newRow("MD5 80 digits") << MD5ID << eighty << "57edf4a22be3c955ac49da2e2107b67a";
        // ISO/IEC 10118-3 Whirlpool; the blank is the 64th character.
        QTest::newRow("Whirlpool empty")
            << WhirlpoolID << QByteArray()
            << "19fa61d75522a4669b44e39c1d2e1726c530232130d407f89afee0964997f7a "
               "73e83be698b288febcf88e3e03c4f0757ea8964e59b63d93708b138cc42a66eb3";
        QTest::newRow("Whirlpool a") << WhirlpoolID << QByteArray("a")
                                     << "8aca2602792aec6f11a67206531fb7d7f0dff59413145e6973c45001d0087b4 "
                                        "2d11bc645413aeff63a42391a39145a591a92200d560195e53b478584fdae231a";
        QTest::newRow("Whirlpool abc") << WhirlpoolID << QByteArray("abc")
                                       << "4e2448a4c6f486bb16b6562c73b4020bf3043e3a731bce721ae1b303d97e6d4 "
                                          "c7181eebdb6c57e277d0e34957114cbd6c797fc9d95d8b582d225292076d4eef5";
        QTest::newRow("Whirlpool message digest")
            << WhirlpoolID << QByteArray("message digest")
            << "378c84a4126e2dc6e56dcc7458377aac838d00032230f53ce1f5700c0ffb4d3 "
               "b8421557659ef55c106b4b52ac5a4aaa692ed920052838f3362e86dbd37a8903e";
        QTest::newRow("Whirlpool 80 digits")
            << WhirlpoolID << eighty
            << "466ef18babb0154d25b9d38a6414f5c08784372bccb204d6549c4afadb60142 "
               "94d5bd8df2a6c44e538cd047b2681a51a2c60481e88c5a20b2c2a80cf3a9a083b";
    }

    // Every way into a hash class gives the same text: the registered class,
    // its stream path, and the bare engine.
    void knownDigests()
    {
        QFETCH(QString, id);
        QFETCH(QByteArray, input);
        QFETCH(QString, digest);
        const std::unique_ptr<TBaseHash> hash = CreateHash(id);
        // Digests come back as lower-case hexadecimal text.
        QCOMPARE(hash->HashString(input), digest);

        // QBuffer needs a non-const array, and the copy leaves the fetched input untouched.
        QByteArray copy = input;
        QBuffer stream(&copy);
        QVERIFY(stream.open(QIODevice::ReadOnly));
        QCOMPARE(hash->HashStream(stream), digest);

        // The data rows hold only these two IDs, so anything that is not MD5 is Whirlpool.
        std::unique_ptr<THashBase> engine;
        if (id == MD5ID)
            engine = std::make_unique<THashMD5>();
        else
            engine = std::make_unique<THashWhirlpool512>();
        QCOMPARE(engine->HashString(input), digest);
        // The first HashStream left the buffer at its end; without rewinding, the engine would
        // digest no bytes.
        QVERIFY(stream.seek(0));
        QCOMPARE(engine->HashStream(stream), digest);
    }

    void streamMatchesStringAcrossBlocks_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("size");
        for (const QString &id : {MD5ID, WhirlpoolID}) {
            const QString name = id == MD5ID ? QStringLiteral("MD5") : QStringLiteral("Whirlpool");
            // Sizes sit at, just below and just above 64, 1024 and 2048, so an off-by-one at any
            // of those edges changes the digest.
            for (int size : {1, 63, 64, 1023, 1024, 1025, 2047, 2048, 2049, 5000})
                QTest::addRow("%s %d", qPrintable(name), size) << id << size;
        }
    }

    void streamMatchesStringAcrossBlocks()
    {
        QFETCH(QString, id);
        QFETCH(int, size);
        const std::unique_ptr<TBaseHash> hash = CreateHash(id);
        QByteArray bytes = PatternBytes(size);
        const QString expected = hash->HashString(bytes);
        QBuffer stream(&bytes);
        QVERIFY(stream.open(QIODevice::ReadOnly));
        QCOMPARE(hash->HashStream(stream), expected);
        // HashStream reads the stream to its end.
        QVERIFY(stream.atEnd());

        // From the current position on: the bytes before it take no part.
        QByteArray prefixed = QByteArray("skipped prefix") + bytes;
        QBuffer positioned(&prefixed);
        QVERIFY(positioned.open(QIODevice::ReadOnly));
        // 14 is the length of "skipped prefix", so the stream starts at the first byte of bytes.
        QVERIFY(positioned.seek(14));
        QCOMPARE(hash->HashStream(positioned), expected);

        // One byte more changes the digest.
        QVERIFY(hash->HashString(bytes + 'x') != expected);
    }

    void unicodeTextGoesThroughTheAnsiCodePage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        // Each row gives Unicode text and the bytes it must become; ü and ß turn into one byte
        // each.
        QTest::newRow("ASCII") << "abc" << QByteArray("abc");
        QTest::newRow("Latin-1 letter") << QStringLiteral("Gr\u00fc\u00dfe")
                                        << QByteArray("Gr\xfc\xdf"
                                                      "e");
        // The euro sign must become the single byte 0x80, not a multi-byte sequence.
        QTest::newRow("euro sign") << QStringLiteral("\u20ac5")
                                   << QByteArray("\x80"
                                                 "5");
        // A character with no byte in the code page becomes '?', one byte for one character.
        QTest::newRow("outside the code page") << QStringLiteral("a\u4e2db") << QByteArray("a?b");
        QTest::newRow("empty") << QString() << QByteArray();
    }

    void unicodeTextGoesThroughTheAnsiCodePage()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        for (const QString &id : {MD5ID, WhirlpoolID}) {
            const std::unique_ptr<TBaseHash> hash = CreateHash(id);
            // The check compares against HashString of the expected bytes instead of a fixed
            // digest, so one table serves both algorithms.
            QCOMPARE(hash->HashStringUni(text), hash->HashString(bytes));
        }
    }

    void hashFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("data.bin"));
        // 3000 bytes, far more than one digest block.
        const QByteArray content = PatternBytes(3000);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The write must be complete before hashing, and close flushes it to disk.
        QCOMPARE(file.write(content), qint64(content.size()));
        file.close();

        for (const QString &id : {MD5ID, WhirlpoolID}) {
            const std::unique_ptr<TBaseHash> hash = CreateHash(id);
            QCOMPARE(hash->HashFile(path), hash->HashString(content));
        }
        // The engines read the same file and must match the registered class's digest of the
        // bytes.
        QCOMPARE(THashMD5().HashFile(path), CreateHash(MD5ID)->HashString(content));
        QCOMPARE(THashWhirlpool512().HashFile(path), CreateHash(WhirlpoolID)->HashString(content));
    }

    void missingFile()
    {
        QTemporaryDir dir;
        // The directory exists, but nothing creates the file, so the path is absent.
        const QString path = dir.filePath(QStringLiteral("absent.bin"));
        // The registered classes answer with empty text ...
        QCOMPARE(CreateHash(MD5ID)->HashFile(path), QString());
        QCOMPARE(CreateHash(WhirlpoolID)->HashFile(path), QString());
        // ... the engines raise the file system's error.
        for (THashBase *engine : std::initializer_list<THashBase *>{new THashMD5, new THashWhirlpool512}) {
            const std::unique_ptr<THashBase> owned(engine);
            try {
                owned->HashFile(path);
                QFAIL("a missing file must raise");
            } catch (const Exception &error) {
                // The message must name the file; it is also printed when the check fails.
                QVERIFY2(error.Message().contains(QStringLiteral("absent.bin")), qPrintable(error.Message()));
            }
        }
    }

    // A folder exists but holds no bytes to digest: an error, not the digest
    // of nothing.
    void folderIsNotAFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Unlike a missing file, a folder makes the registered class raise as well as the engine.
        QVERIFY_THROWS_EXCEPTION(Exception, CreateHash(MD5ID)->HashFile(dir.path()));
        QVERIFY_THROWS_EXCEPTION(Exception, THashWhirlpool512().HashFile(dir.path()));
    }

    // A device that cannot be read must not pass for empty input.
    void unreadableStreamRaises()
    {
        // The buffer is never opened, so every read fails.
        QBuffer closed;
        const std::unique_ptr<TBaseHash> hash = CreateHash(MD5ID);
        // Declares the warning Qt prints when an unopened device is read; the warning must appear,
        // which proves a read was tried before the raise.
        QTest::ignoreMessage(QtWarningMsg, "QIODevice::read (QBuffer): device not open");
        QVERIFY_THROWS_EXCEPTION(Exception, hash->HashStream(closed));
    }
};

QTEST_GUILESS_MAIN(TestHashClasses)
#include "TestHashClasses.moc"
