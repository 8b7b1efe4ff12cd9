/*
 * Checks the registries that map names to factories for encryption, compression and hash classes.
 * initTestCase fills them from several threads at once. The slots then run in declaration order,
 * so the listing test sees only the built-in names before later slots add names of their own.
 * Lookups must ignore letter case, and an unknown name must raise an Exception whose message is
 * "Invalid ID Specified:" followed by that name. A name keeps the first factory registered under
 * it, and the NONE encryption and compression must copy bytes unchanged.
 */
#include "Exceptions.h"
#include "unitCipherClasses.h"
#include "unitCodecRegistry.h"
#include "unitHashClasses.h"
#include "unitNONECodecs.h"
#include "unitZIPCompression.h"

#include <QTest>
#include <functional>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

// Factory registered under the taken name "rijndael" and later as Cast5; because the registry
// keeps the Rijndael factory, a lookup that still returns a Rijndael object proves this one was
// ignored.
std::unique_ptr<TBaseEncryption> NewStandIn()
{
    return std::make_unique<TNONEEncryption>();
}

// Registered over "VclZip"; a VCLZIP lookup that still reports TZIPCompression shows this NONE
// factory was not taken.
std::unique_ptr<TBaseCompression> NewZipStandIn()
{
    return std::make_unique<TNONECompression>();
}

// Makes a Whirlpool object but is registered under the MD5 ID, so a lookup that still answers
// "MD5" shows the first registration stayed.
std::unique_ptr<TBaseHash> NewHashStandIn()
{
    return std::make_unique<TWhirlpoolHash>();
}

// Returns the message of the Exception the call raises, or a marker text when it returns normally,
// so a missing raise shows up as a QCOMPARE mismatch; other exception types pass through.
QString MessageOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Exception &error) {
        return error.Message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

class TestCodecRegistry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Several threads at once, as a program whose threads all make sure
        // of the registries; everything must be registered exactly once.
        std::vector<std::thread> threads;
        // The call on the main thread after the joins must also leave the lists unchanged, which
        // the next slot checks.
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([] { RegisterAllCodecs(); });
        for (std::thread &thread : threads)
            thread.join();
        RegisterAllCodecs();
    }

    // Runs before anything below registers names of its own.
    void listingIsSortedAndComplete()
    {
        // The stale entry must vanish: listing replaces the list's contents instead of appending
        // to them.
        QStringList encryptions{QStringLiteral("stale")};
        ListEncryptions(encryptions);
        // Names come sorted, in the spelling they were registered with.
        QCOMPARE(encryptions, (QStringList{"BLOWFISH", "BLOWFISH256", "NONE", "RIJNDAEL", "RIJNDAEL128",
                                           "RIJNDAEL256", "SERPENT", "TWOFISH"}));
        QStringList compressions{QStringLiteral("stale")};
        ListCompressions(compressions);
        QCOMPARE(compressions, (QStringList{"NONE", "VCLZIP"}));
        QStringList hashes;
        ListHashes(hashes);
        // Hashes are listed by ID, not by name.
        QCOMPARE(hashes, (QStringList{"{A439AF92-98CD-4C20-83AC-5FD12308F51A}",
                                      "{C86DDD9B-09B2-4360-878B-F5D3B6997CDE}"}));
    }

    void findEncryptionIgnoresCase_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        // Each row pairs an oddly cased spelling with the type name of the class it must create,
        // so the check compares real dynamic types.
        QTest::newRow("NONE") << "NONE" << typeid(TNONEEncryption).name();
        QTest::newRow("rijndael") << "rijndael" << typeid(TRijndaelEncryption).name();
        QTest::newRow("Rijndael128") << "Rijndael128" << typeid(TRijndael128Encryption).name();
        QTest::newRow("rijndael256") << "rijndael256" << typeid(TRijndael256Encryption).name();
        QTest::newRow("blowfish") << "blowfish" << typeid(TBlowfishEncryption).name();
        QTest::newRow("BlowFish256") << "BlowFish256" << typeid(TBlowFish256Encryption).name();
        QTest::newRow("twofish") << "twofish" << typeid(TTwoFishEncryption).name();
        QTest::newRow("SERPENT") << "SERPENT" << typeid(TSerpentEncryption).name();
    }

    void findEncryptionIgnoresCase()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        // The membership query and the factory get the same oddly cased spelling.
        QVERIFY(IsEncryptionRegistered(name));
        const std::unique_ptr<TBaseEncryption> created = FindEncryption(name)();
        QVERIFY(created);
        // typeid on the dereferenced object yields its dynamic type, so a factory returning the
        // wrong subclass fails here.
        QCOMPARE(QString::fromLatin1(typeid(*created).name()), className);
    }

    void findCompressionIgnoresCase()
    {
        QVERIFY(IsCompressionRegistered(QStringLiteral("vclzip")));
        // The created object is a temporary owned by the returned pointer and lives until the end
        // of the full expression, after CompressionClass is read.
        QCOMPARE(FindCompression(QStringLiteral("vclZip"))()->CompressionClass(),
                 QStringLiteral("TZIPCompression"));
        QCOMPARE(FindCompression(QStringLiteral("none"))()->CompressionClass(),
                 QStringLiteral("TNONECompression"));
    }

    void findHashIgnoresCase()
    {
        // A lower-case ID still resolves, yet the object reports its ID in upper case.
        const std::unique_ptr<TBaseHash> md5 =
            FindHash(QStringLiteral("{a439af92-98cd-4c20-83ac-5fd12308f51a}"))();
        QCOMPARE(md5->Name(), QStringLiteral("MD5"));
        QCOMPARE(md5->ID(), QStringLiteral("{A439AF92-98CD-4C20-83AC-5FD12308F51A}"));
        const std::unique_ptr<TBaseHash> whirlpool =
            FindHash(QStringLiteral("{c86ddd9b-09b2-4360-878b-f5d3b6997cde}"))();
        QCOMPARE(whirlpool->Name(), QStringLiteral("Whirlpool"));
    }

    void unknownNameRaises_data()
    {
        // Selects the registry: 0 encryption, 1 compression, 2 hash.
        QTest::addColumn<int>("registry");
        QTest::addColumn<QString>("name");
        QTest::newRow("encryption") << 0 << "AES";
        QTest::newRow("encryption, empty") << 0 << "";
        // A leading blank is not trimmed, so " NONE" is an unknown name.
        QTest::newRow("encryption, blank kept") << 0 << " NONE";
        QTest::newRow("compression") << 1 << "GZIP";
        QTest::newRow("compression, empty") << 1 << "";
        QTest::newRow("hash") << 2 << "{00000000-0000-0000-0000-000000000000}";
    }

    void unknownNameRaises()
    {
        QFETCH(int, registry);
        QFETCH(QString, name);
        const QString message = MessageOf([&] {
            if (registry == 0)
                FindEncryption(name);
            else if (registry == 1)
                FindCompression(name);
            else
                FindHash(name);
        });
        // The fixed prefix is followed by the name as given, with no separator; for the empty name
        // the message is the bare prefix.
        QCOMPARE(message, QStringLiteral("Invalid ID Specified:") + name);
        // Only the encryption and compression registries are also asked whether they know the
        // name.
        if (registry == 0)
            QVERIFY(!IsEncryptionRegistered(name));
        if (registry == 1)
            QVERIFY(!IsCompressionRegistered(name));
    }

    void firstRegistrationStays()
    {
        // Registering over existing names in other letter cases, and then running
        // RegisterAllCodecs again, must change nothing.
        RegisterEncryption(QStringLiteral("rijndael"), &NewStandIn);
        RegisterCompression(QStringLiteral("VclZip"), &NewZipStandIn);
        RegisterHash(QStringLiteral("{a439af92-98cd-4c20-83ac-5fd12308f51a}"), &NewHashStandIn);
        RegisterAllCodecs();

        const std::unique_ptr<TBaseEncryption> cipher = FindEncryption(QStringLiteral("RIJNDAEL"))();
        QVERIFY(dynamic_cast<TRijndaelEncryption *>(cipher.get()));
        QCOMPARE(FindCompression(QStringLiteral("VCLZIP"))()->CompressionClass(),
                 QStringLiteral("TZIPCompression"));
        QCOMPARE(FindHash(TMD5Hash::HashID())()->Name(), QStringLiteral("MD5"));

        QStringList names;
        ListEncryptions(names);
        // The name keeps its first spelling; the lower-case attempt adds no second entry.
        QCOMPARE(names.count(QStringLiteral("RIJNDAEL")), 1);
        QVERIFY(!names.contains(QStringLiteral("rijndael")));
    }

    void newNameTakesItsSortedPlace()
    {
        // A name not yet taken is added, and it stays registered for the slots that follow.
        RegisterEncryption(QStringLiteral("Cast5"), &NewStandIn);
        QStringList names;
        ListEncryptions(names);
        // Cast5 keeps its own spelling and takes its place between BLOWFISH256 and NONE.
        QCOMPARE(names, (QStringList{"BLOWFISH", "BLOWFISH256", "Cast5", "NONE", "RIJNDAEL", "RIJNDAEL128",
                                     "RIJNDAEL256", "SERPENT", "TWOFISH"}));
        QVERIFY(IsEncryptionRegistered(QStringLiteral("CAST5")));
    }

    void noneMethodsPassBytesThrough_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("abc");
        // All 256 byte values, zero included, must come through as data.
        QTest::newRow("all byte values") << [] {
            QByteArray all;
            for (int i = 0; i < 256; ++i)
                all.append(static_cast<char>(i));
            return all;
        }();
    }

    void noneMethodsPassBytesThrough()
    {
        QFETCH(QByteArray, bytes);
        const std::unique_ptr<TBaseEncryption> cipher = FindEncryption(QStringLiteral("NONE"))();
        const std::unique_ptr<TBaseCompression> compressor = FindCompression(QStringLiteral("NONE"))();
        // Each destination starts non-empty, to show that every call replaces its contents.
        QByteArray encrypted("previous contents");
        // NONE ignores keys, so different keys for encrypting and decrypting still round-trip.
        cipher->Encrypt(bytes, encrypted, QByteArray("ignored key"));
        QCOMPARE(encrypted, bytes);
        QByteArray decrypted("previous contents");
        cipher->Decrypt(encrypted, decrypted, QByteArray("another key"));
        QCOMPARE(decrypted, bytes);
        QByteArray packed("x");
        compressor->Compress(bytes, packed);
        QCOMPARE(packed, bytes);
        QByteArray unpacked("y");
        compressor->Decompress(packed, unpacked);
        QCOMPARE(unpacked, bytes);
    }
};

QTEST_GUILESS_MAIN(TestCodecRegistry)
#include "TestCodecRegistry.moc"
