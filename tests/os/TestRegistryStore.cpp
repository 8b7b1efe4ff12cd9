/*
 * Tests TRegistryStore, which keeps registry keys and values in .reg-format text hive files, one
 * file for the machine root and one for the current user. It also tests TRegHiveDocument, which
 * parses such a file and lists the lines it skips. initTestCase points the configuration-directory
 * variable at a temporary folder, so every store in the run reads and writes there, and cleanup
 * deletes both hive files after each test. The slots cover file locations, decoding and parsing,
 * writes that keep foreign lines, reuse of parsed hives, and concurrent or killed writers. For the
 * last of these, main starts this same executable again in one of two writer modes.
 */
#include "RegistryHiveFile.h"
#include "RegistryStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

const QByteArray Header = "Windows Registry Editor Version 5.00\r\n\r\n";
// Key paths given to a store are relative to its root and start with a backslash. In a file
// section, the root name stands before them.
const QString TestKey = QStringLiteral("\\SOFTWARE\\Brindlecor\\Test");

// After the FF FE byte-order mark, each UTF-16 code unit is written low byte first; for example,
// 'A' (0x0041) becomes 41 00. Units are copied one by one, so a lone surrogate is written as it
// stands.
QByteArray utf16LeWithBom(const QString &text)
{
    QByteArray bytes("\xFF\xFE", 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Comparing the written count against the size catches a short write.
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file holding broken lines between good ones.
QByteArray brokenFile()
{
    return Header + "; a comment\r\n"
                    "\"Orphan\"=\"before any section\"\r\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Test]\r\n"
                    "\"Good1\"=\"1\"\r\n"
                    "\"Open\"=\"no end\r\n"
                    "\"Trail\"=\"x\" y\r\n"
                    "\"Long\"=dword:123456789\r\n"
                    "\"NotHex\"=dword:0000001g\r\n"
                    "\"BadHex\"=hex:01,zz\r\n"
                    "\"DoubleComma\"=hex:01,,02\r\n"
                    "\"BadType\"=hex(2:00\r\n"
                    "\"Deleted\"=-\r\n"
                    "\"NoEquals\" \"x\"\r\n"
                    "\"Unknown\"=qword:1\r\n"
                    "garbage line = \"x\"\r\n"
                    "\"Good2\"=\"2\"\r\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Test\r\n"
                    "\"Lost1\"=\"x\"\r\n"
                    "[HKEY_CURRENT_USER\\SOFTWARE\\Brindlecor\\Test]\r\n"
                    "\"Lost2\"=\"x\"\r\n"
                    "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Test]\r\n"
                    "\"Lost3\"=\"x\"\r\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\\\Brindlecor\\Test]\r\n"
                    "\"Lost4\"=\"x\"\r\n"
                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Test]\r\n"
                    "\"Good3\"=\"3\"\r\n"
                    "\"Dangling\"=hex:01,02,\\\r\n"
                    "\"Good4\"=\"4\"\r\n";
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file yields an empty array, so content checks on it fail instead of
    // throwing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A machine hive whose key \SOFTWARE\T holds V = the digit.
QByteArray hiveWithV(char digit)
{
    // The value is a single character, so rewriting the file with another digit keeps its size
    // unchanged. changesAfterQuietPeriodAreSeen relies on this for its in-place case.
    return QByteArray("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\r\n"
                      "\"V\"=\"") +
           digit + "\"\r\n";
}

// V of \SOFTWARE\T as a reader of the machine hive sees it; empty without the key.
QString readV()
{
    // A new store is made for every call, so each read goes through the hive file layer again
    // rather than through a key that is already open.
    TRegistryStore store(RegistryRoot::LocalMachine);
    return store.OpenKeyReadOnly(QStringLiteral("\\SOFTWARE\\T")) ? store.ReadString(QStringLiteral("V"))
                                                                  : QString();
}

// Child mode: write `count` values named "<prefix>-<n>" from two threads.
int runWriter(const QString &prefix, int count)
{
    // Thread a takes the even n and thread b the odd n, so each of the count names is written
    // exactly once. Every iteration opens a fresh store, so each value is a separate write to the
    // hive file, competing with the other thread and the other process. std::abort makes the
    // parent's exit-status check fail.
    auto work = [&](int first) {
        for (int n = first; n < count; n += 2) {
            TRegistryStore store(RegistryRoot::CurrentUser);
            if (!store.OpenKey(TestKey, true))
                std::abort();
            store.WriteString(QStringLiteral("%1-%2").arg(prefix).arg(n), QStringLiteral("value %1").arg(n));
        }
    };
    std::thread a(work, 0);
    std::thread b(work, 1);
    a.join();
    b.join();
    return 0;
}

// Child mode: write "<prefix>-<n>" for n = 0, 1, ... one after the other
// until killed (or, should nobody kill it, for a minute).
int runEndlessWriter(const QString &prefix)
{
    // The padding makes each value line about 200 characters longer, so the hive grows quickly
    // with every write.
    const QString padding(200, QLatin1Char('x'));
    QDeadlineTimer deadline(60000);
    // The deadline ends the loop after 60 s, so a child left behind exits on its own. The parent
    // normally kills it long before that.
    for (int n = 0; !deadline.hasExpired(); ++n) {
        TRegistryStore store(RegistryRoot::CurrentUser);
        if (!store.OpenKey(TestKey, true))
            std::abort();
        store.WriteString(QStringLiteral("%1-%2").arg(prefix).arg(n),
                          QStringLiteral("value %1 ").arg(n) + padding);
    }
    return 0;
}

} // namespace

class TestRegistryStore : public QObject
{
    Q_OBJECT

private:
    // Holds the machine and user hive files for the whole run. It is removed with its contents
    // when the test object is destroyed.
    QTemporaryDir m_dir;

    // These are the file names PathOf gives inside a configuration directory, as the "config dir"
    // row of hiveLocations shows.
    QString machinePath() const { return m_dir.filePath(QStringLiteral("machine.reg")); }
    QString userPath() const { return m_dir.filePath(QStringLiteral("user.reg")); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // This must be set before any store is created. QProcess children inherit this environment
        // by default, so the writer processes use the same folder.
        qputenv("TALLIVEX_CONFIG_DIR", QFile::encodeName(m_dir.path()));
    }

    // Runs after every test function and after each data row, so each row starts with no hive file
    // for either root.
    void cleanup()
    {
        QFile::remove(machinePath());
        QFile::remove(userPath());
    }

    void hiveLocations_data()
    {
        QTest::addColumn<QByteArray>("configDir");
        QTest::addColumn<QByteArray>("xdgConfigHome");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("user");
        const QString home = QDir::homePath();
        // The configuration directory wins over XDG_CONFIG_HOME, which this row sets to /x to show
        // that it is ignored.
        QTest::newRow("config dir") << QByteArray("/srv/cfg") << QByteArray("/x") << "/srv/cfg/machine.reg"
                                    << "/srv/cfg/user.reg";
        // Without a configuration directory, the machine hive sits in a fixed folder under /etc,
        // and the user hive goes under XDG_CONFIG_HOME.
        QTest::newRow("xdg") << QByteArray() << QByteArray("/x/conf") << "/etc/brindlecor/machine.reg"
                             << "/x/conf/brindlecor/user.reg";
        // An empty or relative XDG_CONFIG_HOME is ignored, and the user hive falls back to .config
        // in the home folder.
        QTest::newRow("no xdg") << QByteArray() << QByteArray() << "/etc/brindlecor/machine.reg"
                                << home + "/.config/brindlecor/user.reg";
        QTest::newRow("relative xdg ignored")
            << QByteArray() << QByteArray("conf") << "/etc/brindlecor/machine.reg"
            << home + "/.config/brindlecor/user.reg";
    }

    void hiveLocations()
    {
        QFETCH(QByteArray, configDir);
        QFETCH(QByteArray, xdgConfigHome);
        QFETCH(QString, machine);
        QFETCH(QString, user);
        const QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME");
        qputenv("TALLIVEX_CONFIG_DIR", configDir);
        qputenv("XDG_CONFIG_HOME", xdgConfigHome);
        const QString gotMachine = RegistryHiveFile::PathOf(RegistryRoot::LocalMachine);
        const QString gotUser = RegistryHiveFile::PathOf(RegistryRoot::CurrentUser);
        // Both variables are restored before comparing, because a failing QCOMPARE returns at once
        // and later tests need the configuration directory to point at m_dir.
        qputenv("TALLIVEX_CONFIG_DIR", QFile::encodeName(m_dir.path()));
        qputenv("XDG_CONFIG_HOME", savedXdg);
        QCOMPARE(gotMachine, machine);
        QCOMPARE(gotUser, user);
    }

    // Each row: a hive file, then one value read through ReadAsText.
    void readsValues_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("type"); // -1: the value does not exist
        QTest::addColumn<QString>("text");

        const QByteArray section = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Test]\r\n";
        QTest::newRow("string") << Header + section + "\"Host\"=\"10.0.0.1\"\r\n"
                                << TestKey << "Host" << int(RegType::String) << "10.0.0.1";
        // Inside quotes, a doubled backslash gives one backslash and a backslash before a quote
        // gives the quote. The next row shows that any other backslash, as in \n, is kept
        // literally together with the letter after it.
        QTest::newRow("escapes") << Header + section + "\"Path\"=\"C:\\\\Program Files\\\\\\\"x\\\"\"\r\n"
                                 << TestKey << "Path" << int(RegType::String) << "C:\\Program Files\\\"x\"";
        QTest::newRow("other backslash literal") << Header + section + "\"P\"=\"a\\nb\"\r\n"
                                                 << TestKey << "P" << int(RegType::String) << "a\\nb";
        QTest::newRow("empty string") << Header + section + "\"E\"=\"\"\r\n"
                                      << TestKey << "E" << int(RegType::String) << "";
        // @ names the key's default value, which the store reads under an empty name.
        QTest::newRow("default value") << Header + section + "@=\"preferred\"\r\n"
                                       << TestKey << "" << int(RegType::String) << "preferred";
        // dword data is eight hex digits: 0x753a = 7*4096 + 5*256 + 3*16 + 10 = 30010.
        QTest::newRow("dword") << Header + section + "\"Port\"=dword:0000753a\r\n"
                               << TestKey << "Port" << int(RegType::DWord) << "30010";
        // The 32-bit pattern is read as signed, so FFFFFFFF gives -1.
        QTest::newRow("dword all ones is -1") << Header + section + "\"N\"=dword:FFFFFFFF\r\n"
                                              << TestKey << "N" << int(RegType::DWord) << "-1";
        // ReadAsText shows binary data as uppercase hex pairs with no separators, whatever case
        // the file used.
        QTest::newRow("binary as hex text") << Header + section + "\"B\"=hex:01,ab,FF\r\n"
                                            << TestKey << "B" << int(RegType::Binary) << "01ABFF";
        // A trailing backslash continues the hex list on the next line, whose leading blanks are
        // skipped. The three lines together give bytes 01 to 05.
        QTest::newRow("hex continuation") << Header + section + "\"B\"=hex:01,02,\\\r\n  03,04,\\\r\n  05\r\n"
                                          << TestKey << "B" << int(RegType::Binary) << "0102030405";
        // hex(4) is raw little-endian dword data: 1e,00,00,00 is 0x1e, which is 30.
        QTest::newRow("hex(4) is a dword") << Header + section + "\"D\"=hex(4):1e,00,00,00\r\n"
                                           << TestKey << "D" << int(RegType::DWord) << "30";
        // hex(2) holds UTF-16LE text with its terminating null. 25 00, 41 00, 25 00 is %A%, the
        // closing 00 00 is dropped, and ReadAsText does not expand the variable.
        QTest::newRow("hex(2) is a string") << Header + section + "\"X\"=hex(2):25,00,41,00,25,00,00,00\r\n"
                                            << TestKey << "X" << int(RegType::ExpandString) << "%A%";
        // hex(b) data is typed as a QWord but shown by ReadAsText as its bytes in hex, in file
        // order.
        QTest::newRow("hex(b) other data") << Header + section + "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
                                           << TestKey << "Q" << int(RegType::QWord) << "0100000000000000";
        QTest::newRow("empty hex") << Header + section + "\"Z\"=hex:\r\n"
                                   << TestKey << "Z" << int(RegType::Binary) << "";
        // Section names and value names compare case-insensitively. This row also uses LF-only
        // line ends.
        QTest::newRow("key case-insensitive")
            << Header + "[hkey_local_machine\\software\\BRINDLECOR\\test]\n\"Host\"=\"h\"\n"
            << TestKey << "Host" << int(RegType::String) << "h";
        QTest::newRow("value name case-insensitive") << Header + section + "\"PORT\"=dword:00000001\r\n"
                                                     << TestKey << "port" << int(RegType::DWord) << "1";
        QTest::newRow("path without leading backslash") << Header + section + "\"A\"=\"1\"\r\n"
                                                        << "SOFTWARE\\Brindlecor\\Test"
                                                        << "A" << int(RegType::String) << "1";
        QTest::newRow("blanks around =") << Header + section + "\"A\" = \"1\"\r\n"
                                         << TestKey << "A" << int(RegType::String) << "1";
        QTest::newRow("comment after value") << Header + section + "\"A\"=dword:00000002 ; two\r\n"
                                             << TestKey << "A" << int(RegType::DWord) << "2";
        // The two names differ only in case, so both lines set one value and the later line wins.
        QTest::newRow("last of two wins") << Header + section + "\"A\"=\"1\"\r\n\"a\"=\"2\"\r\n"
                                          << TestKey << "A" << int(RegType::String) << "2";
        // A key split over two sections keeps the values of both; this row reads A from the first
        // section.
        QTest::newRow("two sections merge")
            << Header + section + "\"A\"=\"1\"\r\n" + section + "\"B\"=\"2\"\r\n"
            << TestKey << "A" << int(RegType::String) << "1";
        QTest::newRow("missing value") << Header + section + "\"A\"=\"1\"\r\n" << TestKey << "B" << -1 << "";
        // CR CR LF ends a line just as CRLF does, and the header may end with bare LF.
        QTest::newRow("doubled CR before the line end")
            << QByteArray("Windows Registry Editor Version "
                          "5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Test]\n"
                          "\"A\"=\"1\"\r\r\n")
            << TestKey << "A" << int(RegType::String) << "1";
        // A file with no header and no final line break still reads.
        QTest::newRow("no header, LF")
            << QByteArray("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Test]\n\"A\"=\"1\"") << TestKey << "A"
            << int(RegType::String) << "1";
        // Text is decoded by its BOM first, either UTF-8 or UTF-16LE. Without a BOM, valid UTF-8
        // is read as UTF-8.
        QTest::newRow("UTF-8 with BOM") << "\xEF\xBB\xBF" + Header + section + "\"N\"=\"Zürich\"\r\n"
                                        << TestKey << "N" << int(RegType::String) << "Zürich";
        QTest::newRow("UTF-8 without BOM") << Header + section + "\"N\"=\"Łódź €\"\r\n"
                                           << TestKey << "N" << int(RegType::String) << "Łódź €";
        QTest::newRow("UTF-16LE with BOM")
            << utf16LeWithBom(
                   QString::fromUtf8(Header + section + "\"N\"=\"Zürich €\"\r\n\"P\"=dword:00000010\r\n"))
            << TestKey << "N" << int(RegType::String) << "Zürich €";
        // A lone surrogate in UTF-16 input becomes U+FFFD instead of failing the read.
        QTest::newRow("UTF-16LE with a lone surrogate")
            << utf16LeWithBom(QString::fromUtf8(Header + section + "\"N\"=\"a") + QChar(0xD800) +
                              QStringLiteral("b\"\r\n"))
            << TestKey << "N" << int(RegType::String) << QStringLiteral("a\uFFFDb");
        // Bytes that are not valid UTF-8 are read as Windows-1252, where FC is ü and 80 is €.
        QTest::newRow("Windows-1252 bytes") << Header + section + "\"N\"=\"Z\xFCrich \x80\"\r\n"
                                            << TestKey << "N" << int(RegType::String) << "Zürich €";
    }

    void readsValues()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(int, type);
        QFETCH(QString, text);
        writeFile(machinePath(), file);

        TRegistryStore store(RegistryRoot::LocalMachine);
        // Each row's key exists in its file, so the open must succeed before the value checks run.
        QVERIFY(store.OpenKeyReadOnly(key));
        QCOMPARE(store.ValueExists(name), type >= 0);
        const std::optional<TRegValue> value = store.ReadValue(name);
        // The type from ReadValue must match the row, with -1 standing for no value. ReadAsText
        // gives an empty string for a missing value.
        QCOMPARE(value ? int(value->Type) : -1, type);
        QCOMPARE(store.ReadAsText(name), text);
    }

    // One file holding broken lines between good ones: every good value
    // reads, nothing of a broken line shows.
    void brokenLinesAreSkipped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text"); // empty: must not exist
        QTest::newRow("before broken") << "Good1"
                                       << "1";
        QTest::newRow("after broken") << "Good2"
                                      << "2";
        QTest::newRow("after bad section") << "Good3"
                                           << "3";
        QTest::newRow("after dangling continuation") << "Good4"
                                                     << "4";
        QTest::newRow("unterminated string") << "Open"
                                             << "";
        QTest::newRow("text after string") << "Trail"
                                           << "";
        QTest::newRow("dword too long") << "Long"
                                        << "";
        QTest::newRow("dword not hex") << "NotHex"
                                       << "";
        QTest::newRow("bad hex byte") << "BadHex"
                                      << "";
        QTest::newRow("hex double comma") << "DoubleComma"
                                          << "";
        QTest::newRow("hex(type) unclosed") << "BadType"
                                            << "";
        QTest::newRow("deletion") << "Deleted"
                                  << "";
        QTest::newRow("no equals") << "NoEquals"
                                   << "";
        QTest::newRow("unknown data") << "Unknown"
                                      << "";
        QTest::newRow("dangling continuation") << "Dangling"
                                               << "";
        QTest::newRow("under bad section") << "Lost1"
                                           << "";
        QTest::newRow("under other root") << "Lost2"
                                          << "";
        QTest::newRow("under deleted key") << "Lost3"
                                           << "";
        QTest::newRow("under empty component") << "Lost4"
                                               << "";
    }

    void brokenLinesAreSkipped()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        // Every row writes the same broken file again, because cleanup deletes it after each row.
        writeFile(machinePath(), brokenFile());
        TRegistryStore store(RegistryRoot::LocalMachine);
        QVERIFY(store.OpenKeyReadOnly(TestKey));
        QCOMPARE(store.ValueExists(name), !text.isEmpty());
        QCOMPARE(store.ReadAsText(name), text);
    }

    // The same file as the configuration check sees it: every line reading
    // passes over is listed with its number, and nothing else is.
    void ignoredLinesAreListed()
    {
        // Parse takes the raw bytes directly, without a store or a file.
        const TRegHiveDocument document = TRegHiveDocument::Parse(RegistryRoot::LocalMachine, brokenFile());
        QList<qsizetype> numbers;
        for (const TRegHiveDocument::TIgnoredLine &line : document.IgnoredLines())
            numbers.append(line.Number);
        const QList<qsizetype> expected = {4,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                           17, 19, 20, 21, 22, 23, 24, 25, 26, 29};
        QCOMPARE(numbers, expected);
        const QList<TRegHiveDocument::TIgnoredLine> lines = document.IgnoredLines();
        QCOMPARE(lines.first().Text, QStringLiteral("\"Orphan\"=\"before any section\""));
        QVERIFY2(lines.first().Reason.contains("before any"), qPrintable(lines.first().Reason));
        QCOMPARE(lines.at(11).Text, QStringLiteral("garbage line = \"x\""));
        QVERIFY2(lines.at(15).Reason.contains("HKEY_LOCAL_MACHINE"), qPrintable(lines.at(15).Reason));
    }

    void keyExistence_data()
    {
        QTest::addColumn<QByteArray>("file"); // empty: no file at all
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("opens");
        const QByteArray deep = Header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Test\\Sub]\r\n";
        // An empty file column means no file is written at all. The next row writes a single
        // blank, so the file exists but holds no section.
        QTest::newRow("missing file") << QByteArray() << TestKey << false;
        QTest::newRow("empty file") << QByteArray(" ") << TestKey << false;
        // A section for a subkey makes each of its ancestor keys exist, but nothing deeper than
        // the subkey itself.
        QTest::newRow("key of a subkey section") << deep << TestKey << true;
        QTest::newRow("the subkey") << deep << TestKey + "\\sub" << true;
        QTest::newRow("below the deepest") << deep << TestKey + "\\Sub\\Deeper" << false;
        // Ancestry goes by whole path components, so Tes is no parent of Test.
        QTest::newRow("name prefix is no parent") << deep << "\\SOFTWARE\\Brindlecor\\Tes" << false;
        QTest::newRow("other root only") << Header + "[HKEY_CURRENT_USER\\SOFTWARE\\Brindlecor\\Test]\r\n"
                                         << TestKey << false;
        QTest::newRow("empty key section") << Header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Test]\r\n"
                                           << TestKey << true;
        // A doubled backslash makes an empty component, and such a path opens nothing.
        QTest::newRow("bad path") << deep << "\\SOFTWARE\\\\Brindlecor" << false;
    }

    void keyExistence()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, key);
        QFETCH(bool, opens);
        if (!file.isEmpty())
            writeFile(machinePath(), file);
        TRegistryStore store(RegistryRoot::LocalMachine);
        QCOMPARE(store.OpenKeyReadOnly(key), opens);
        // IsKeyOpen reports the outcome of the last open.
        QCOMPARE(store.IsKeyOpen(), opens);
    }

    void readErrors_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("asNumber");
        QTest::addColumn<QString>("messagePart");
        // Every message must name the stored type, the value name and the full key path with its
        // root.
        QTest::newRow("number stored as text") << "Text" << true << "REG_SZ";
        QTest::newRow("number stored as binary") << "Bin" << true << "REG_BINARY";
        // hex(4) with two bytes is a dword of the wrong length, so ReadInteger refuses it.
        QTest::newRow("dword of wrong size") << "Short" << true << "REG_DWORD of 2 bytes";
        QTest::newRow("missing number") << "Missing" << true << "does not exist";
        QTest::newRow("text stored as number") << "Num" << false << "REG_DWORD";
        QTest::newRow("text stored as binary") << "Bin" << false << "REG_BINARY";
    }

    void readErrors()
    {
        QFETCH(QString, name);
        QFETCH(bool, asNumber);
        QFETCH(QString, messagePart);
        // Text holds digits but is stored as REG_SZ, so ReadInteger does not convert it.
        writeFile(machinePath(), Header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Test]\r\n"
                                          "\"Text\"=\"30\"\r\n\"Bin\"=hex:01\r\n\"Short\"=hex(4):01,00\r\n"
                                          "\"Num\"=dword:00000001\r\n");
        TRegistryStore store(RegistryRoot::LocalMachine);
        QVERIFY(store.OpenKeyReadOnly(TestKey));
        try {
            if (asNumber)
                store.ReadInteger(name);
            else
                store.ReadString(name);
            QFAIL("the read should have failed");
        } catch (const ERegistryException &error) {
            QVERIFY2(error.Message().contains(messagePart), qPrintable(error.Message()));
            QVERIFY2(error.Message().contains(name), qPrintable(error.Message()));
            QVERIFY2(error.Message().contains("HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Test"),
                     qPrintable(error.Message()));
        }
        // ReadAsText takes every type.
        if (name != "Missing")
            QVERIFY(!store.ReadAsText(name).isEmpty());
    }

    void unreadableHive_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("directory") << "directory";
        QTest::newRow("too large") << "large";
    }

    // Must fail with a clear error, never hang or pretend the key is missing.
    void unreadableHive()
    {
        QFETCH(QString, kind);
        const QByteArray path = QFile::encodeName(machinePath());
        // A FIFO blocks a plain open for reading until a writer appears, and a directory cannot be
        // read as a file. Header plus MaximumSize bytes exceeds the size limit.
        if (kind == "fifo")
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        else if (kind == "directory")
            QVERIFY(QDir().mkdir(machinePath()));
        else
            writeFile(machinePath(), Header + QByteArray(RegistryHiveFile::MaximumSize, ';'));
        TRegistryStore store(RegistryRoot::LocalMachine);
        // Each case must throw ERegistryException rather than block or report the key as missing.
        QVERIFY_THROWS_EXCEPTION(ERegistryException, store.OpenKeyReadOnly(TestKey));
        // QFile::remove does not delete a directory, so rmdir removes the directory case. For the
        // other kinds, each of these calls simply fails.
        QFile::remove(machinePath());
        QDir().rmdir(machinePath());
    }

    void unreadableHiveIsMissingKey()
    {
        // File permission bits do not stop root, so an unreadable file cannot be made when running
        // as root.
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        writeFile(machinePath(), Header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Test]\r\n");
        // Only the owner's write bit is left, so the file exists but cannot be read.
        QVERIFY(QFile::setPermissions(machinePath(), QFileDevice::WriteOwner));
        TRegistryStore store(RegistryRoot::LocalMachine);
        // Unlike unreadableHive, a permission failure counts as a missing key. Neither open
        // throws, and OpenKey with create set also returns false.
        QVERIFY(!store.OpenKeyReadOnly(TestKey));
        QVERIFY(!store.OpenKey(TestKey, true));
    }

    void writeRoundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line"); // how the value line reads in the file
        QTest::newRow("plain") << "Host"
                               << "10.0.0.1"
                               << "\"Host\"=\"10.0.0.1\"";
        QTest::newRow("backslash and quote") << "P\\\"n"
                                             << "C:\\x\\\"y\""
                                             << "\"P\\\\\\\"n\"=\"C:\\\\x\\\\\\\"y\\\"\"";
        QTest::newRow("default value") << ""
                                       << "pref"
                                       << "@=\"pref\"";
        QTest::newRow("empty") << "E"
                               << ""
                               << "\"E\"=\"\"";
        QTest::newRow("unicode") << "U"
                                 << "Zürich € 東京"
                                 << "\"U\"=\"Zürich € 東京\"";
        // Text with line breaks is written as hex(1): the UTF-16LE units 61 00, 0d 00, 0a 00, 62
        // 00, then a terminating 00 00.
        QTest::newRow("line break goes as hex(1)") << "M"
                                                   << "a\r\nb"
                                                   << "\"M\"=hex(1):61,00,0d,00,0a,00,62,00,00,00";
        // A semicolon inside quotes is text, not the start of a comment.
        QTest::newRow("semicolon kept") << "S"
                                        << "a ; b"
                                        << "\"S\"=\"a ; b\"";
        QTest::newRow("long text") << "L" << QString(500, 'x') << "\"L\"=\"" + QString(500, 'x') + "\"";
    }

    void writeRoundTrip()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, line);
        {
            TRegistryStore store(RegistryRoot::CurrentUser);
            QVERIFY(store.OpenKey(TestKey, true));
            store.WriteString(name, text);
            // -2 is stored as the dword pattern fffffffe.
            store.WriteInteger("Number", -2);
        }
        const QByteArray bytes = readFile(userPath());
        // A file the store creates uses LF line ends and UTF-8.
        QVERIFY(bytes.startsWith("Windows Registry Editor Version 5.00\n"));
        const QString fileText = QString::fromUtf8(bytes);
        QVERIFY(fileText.contains("\n[HKEY_CURRENT_USER\\SOFTWARE\\Brindlecor\\Test]\n"));
        QVERIFY2(fileText.contains("\n" + line + "\n"), qPrintable(fileText));
        QVERIFY(fileText.contains("\n\"Number\"=dword:fffffffe\n"));

        TRegistryStore store(RegistryRoot::CurrentUser);
        QVERIFY(store.OpenKeyReadOnly(TestKey));
        QCOMPARE(store.ReadString(name), text);
        // Value names are read case-insensitively, so NUMBER finds Number.
        QCOMPARE(store.ReadInteger("NUMBER"), -2);
    }

    void writeBinaryRoundTrip()
    {
        TRegValue value;
        value.Type = RegType::Binary;
        // The bytes 0 to 199 give binary data long enough to need several lines in the file.
        for (int i = 0; i < 200; ++i)
            value.Data.append(char(i));
        {
            TRegistryStore store(RegistryRoot::CurrentUser);
            QVERIFY(store.OpenKey(TestKey, true));
            store.WriteValue("Blob", value);
        }
        const QStringList lines = QString::fromUtf8(readFile(userPath())).split('\n');
        for (const QString &line : lines)
            QVERIFY2(line.size() <= 80, qPrintable(line));
        TRegistryStore store(RegistryRoot::CurrentUser);
        QVERIFY(store.OpenKeyReadOnly(TestKey));
        // Looked up with a lowercase name, the value read back must equal the written one in both
        // type and bytes.
        QCOMPARE(store.ReadValue("blob"), std::optional<TRegValue>(value));
    }

    // Everything the program did not write stays as it was.
    void writeKeepsOtherLines()
    {
        const QByteArray before = Header + "; maintained by the site\r\n"
                                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Test]\r\n"
                                           "\"Flag\"=dword:00000000\r\n"
                                           "\"broken\r\n"
                                           "\"Other\"=\"x\" ; why\r\n"
                                           "\"flag\"=dword:00000000\r\n"
                                           "\r\n"
                                           "[HKEY_CURRENT_USER\\Foreign]\r\n"
                                           "\"A\"=\"b\"\r\n"
                                           "\r\n"
                                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Other]\r\n"
                                           "\"Z\"=\"z\"\r\n";
        writeFile(machinePath(), before);
        TRegistryStore store(RegistryRoot::LocalMachine);
        // false opens an existing key without creating it.
        QVERIFY(store.OpenKey(TestKey, false));
        // FLAG matches both Flag and flag. The earlier duplicate line is removed, and the last
        // one, which reading sees, is rewritten in place with its own spelling.
        store.WriteBool("FLAG", true);
        // A new value goes after the key's last value line, ahead of the blank line before the
        // next section, and takes the file's CRLF line ends.
        store.WriteString("Added", "new");
        const QByteArray after = readFile(machinePath());
        const QByteArray expected = Header + "; maintained by the site\r\n"
                                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Test]\r\n"
                                             "\"broken\r\n"
                                             "\"Other\"=\"x\" ; why\r\n"
                                             "\"flag\"=dword:00000001\r\n"
                                             "\"Added\"=\"new\"\r\n"
                                             "\r\n"
                                             "[HKEY_CURRENT_USER\\Foreign]\r\n"
                                             "\"A\"=\"b\"\r\n"
                                             "\r\n"
                                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Other]\r\n"
                                             "\"Z\"=\"z\"\r\n";
        QCOMPARE(after, expected);
        // DeleteValue matches names case-insensitively and returns false when there is nothing
        // left to delete.
        QVERIFY(store.DeleteValue("added"));
        QVERIFY(!store.DeleteValue("added"));
        QVERIFY(!readFile(machinePath()).contains("Added"));
    }

    void writeKeepsUtf16ContentAsUtf8()
    {
        writeFile(machinePath(),
                  utf16LeWithBom(QString::fromUtf8(
                      Header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Test]\r\n\"N\"=\"Zürich\"\r\n")));
        TRegistryStore store(RegistryRoot::LocalMachine);
        QVERIFY(store.OpenKey(TestKey, false));
        store.WriteInteger("Port", 1);
        const QByteArray after = readFile(machinePath());
        // After a write the file is UTF-8 with no BOM, so it begins with the header text itself,
        // and ü is stored as C3 BC.
        QVERIFY(after.startsWith("Windows Registry"));
        QVERIFY(after.contains("\"N\"=\"Z\xC3\xBCrich\""));
        QVERIFY(store.OpenKeyReadOnly(TestKey));
        QCOMPARE(store.ReadString("N"), "Zürich");
    }

    void openForWriting()
    {
        // No key and no permission to create: nothing opens, no file appears.
        TRegistryStore store(RegistryRoot::LocalMachine);
        // Without create, a missing key fails and no hive file is made.
        QVERIFY(!store.OpenKey(TestKey, false));
        QVERIFY(!QFile::exists(machinePath()));

        // Created when asked, folder included.
        const QString nested = m_dir.filePath("nested/deeper");
        // Points the store at a folder that does not exist yet.
        qputenv("TALLIVEX_CONFIG_DIR", QFile::encodeName(nested));
        {
            TRegistryStore created(RegistryRoot::LocalMachine);
            // Creating a subkey also creates the folder chain and the hive file, and afterwards
            // its parent opens too.
            QVERIFY(created.OpenKey(TestKey + "\\Sub", true));
            QVERIFY(QFile::exists(nested + "/machine.reg"));
            QVERIFY(created.OpenKeyReadOnly(TestKey + "\\sub"));
            QVERIFY(created.OpenKeyReadOnly(TestKey));
            // A key opened for reading refuses writes.
            QVERIFY_THROWS_EXCEPTION(ERegistryException, created.WriteBool("X", true));
            created.CloseKey();
            // After CloseKey no key is open, so reads throw as well.
            QVERIFY_THROWS_EXCEPTION(ERegistryException, created.ReadString("X"));
        }
        // Restored for the later tests. cleanup only removes files directly in m_dir, so the
        // nested hive stays until m_dir itself goes.
        qputenv("TALLIVEX_CONFIG_DIR", QFile::encodeName(m_dir.path()));
    }

    void writeRefusesUnstorableNames()
    {
        TRegistryStore store(RegistryRoot::CurrentUser);
        QVERIFY(store.OpenKey(TestKey, true));
        // A name containing a line break is refused with an exception, and nothing is stored.
        QVERIFY_THROWS_EXCEPTION(ERegistryException, store.WriteString("a\nb", "x"));
        QVERIFY(store.OpenKeyReadOnly(TestKey));
        QVERIFY(!store.ValueExists("a\nb"));
    }

    // Random bytes, and random damage to a good file: no crash, no hang, and
    // a good section after the damage still reads.
    void hostileInput()
    {
        // A fixed seed makes every run damage the files the same way, so a failure can be
        // reproduced.
        QRandomGenerator random(20240229);
        const QByteArray good =
            Header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Test]\r\n"
                     "\"A\"=\"1\"\r\n\"B\"=hex:01,02,\\\r\n  03\r\n\"C\"=dword:00000003\r\n@=\"d\"\r\n";
        // sizeof counts the terminating null, so size - 1 keeps every other byte, including the
        // embedded \x00 that a C-string length would cut off.
        static const char letters[] =
            "[]\"\\@=,;:()-hexdword0123456789abcdefHKEY_LOCAL_MACHINE \r\n\t\x00\xff\xfe\xc3";
        const QByteArray alphabet(letters, sizeof letters - 1);
        for (int round = 0; round < 300; ++round) {
            // Odd rounds damage the good file. Even rounds start empty, so their file is random
            // bytes from the alphabet.
            QByteArray damaged = round % 2 ? good : QByteArray();
            const int edits = 1 + int(random.bounded(40));
            for (int e = 0; e < edits; ++e) {
                const char c = alphabet.at(random.bounded(int(alphabet.size())));
                const qsizetype at = damaged.isEmpty() ? 0 : random.bounded(int(damaged.size()));
                // Each edit either overwrites a byte or inserts one; an empty array can only take
                // an insert.
                if (!damaged.isEmpty() && random.bounded(2))
                    damaged[at] = c;
                else
                    damaged.insert(at, c);
            }
            // The Tail section follows a line break, so it starts on a line of its own whatever
            // the damage left at the end.
            damaged = "Windows Registry Editor Version 5.00\n" + damaged +
                      "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Tail]\n\"T\"=\"ok\"\n";
            writeFile(machinePath(), damaged);
            TRegistryStore store(RegistryRoot::LocalMachine);
            // The damage may remove the Test section, so its reads run only while it still opens.
            if (store.OpenKeyReadOnly(TestKey)) {
                for (const char *name : {"A", "B", "C", ""}) {
                    try {
                        // ReadString may throw for a value whose type the damage changed, but only
                        // ERegistryException is allowed. ReadAsText must not throw at all.
                        store.ReadString(name);
                    } catch (const ERegistryException &) {
                    }
                    store.ReadAsText(name);
                }
            }
            QVERIFY(store.OpenKeyReadOnly("\\SOFTWARE\\Brindlecor\\Tail"));
            QCOMPARE(store.ReadString("T"), "ok");
            // A write on top of the damage keeps the file readable.
            QVERIFY(store.OpenKey("\\SOFTWARE\\Brindlecor\\Tail", false));
            store.WriteInteger("W", round);
            QVERIFY(store.OpenKeyReadOnly("\\SOFTWARE\\Brindlecor\\Tail"));
            QCOMPARE(store.ReadInteger("W"), round);
            QCOMPARE(store.ReadString("T"), "ok");
        }
    }

    // Two processes, two threads each, all writing distinct values into one
    // key at once: every value is there afterwards.
    // A hive left alone for a while is parsed once and reused; every kind of
    // change after that is still seen at the next read.
    void changesAfterQuietPeriodAreSeen_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("rewritten in place, same size") << true;
        QTest::newRow("replaced by rename") << false;
    }

    void changesAfterQuietPeriodAreSeen()
    {
        QFETCH(bool, inPlace);
        writeFile(machinePath(), hiveWithV('1'));
        QTest::qWait(2100); // long enough for the parsed hive to be reused
        // Two reads, so the parsed hive is already in use before the file changes.
        QCOMPARE(readV(), QStringLiteral("1"));
        QCOMPARE(readV(), QStringLiteral("1"));

        if (inPlace) {
            // Only the digit changes, so the file keeps its size and its size alone does not
            // reveal the change.
            writeFile(machinePath(), hiveWithV('2'));
        } else {
            // Replacing by rename gives the path a new file.
            const QString temporary = machinePath() + QStringLiteral(".new");
            writeFile(temporary, hiveWithV('2'));
            QVERIFY(QFile::remove(machinePath()));
            QVERIFY(QFile::rename(temporary, machinePath()));
        }
        QCOMPARE(readV(), QStringLiteral("2"));
        QFile::remove(machinePath());
        // With the file gone the key no longer exists, so readV gives an empty string.
        QCOMPARE(readV(), QString());
    }

    // Within a read snapshot the thread reads the hive as it stood at its
    // first read; another writer's change shows after Refresh or once the
    // snapshot ends, the thread's own write at once.
    void readSnapshotSeesOneVersionOfTheHive()
    {
        writeFile(machinePath(), hiveWithV('1'));
        {
            // The snapshot lasts until the end of this block.
            RegistryHiveFile::TReadSnapshot snapshot;
            QCOMPARE(readV(), QStringLiteral("1"));
            writeFile(machinePath(), hiveWithV('2'));
            QCOMPARE(readV(), QStringLiteral("1"));
            snapshot.Refresh();
            QCOMPARE(readV(), QStringLiteral("2"));
            {
                TRegistryStore store(RegistryRoot::LocalMachine);
                QVERIFY(store.OpenKey(QStringLiteral("\\SOFTWARE\\T"), false));
                store.WriteString(QStringLiteral("V"), QStringLiteral("3"));
            }
            QCOMPARE(readV(), QStringLiteral("3"));
        }
        // Once the snapshot has ended, another writer's change shows at the next read.
        writeFile(machinePath(), hiveWithV('4'));
        QCOMPARE(readV(), QStringLiteral("4"));
    }

    void concurrentWritersLoseNothing()
    {
        const int count = 40;
        std::vector<std::unique_ptr<QProcess>> writers;
        // Each child runs this executable in --write-values mode with its prefix and count. Both
        // are started before either is waited on, so their writes overlap.
        for (const QString prefix : {"first", "second"}) {
            auto process = std::make_unique<QProcess>();
            // The children's output and errors go to the test's own output.
            process->setProcessChannelMode(QProcess::ForwardedChannels);
            process->start(QCoreApplication::applicationFilePath(),
                           {"--write-values", prefix, QString::number(count)});
            writers.push_back(std::move(process));
        }
        for (auto &process : writers) {
            // A child that aborts, or that is still running after two minutes, fails the test
            // here.
            QVERIFY(process->waitForFinished(120000));
            QCOMPARE(process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(process->exitCode(), 0);
        }
        TRegistryStore store(RegistryRoot::CurrentUser);
        QVERIFY(store.OpenKeyReadOnly(TestKey));
        for (const QString prefix : {"first", "second"}) {
            for (int n = 0; n < count; ++n)
                QCOMPARE(store.ReadString(QStringLiteral("%1-%2").arg(prefix).arg(n)),
                         QStringLiteral("value %1").arg(n));
        }
        // No temporary file is left behind.
        const QStringList left = QDir(m_dir.path()).entryList({"*.tmp-*"}, QDir::Files);
        // No file matching *.tmp-* may remain in the hive folder once all writers have finished.
        QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
    }

    // A writer killed with SIGKILL at any moment of its writes never leaves a
    // torn or empty hive: the file is always one that a whole write left,
    // holding every value written before, and the next writer carries on
    // (the kernel drops the dead writer's lock) and clears away what the dead
    // one left half-done.
    void writersKilledMidWriteLeaveAWholeHive()
    {
        constexpr int Rounds = 20;
        QList<int> written; // values of each round found after its kill
        for (int round = 0; round < Rounds; ++round) {
            const QString prefix = QStringLiteral("killed%1").arg(round);
            QProcess writer;
            writer.setProcessChannelMode(QProcess::ForwardedChannels);
            // Each round uses a new prefix, so the values of different rounds can be told apart.
            writer.start(QCoreApplication::applicationFilePath(), {"--write-until-killed", prefix});
            QVERIFY(writer.waitForStarted(30000));
            const QByteArray firstValue = "\"" + prefix.toUtf8() + "-0\"";
            // Waits until the first value is in the file, so the kill lands after writing has
            // begun. The child must still be running: an early exit, such as an abort after a
            // failed open, fails the test.
            for (QDeadlineTimer deadline(30000); !readFile(userPath()).contains(firstValue);) {
                QVERIFY2(!deadline.hasExpired(), qPrintable(prefix + " wrote nothing within 30 s"));
                QVERIFY2(writer.state() == QProcess::Running,
                         qPrintable(prefix + " ended before it was killed"));
                QThread::msleep(2);
            }
            // A random pause of 0 to 39 ms varies the point in the writes at which the kill lands.
            QThread::msleep(QRandomGenerator::global()->bounded(40));
            ::kill(pid_t(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished(30000));

            const QByteArray bytes = readFile(userPath());
            // The header at the start and the line break at the end show that the file is not
            // torn.
            QVERIFY2(bytes.startsWith("Windows Registry Editor Version 5.00"), bytes.left(200).constData());
            QVERIFY2(bytes.endsWith('\n'), bytes.right(200).constData());
            TRegistryStore store(RegistryRoot::CurrentUser);
            QVERIFY(store.OpenKeyReadOnly(TestKey));
            int count = 0;
            // Counts values from 0 up to the first missing one. For example, if killed0-0 to
            // killed0-6 exist, count is 7.
            while (store.ValueExists(QStringLiteral("%1-%2").arg(prefix).arg(count)))
                ++count;
            QVERIFY(count > 0);
            // Values are written in order, so nothing may exist beyond the first gap.
            QVERIFY2(!store.ValueExists(QStringLiteral("%1-%2").arg(prefix).arg(count + 1)),
                     "the values were not written in order");
            written.append(count);
            for (int earlier = 0; earlier < round; ++earlier) {
                // The last value each earlier round left, for example killed0-6 for a count of 7,
                // must survive every later writer.
                const QString name = QStringLiteral("killed%1-%2").arg(earlier).arg(written.at(earlier) - 1);
                QVERIFY2(store.ValueExists(name), qPrintable(name + " was lost"));
            }
        }
        // A whole write after the kills leaves no half-done file behind.
        TRegistryStore store(RegistryRoot::CurrentUser);
        QVERIFY(store.OpenKey(TestKey, true));
        // This complete write must clear away whatever the killed writers left behind.
        store.WriteString(QStringLiteral("after"), QStringLiteral("the kills"));
        const QStringList left = QDir(m_dir.path()).entryList({"*.tmp-*"}, QDir::Files);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
    }
};

// Checks for the two writer modes before creating QCoreApplication, so a child started by a test
// writes and exits without running any test slot.
int main(int argc, char *argv[])
{
    // argv[3] is the number of values to write. toInt gives 0 for text that is not a number, and
    // then runWriter writes nothing.
    if (argc == 4 && qstrcmp(argv[1], "--write-values") == 0)
        return runWriter(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt());
    if (argc == 3 && qstrcmp(argv[1], "--write-until-killed") == 0)
        return runEndlessWriter(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestRegistryStore test;
    // Lets QTest locate the source folder of this test.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "TestRegistryStore.moc"
