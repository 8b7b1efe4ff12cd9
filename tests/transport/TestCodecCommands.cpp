/*
 * Runs the control tool's codec commands as a child process through RunCtl, feeding stdin and
 * checking exit code, stdout and stderr. The output is checked against the same codec, protection
 * and stored-key functions called in-process. initTestCase points both sides at one temporary
 * configuration directory and registers the codecs before any in-process use. Round trips run
 * encode and then decode, and fixtures from the test data directory pin decode against a known
 * payload. Data-driven rows cover help text, communications types, protect/unprotect, store-key
 * with and without --write, and the messages and exit codes for bad input.
 */
#include "AnsiCodePage.h"
#include "CtlProcess.h"
#include "unitClientConfiguration.h"
#include "unitCodecRegistry.h"
#include "unitIndyEncryptor.h"
#include "unitProtectedText.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

namespace {

using Run = TCtlRun;

// A missing fixture stops the whole run through qFatal rather than failing one test.
QByteArray Fixture(const QString &name)
{
    QFile file(QStringLiteral(TALLIVEX_TEST_DATA_DIR "/transport/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// The first key "<prefix><n>" whose protected form has a byte that passes
// the test: keys whose stored value needs quoting or escaping in the store.
QString KeyWhoseProtectedForm(const QString &prefix, const std::function<bool(uchar)> &test)
{
    // Tries the keys prefix0, prefix1, and so on up to prefix99999, testing each protected byte as
    // unsigned. If none matches it returns an empty string, which storeKeyWrite's non-empty check
    // rejects.
    for (int n = 0; n < 100000; ++n) {
        const QString key = prefix + QString::number(n);
        for (const char c : EncryptStoredKey(key, StoredKeyPassphrase)) {
            if (test(uchar(c)))
                return key;
        }
    }
    return QString();
}

} // namespace

// The codec commands of tallivexctl, run as a support engineer runs them.
class TestCodecCommands : public QObject
{
    Q_OBJECT

private:
    // Configuration directory shared by the child process (passed through RunCtl) and by the
    // in-process accessors (through the environment variable set in initTestCase).
    QTemporaryDir m_configDir;

    // Passes the configuration directory, the arguments and the stdin bytes to RunCtl. The result
    // carries exitCode, out and err.
    Run run(const QStringList &arguments, const QByteArray &input = QByteArray())
    {
        return RunCtl(m_configDir.path(), arguments, input);
    }

    // Builds the options in this order: --encryption, --compression, --key, then --utf16 when
    // requested.
    static QStringList pipelineArguments(const QString &command, const QString &encryption,
                                         const QString &compression, const QString &key, bool utf16)
    {
        QStringList arguments = {command,     "--encryption", encryption, "--compression",
                                 compression, "--key",        key};
        if (utf16)
            arguments.append("--utf16");
        return arguments;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_configDir.isValid());
        // The in-process checks read the store the commands write.
        qputenv("TALLIVEX_CONFIG_DIR", m_configDir.path().toLocal8Bit());
        // Codec registration and the transport encoder are set up once, before TIndyEncryptor is
        // used in roundTrip.
        RegisterAllCodecs();
        InitTransportEncoder();
    }

    void help_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("phrase");
        QTest::newRow("encode") << "encode"
                                << "--utf16";
        QTest::newRow("decode") << "decode"
                                << "--compression";
        QTest::newRow("comm-type") << "comm-type"
                                   << "COMPRESSION";
        QTest::newRow("comm-types") << "comm-types"
                                    << "communications type";
        QTest::newRow("protect") << "protect"
                                 << "--utf8";
        QTest::newRow("unprotect") << "unprotect"
                                   << "--utf8";
        QTest::newRow("store-key") << "store-key"
                                   << "--write";
    }

    // Each subcommand's --help must exit 0 and print a usage line plus a phrase naming one of its
    // options or topics. Only encode and decode must also list RIJNDAEL; the other commands pass
    // that check through the second operand.
    void help()
    {
        QFETCH(QString, command);
        QFETCH(QString, phrase);
        const Run result = run({command, "--help"});
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.out.contains("Usage:"));
        QVERIFY2(result.out.contains(phrase.toUtf8()), result.out.constData());
        QVERIFY(result.out.contains("RIJNDAEL") || (command != "encode" && command != "decode"));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("encryption");
        QTest::addColumn<QString>("compression");
        QTest::addColumn<bool>("utf16");
        QTest::addColumn<QByteArray>("input");
        // 3000 bytes of i*7 mod 256. Since 7 and 256 share no factor, every byte value appears.
        // The lower-case names ("serpent", "none") check that class names match in any case.
        QByteArray binary;
        for (int i = 0; i < 3000; ++i)
            binary.append(char(i * 7 % 256));
        QTest::newRow("RIJNDAEL,VCLZIP bytes") << "RIJNDAEL"
                                               << "VCLZIP" << false << binary;
        QTest::newRow("serpent,none bytes") << "serpent"
                                            << "none" << false << QByteArray("GET 12345\r\n");
        QTest::newRow("NONE,NONE empty") << "NONE"
                                         << "NONE" << false << QByteArray();
        QTest::newRow("RIJNDAEL128,VCLZIP utf16")
            << "RIJNDAEL128"
            << "VCLZIP" << true << QByteArray("Grüße, 12345 €\r\n\xF0\x9F\x94\x91");
        QTest::newRow("TWOFISH,NONE utf16") << "TWOFISH"
                                            << "NONE" << true << QByteArray("NTName=Müller");
    }

    // encode gives a payload the pipeline reads; decode gives the input back.
    void roundTrip()
    {
        QFETCH(QString, encryption);
        QFETCH(QString, compression);
        QFETCH(bool, utf16);
        QFETCH(QByteArray, input);
        const QString key = QStringLiteral("Schlüssel/42");

        const Run encoded = run(pipelineArguments("encode", encryption, compression, key, utf16), input);
        QVERIFY2(encoded.exitCode == 0, encoded.err.constData());
        // In --utf16 mode stdin is UTF-8 text and stdout is code-page text holding the payload, so
        // the check converts it with ToUnicode and decrypts with the key as a QString. In byte
        // mode the key is passed as its code-page bytes. Empty input gets no in-process check.
        if (utf16) {
            QCOMPARE(
                TIndyEncryptor(compression, encryption).DeCrypt(AnsiCodePage::ToUnicode(encoded.out), key),
                QString::fromUtf8(input));
        } else if (!input.isEmpty()) {
            QCOMPARE(TIndyEncryptor(compression, encryption).DeCrypt(encoded.out, "Schl\xFCssel/42"), input);
        }
        // An empty payload has nothing to decode, so the decode step is skipped.
        if (encoded.out.isEmpty())
            return;

        // A payload pasted with a line end after it decodes the same.
        const Run decoded =
            run(pipelineArguments("decode", encryption, compression, key, utf16), encoded.out + "\r\n");
        // The decode input has "\r\n" appended, so this also checks that a trailing line end is
        // ignored.
        QVERIFY2(decoded.exitCode == 0, decoded.err.constData());
        QCOMPARE(decoded.out, input);
    }

    void decodeFixture()
    {
        // The key fixture holds code-page bytes, converted to Unicode so it can be passed as an
        // argument. The payload gets a trailing line end, as if pasted.
        const Run result =
            run(pipelineArguments("decode", "RIJNDAEL", "VCLZIP",
                                  AnsiCodePage::ToUnicode(Fixture("rijndael-vclzip.key")), false),
                Fixture("rijndael-vclzip.payload") + "\n");
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QCOMPARE(result.out, Fixture("rijndael-vclzip.txt"));
    }

    void commType_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        // A known pair exits 0 and prints one line. An unknown pair exits 1, and a missing name
        // exits 2 as a usage error. An empty expected err matches any stderr.
        QTest::newRow("NONE NONE") << QStringList{"NONE", "NONE"} << 0
                                   << QByteArray("A246F8904B30BC5CBF5C3EB2C7C16341\n") << QByteArray();
        QTest::newRow("rijndael vclzip") << QStringList{"rijndael", "vclzip"} << 0
                                         << QByteArray("6421B1CA5BE1727DB6906E51B3A3719E\n") << QByteArray();
        QTest::newRow("unknown pair") << QStringList{"NONE", "ZLIB"} << 1 << QByteArray()
                                      << QByteArray("no communications type for \"NONE,ZLIB\"");
        QTest::newRow("one name") << QStringList{"NONE"} << 2 << QByteArray()
                                  << QByteArray("expects ENCRYPTION and COMPRESSION");
    }

    void commType()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        arguments.prepend("comm-type");
        const Run result = run(arguments);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.out, out);
        QVERIFY2(result.err.contains(err), result.err.constData());
    }

    void commTypes()
    {
        const Run result = run({"comm-types"});
        QCOMPARE(result.exitCode, 0);
        // The output ends with '\n', so the last split piece must be empty and is dropped.
        // simplified() collapses the column padding, and the lines must follow the table's order.
        QList<QByteArray> lines = result.out.split('\n');
        QCOMPARE(lines.takeLast(), QByteArray());
        const QList<QPair<QString, QString>> table = CommunicationsTypeTable();
        QCOMPARE(lines.size(), table.size());
        for (qsizetype i = 0; i < lines.size(); ++i)
            QCOMPARE(lines.at(i).simplified(), (table.at(i).first + ' ' + table.at(i).second).toLatin1());
    }

    void protectAndUnprotect_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("plain");
        // In byte mode stdin is protected as given. With --utf8 the UTF-8 input is first turned
        // into code-page bytes, so both rows protect plain code-page bytes.
        QTest::newRow("bytes") << QStringList() << QByteArray("NTName=M\xFCller\r\n")
                               << QByteArray("NTName=M\xFCller\r\n");
        QTest::newRow("utf8") << QStringList{"--utf8"} << QByteArray("NTName=Müller €")
                              << QByteArray("NTName=M\xFCller \x80");
    }

    // The plain text as code-page bytes is what the server reads.
    void protectAndUnprotect()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, plain);
        // The protected output must equal ProtectText of those bytes. Unprotect with the same
        // options, fed the output plus a line end, must then give back the original stdin.
        const Run protectedText = run(QStringList{"protect"} + options, input);
        QVERIFY2(protectedText.exitCode == 0, protectedText.err.constData());
        QCOMPARE(protectedText.out, ProtectText(plain));
        const Run unprotected = run(QStringList{"unprotect"} + options, protectedText.out + "\n");
        QVERIFY2(unprotected.exitCode == 0, unprotected.err.constData());
        QCOMPARE(unprotected.out, input);
    }

    void storeKey_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("key");
        // Exactly one trailing LF or CRLF is dropped; a second one stays in the key.
        QTest::newRow("one line end dropped") << QByteArray("SecretTransportKey\n") << "SecretTransportKey";
        QTest::newRow("CR LF dropped") << QByteArray("SecretTransportKey\r\n") << "SecretTransportKey";
        QTest::newRow("no line end") << QByteArray("SecretTransportKey") << "SecretTransportKey";
        QTest::newRow("only one of two line ends") << QByteArray("key\n\n") << "key\n";
        QTest::newRow("UTF-8 read as text") << QByteArray("Schlüssel €") << QStringLiteral("Schlüssel €");
    }

    void storeKey()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, key);
        const Run result = run({"store-key"}, input);
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QCOMPARE(DecryptStoredKey(result.out, StoredKeyPassphrase), key);
        // Besides the round trip, the protected bytes of this fixed key are pinned, which also
        // requires the same key to protect to the same bytes on every run.
        if (key == QStringLiteral("SecretTransportKey"))
            QCOMPARE(result.out, QByteArray::fromHex("1fc8bbc7e4685b970471c9f3aba04e46feb2"));
    }

    void storeKeyWrite_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("plain") << "SecretTransportKey";
        QTest::newRow("non-ASCII key") << QStringLiteral("Schlüssel €");
        // Picks keys whose protected bytes include bytes that need care in .reg value text or in
        // code-page conversion: a quote, a backslash, control bytes 0x02-0x1F, one of 0x81, 0x8D
        // or 0x9D, and any byte from 0x80 to 0x9F.
        QTest::newRow("protected form with a double quote")
            << KeyWhoseProtectedForm("quote", [](uchar b) { return b == '"'; });
        QTest::newRow("protected form with a backslash")
            << KeyWhoseProtectedForm("backslash", [](uchar b) { return b == '\\'; });
        QTest::newRow("protected form with a control byte")
            << KeyWhoseProtectedForm("control", [](uchar b) { return b >= 0x02 && b < 0x20; });
        QTest::newRow("protected form with an undefined code-page byte") << KeyWhoseProtectedForm(
            "undefined", [](uchar b) { return b == 0x81 || b == 0x8D || b == 0x9D; });
        QTest::newRow("protected form with 0x80-0x9F")
            << KeyWhoseProtectedForm("c1", [](uchar b) { return b >= 0x80 && b < 0xA0; });
    }

    // What --write stores reads back through the transport's accessor as the
    // very bytes the key helpers produce, and the other settings stay.
    void storeKeyWrite()
    {
        QFETCH(QString, key);
        QVERIFY(!key.isEmpty());
        // Starts from a hive with CRLF line ends, another INDY value and an old Key. The write
        // must replace Key and keep EncryptionClass.
        QFile hive(m_configDir.filePath("machine.reg"));
        QVERIFY(hive.open(QIODevice::WriteOnly | QIODevice::Truncate));
        hive.write("Windows Registry Editor Version 5.00\r\n\r\n"
                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient\\INDY]\r\n"
                   "\"EncryptionClass\"=\"RIJNDAEL\"\r\n"
                   "\"Key\"=\"old\"\r\n");
        hive.close();

        // The key goes in as UTF-8 with one line end. stdout must name the INDY key that was
        // written, and the accessor must return exactly the bytes EncryptStoredKey gives.
        const Run result = run({"store-key", "--write"}, key.toUtf8() + "\n");
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QVERIFY(result.out.contains("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient\\INDY"));
        QCOMPARE(GetStoredTransportKey(), EncryptStoredKey(key, StoredKeyPassphrase));
        QCOMPARE(DecryptStoredKey(GetStoredTransportKey(), StoredKeyPassphrase), key);
        QCOMPARE(GetEncryptionClass(), QStringLiteral("RIJNDAEL"));
    }

    void badInput_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("message");
        // Exit 2 marks usage errors: missing or unknown options, an encode key outside
        // Windows-1252, or extra arguments. Exit 1 marks failures while running: an unknown class,
        // empty or non-archive input, a wrong key, text that is not UTF-8, and both store-key
        // errors. For the wrong key only the command prefix of the message is checked.
        QTest::newRow("encode without compression")
            << QStringList{"encode", "--encryption", "NONE"} << QByteArray("x") << 2
            << QByteArray("--encryption and --compression are required");
        QTest::newRow("encode without key")
            << QStringList{"encode", "--encryption", "RIJNDAEL", "--compression", "NONE"} << QByteArray("x")
            << 2 << QByteArray("--key is required");
        QTest::newRow("key outside the code page")
            << QStringList{"encode", "--encryption", "RIJNDAEL", "--compression", "NONE", "--key", "Ключ"}
            << QByteArray("x") << 2 << QByteArray("Windows-1252");
        QTest::newRow("unknown encryption")
            << QStringList{"encode", "--encryption", "AES", "--compression", "VCLZIP", "--key", "k"}
            << QByteArray("x") << 1 << QByteArray("Invalid Encryption requested: \"AES\"");
        QTest::newRow("unknown option")
            << QStringList{"encode", "--bogus"} << QByteArray() << 2 << QByteArray("bogus");
        QTest::newRow("decode nothing")
            << QStringList{"decode", "--encryption", "NONE", "--compression", "VCLZIP"} << QByteArray("\r\n")
            << 1 << QByteArray("Nothing to decode.  Data is empty.");
        QTest::newRow("decode no archive")
            << QStringList{"decode", "--encryption", "NONE", "--compression", "VCLZIP"} << QByteArray("hello")
            << 1 << QByteArray("Zip");
        QTest::newRow("decode wrong key")
            << QStringList{"decode", "--encryption", "RIJNDAEL", "--compression", "VCLZIP", "--key", "wrong"}
            << Fixture("rijndael-vclzip.payload") << 1 << QByteArray("tallivexctl decode: ");
        QTest::newRow("utf16 input not UTF-8")
            << QStringList{"encode", "--encryption", "NONE", "--compression", "NONE", "--utf16"}
            << QByteArray("ab\xC3") << 1 << QByteArray("not UTF-8");
        QTest::newRow("comm-types with an argument")
            << QStringList{"comm-types", "NONE"} << QByteArray() << 2 << QByteArray("takes no arguments");
        QTest::newRow("protect utf8 not UTF-8")
            << QStringList{"protect", "--utf8"} << QByteArray("\xFF") << 1 << QByteArray("not UTF-8");
        QTest::newRow("store-key nothing")
            << QStringList{"store-key"} << QByteArray("\n") << 1 << QByteArray("no key on stdin");
        QTest::newRow("store-key outside the code page")
            << QStringList{"store-key"} << QByteArray("Ключ") << 1 << QByteArray("ANSI code page");
    }

    // A clear message on stderr, nothing on stdout, a non-zero exit.
    void badInput()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, message);
        const Run result = run(arguments, input);
        QCOMPARE(result.exitCode, exitCode);
        // A failing command must leave stdout empty.
        QCOMPARE(result.out, QByteArray());
        QVERIFY2(result.err.contains(message), result.err.constData());
    }
};

QTEST_GUILESS_MAIN(TestCodecCommands)
#include "TestCodecCommands.moc"
