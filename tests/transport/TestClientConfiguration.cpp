/*
 * Runs each configuration accessor against registry-export text files written into a temporary
 * directory, and checks what it answers for defaults, clamps, type errors and case rules. Helpers
 * build ".reg" text from a header plus HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER sections. writeHive
 * puts that text in machine.reg or user.reg, and the tests expect the configuration code to read
 * those files from the directory set in initTestCase. The data-driven accessors test looks each
 * accessor up by name in a table that turns every result into text, so one row shape covers
 * strings, numbers, booleans and bytes. Further tests cover writing the badge-scanning switch,
 * splitting the server list, the service configuration, a sample file, and reads running alongside
 * writes.
 */
#include "Exceptions.h"
#include "unitClientConfiguration.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace {

// Registry-export header. writeHive prepends it to any content starting with '[', so the section
// helpers below can leave it out.
const QByteArray Header = "Windows Registry Editor Version 5.00\n\n";

// Builds one HKEY_LOCAL_MACHINE section, where key is the path below the hive and lines holds the
// value lines already joined with "\n". The trailing blank line keeps it apart from a following
// section.
QByteArray section(const char *key, const QByteArray &lines)
{
    return QByteArray("[HKEY_LOCAL_MACHINE\\") + key + "]\n" + lines + "\n";
}
// The INDY subkey holds the transport values (port, server IDs, classes, key). client() is its
// parent key, which holds timeouts, switches, messages and the communications class.
QByteArray indy(const QByteArray &lines)
{
    return section("SOFTWARE\\Brindlecor\\TallivexClient\\INDY", lines);
}
QByteArray client(const QByteArray &lines)
{
    return section("SOFTWARE\\Brindlecor\\TallivexClient", lines);
}
// The product-wide key holds the application mode, and its ZUM subkeys hold the factory and the
// single-user switch, as the rows below use them.
QByteArray tessaroline(const QByteArray &lines)
{
    return section("Software\\Brindlecor\\Tessaroline", lines);
}
// HKEY_CURRENT_USER section. It is read as user settings only when written to user.reg, and rows
// that use it prepend Header themselves.
QByteArray userClient(const QByteArray &lines)
{
    return "[HKEY_CURRENT_USER\\SOFTWARE\\Brindlecor\\TallivexClient]\n" + lines + "\n";
}

QString number(int32_t n)
{
    return QString::number(n);
}
// Bool results become "true"/"false" so they compare against the text column.
QString boolean(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
// Byte text shown one character per byte.
QString bytes(const QByteArray &b)
{
    // Latin-1 maps each byte 0x00-0xFF to the character with the same number, so a byte array
    // compares as a QString without any decoding.
    return QString::fromLatin1(b);
}

// Every accessor, its result as text; a raised error reads "throws".
const std::map<QString, std::function<QString()>> &accessors()
{
    // Keys are the names rows give in the accessor column. The address entry fixes the ID "main",
    // so rows can test its case-insensitive lookup. The table is a function-local static, built
    // once on first use.
    static const std::map<QString, std::function<QString()>> table = {
        {"GetPreferredServerID", [] { return GetPreferredServerID(); }},
        {"GetEnabledServerIDs", [] { return GetEnabledServerIDs(); }},
        {"GetServerAddress(main)", [] { return GetServerAddress("main"); }},
        {"GetServerPort", [] { return number(GetServerPort()); }},
        {"GetCompressionClass", [] { return GetCompressionClass(); }},
        {"GetEncryptionClass", [] { return GetEncryptionClass(); }},
        {"GetStoredTransportKey", [] { return bytes(GetStoredTransportKey()); }},
        {"GetConnectionTimeout", [] { return number(GetConnectionTimeout()); }},
        {"GetStartupConnectionWaitTimeout", [] { return number(GetStartupConnectionWaitTimeout()); }},
        {"GetReplyTimeout", [] { return number(GetReplyTimeout()); }},
        {"IsRemoteKioskModeEnabled", [] { return boolean(IsRemoteKioskModeEnabled()); }},
        {"IsReaderConnected", [] { return boolean(IsReaderConnected()); }},
        {"IsStandardBadgeScanningEnabled", [] { return boolean(IsStandardBadgeScanningEnabled()); }},
        {"IsMultiNotify", [] { return boolean(IsMultiNotify()); }},
        {"IsConnectOnSubscribe", [] { return boolean(IsConnectOnSubscribe()); }},
        {"IsPreferIPv4", [] { return boolean(IsPreferIPv4()); }},
        {"GetCommunicationsClass", [] { return bytes(GetCommunicationsClass()); }},
        {"GetInvalidRangeMessage", [] { return GetInvalidRangeMessage(); }},
        {"GetInvalidFacilityMessage", [] { return GetInvalidFacilityMessage(); }},
        {"GetInvalidBitCountMessage", [] { return GetInvalidBitCountMessage(); }},
        {"GetInvalidParityMessage", [] { return GetInvalidParityMessage(); }},
        {"GetServerDownMessage", [] { return GetServerDownMessage(); }},
        {"IsKioskApplicationMode", [] { return boolean(IsKioskApplicationMode()); }},
        {"GetApplicationMode", [] { return number(GetApplicationMode()); }},
        {"IsSingleUserOnly", [] { return boolean(IsSingleUserOnly()); }},
        {"GetCardDataFactoryProgID", [] { return GetCardDataFactoryProgID(); }},
    };
    return table;
}

} // namespace

class TestClientConfiguration : public QObject
{
    Q_OBJECT

private:
    // Scratch directory holding machine.reg and user.reg. It is removed with its contents when the
    // test object is destroyed.
    QTemporaryDir m_dir;

    QString machinePath() const { return m_dir.filePath("machine.reg"); }
    QString userPath() const { return m_dir.filePath("user.reg"); }

    // The old file is always removed first, so null content leaves no file at all and empty
    // non-null content leaves an empty file. Content that does not start with '[' (for example
    // text already beginning with Header) is written unchanged. A failing QVERIFY here returns
    // only from this helper; the failure is recorded, but the caller goes on.
    void writeHive(const QString &path, const QByteArray &content)
    {
        QFile::remove(path);
        if (content.isNull())
            return;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content.startsWith('[') ? Header + content : content);
    }

    // A missing file reads as an empty array, so before/after comparisons treat "no file" and
    // "empty file" alike.
    QByteArray readHive(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Adds one accessors row. user defaults to a null array, so most rows run with no user.reg.
    static void row(const QByteArray &name, const QByteArray &accessor, const QByteArray &machine,
                    const QString &expected, const QByteArray &user = QByteArray())
    {
        QTest::newRow(name.constData()) << QString::fromLatin1(accessor) << machine << user << expected;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Points the configuration code at the scratch directory before any accessor runs. It is
        // set once for the whole test case.
        qputenv("TALLIVEX_CONFIG_DIR", QFile::encodeName(m_dir.path()));
    }

    // QtTest calls this after every test function and after each data row, so every row starts
    // with neither hive present.
    void cleanup()
    {
        QFile::remove(machinePath());
        QFile::remove(userPath());
    }

    // One row per case: the hives (a null machine or user text: no file),
    // the accessor, and what it answers.
    void accessors_data()
    {
        QTest::addColumn<QString>("accessor");
        QTest::addColumn<QByteArray>("machine");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QString>("expected");

        // A null array makes writeHive remove the file and create none. indyWithoutValues has the
        // INDY key but none of the values read. clientOnly has the parent key but no INDY subkey.
        const QByteArray noFile;
        const QByteArray indyWithoutValues = indy("\"Other\"=\"x\"");
        const QByteArray clientOnly = client("\"Other\"=\"x\"");

        // Transport settings: the two defaults of the pipeline names.
        row("no hive: compression NONE", "GetCompressionClass", noFile, "NONE");
        // These rows contrast a missing INDY key, where the classes default to NONE, with an INDY
        // key that lacks the value, where the classes read as empty text. The port falls back to
        // 30000 in both cases.
        row("no hive: encryption NONE", "GetEncryptionClass", noFile, "NONE");
        row("no hive: port", "GetServerPort", noFile, "30000");
        row("no hive: server list", "GetEnabledServerIDs", noFile, "");
        row("no INDY key: compression NONE", "GetCompressionClass", clientOnly, "NONE");
        row("no INDY key: encryption NONE", "GetEncryptionClass", clientOnly, "NONE");
        row("no value: compression empty", "GetCompressionClass", indyWithoutValues, "");
        row("no value: encryption empty", "GetEncryptionClass", indyWithoutValues, "");
        row("no value: port", "GetServerPort", indyWithoutValues, "30000");
        row("no value: preferred", "GetPreferredServerID", indyWithoutValues, "");
        row("no value: key", "GetStoredTransportKey", indyWithoutValues, "");
        row("compression", "GetCompressionClass", indy("\"CompressionClass\"=\"VCLZIP\""), "VCLZIP");
        row("encryption case kept", "GetEncryptionClass", indy("\"encryptionclass\"=\"rijndael\""),
            "rijndael");
        // dword 0x7918 is 31000. Value names match in any case (see the lower-case
        // "encryptionclass" above), while the stored text keeps its case.
        row("port", "GetServerPort", indy("\"Port\"=dword:00007918"), "31000");
        row("preferred", "GetPreferredServerID", indy("@=\"MAIN\""), "MAIN");
        row("server list", "GetEnabledServerIDs", indy("\"EnabledServerIDs\"=\"A, B\""), "A, B");
        // The value "MAIN" is found for the ID "main", because value names compare without regard
        // to case.
        row("address by ID of other case", "GetServerAddress(main)", indy("\"MAIN\"=\"10.1.1.1\""),
            "10.1.1.1");
        row("address missing", "GetServerAddress(main)", indy("\"B\"=\"10.1.1.1\""), "");
        // The .reg text is UTF-8 here. The key comes back as single-byte code-page bytes, € as
        // 0x80 and é as 0xE9, and bytes() shows each one as the character of the same number.
        row("key as byte text", "GetStoredTransportKey", indy("\"Key\"=\"ab€é\""), "ab\u0080\u00E9");
        // Wrong types: the error-passing readers fail, the catching ones do not.
        row("port as text fails", "GetServerPort", indy("\"Port\"=\"30000\""), "throws");
        row("server list as number fails", "GetEnabledServerIDs", indy("\"EnabledServerIDs\"=dword:00000001"),
            "throws");
        row("preferred as number fails", "GetPreferredServerID", indy("@=dword:00000001"), "throws");
        row("address as number fails", "GetServerAddress(main)", indy("\"main\"=dword:00000001"), "throws");
        // These three readers catch the type error and return empty text. Port, server list,
        // preferred ID and address let the error out, which the rows record as "throws".
        row("compression as number caught", "GetCompressionClass",
            indy("\"CompressionClass\"=dword:00000001"), "");
        row("encryption as binary caught", "GetEncryptionClass", indy("\"EncryptionClass\"=hex:4e,4f"), "");
        row("key as number caught", "GetStoredTransportKey", indy("\"Key\"=dword:00000001"), "");

        // General settings, numbers and clamps.
        row("timeout default", "GetConnectionTimeout", noFile, "2");
        row("timeout", "GetConnectionTimeout", client("\"ConnectionTimeout\"=dword:00000005"), "5");
        row("timeout as text fails", "GetConnectionTimeout", client("\"ConnectionTimeout\"=\"5\""), "throws");
        row("startup wait no key", "GetStartupConnectionWaitTimeout", noFile, "120");
        row("startup wait no value", "GetStartupConnectionWaitTimeout", clientOnly, "120");
        // The startup wait is raised to at least 30. Values 5, 29 and -1 (dword ffffffff read as a
        // signed 32-bit value) all give 30, while 30 and 300 (0x12c) stay as they are. A missing
        // key or value gives 120.
        row("startup wait 5 raised", "GetStartupConnectionWaitTimeout",
            client("\"ServcieStartupConnectionWaitTimeout\"=dword:00000005"), "30");
        row("startup wait 29 raised", "GetStartupConnectionWaitTimeout",
            client("\"ServcieStartupConnectionWaitTimeout\"=dword:0000001d"), "30");
        row("startup wait 30", "GetStartupConnectionWaitTimeout",
            client("\"ServcieStartupConnectionWaitTimeout\"=dword:0000001e"), "30");
        row("startup wait 300", "GetStartupConnectionWaitTimeout",
            client("\"ServcieStartupConnectionWaitTimeout\"=dword:0000012c"), "300");
        row("startup wait negative raised", "GetStartupConnectionWaitTimeout",
            client("\"ServcieStartupConnectionWaitTimeout\"=dword:ffffffff"), "30");
        // Only the value name spelt as in the rows above is read, so this spelling leaves the
        // default 120.
        row("startup wait spelt Service is not read", "GetStartupConnectionWaitTimeout",
            client("\"ServiceStartupConnectionWaitTimeout\"=dword:0000012c"), "120");
        row("reply timeout default", "GetReplyTimeout", clientOnly, "60");
        // Zero is kept as is. A negative reply timeout (ffffffff, that is -1) is replaced by the
        // default 60 rather than clamped.
        row("reply timeout 0 waits without limit", "GetReplyTimeout",
            client("\"ReplyTimeout\"=dword:00000000"), "0");
        row("reply timeout", "GetReplyTimeout", client("\"ReplyTimeout\"=dword:0000000f"), "15");
        row("reply timeout negative", "GetReplyTimeout", client("\"ReplyTimeout\"=dword:ffffffff"), "60");
        row("reply timeout as text fails", "GetReplyTimeout", client("\"ReplyTimeout\"=\"15\""), "throws");

        // Booleans: defaults, any non-zero number is true, text fails.
        const std::vector<std::pair<const char *, bool>> booleans = {{"RemoteKioskModeEnabled", false},
                                                                     {"ReaderConnected", false},
                                                                     {"StandardBadgeScanningEnabled", false},
                                                                     {"MultiNotify", false},
                                                                     {"ConnectOnSubscribe", true},
                                                                     {"PreferIPv4", true}};
        // Each switch gets five rows: both default cases, 0 as false, 2 to show that any non-zero
        // number is true, and a text value that throws. ConnectOnSubscribe and PreferIPv4 default
        // to true; the others default to false.
        for (const auto &[name, fallback] : booleans) {
            const QByteArray accessor = "Is" + QByteArray(name);
            const QByteArray value = QByteArray("\"") + name + "\"=";
            const QByteArray label(name);
            row(label + " no key", accessor, noFile, boolean(fallback));
            row(label + " no value", accessor, clientOnly, boolean(fallback));
            row(label + " 0", accessor, client(value + "dword:00000000"), "false");
            row(label + " 2", accessor, client(value + "dword:00000002"), "true");
            row(label + " text fails", accessor, client(value + "\"1\""), "throws");
        }
        // SingleUserOnly is read from the ZUM\Settings subkey of the product key. An empty product
        // key gives false.
        row("SingleUserOnly", "IsSingleUserOnly",
            section("Software\\Brindlecor\\Tessaroline\\ZUM\\Settings", "\"SingleUserOnly\"=dword:00000001"),
            "true");
        row("SingleUserOnly default", "IsSingleUserOnly", tessaroline(""), "false");

        // The user settings follow remote kiosk mode to HKEY_CURRENT_USER.
        const QByteArray machineOn = client("\"StandardBadgeScanningEnabled\"=dword:00000001\n"
                                            "\"ReaderConnected\"=dword:00000001");
        // With RemoteKioskModeEnabled set in the machine hive, the scanning and reader switches
        // come from the user hive instead, so the user's 0 overrules the machine's 1. Without a
        // user hive they fall back to their default, false. MultiNotify is read from the machine
        // hive either way.
        const QByteArray kioskOn = client("\"RemoteKioskModeEnabled\"=dword:00000001\n"
                                          "\"StandardBadgeScanningEnabled\"=dword:00000001\n"
                                          "\"ReaderConnected\"=dword:00000001");
        const QByteArray userOff = Header + userClient("\"StandardBadgeScanningEnabled\"=dword:00000000\n"
                                                       "\"ReaderConnected\"=dword:00000000");
        row("kiosk off: scanning from machine", "IsStandardBadgeScanningEnabled", machineOn, "true", userOff);
        row("kiosk off: reader from machine", "IsReaderConnected", machineOn, "true", userOff);
        row("kiosk on: scanning from user", "IsStandardBadgeScanningEnabled", kioskOn, "false", userOff);
        row("kiosk on: reader from user", "IsReaderConnected", kioskOn, "false", userOff);
        row("kiosk on: no user hive", "IsStandardBadgeScanningEnabled", kioskOn, "false");
        row("kiosk on: multi-notify stays machine", "IsMultiNotify",
            client("\"RemoteKioskModeEnabled\"=dword:00000001\n\"MultiNotify\"=dword:00000001"), "true",
            Header + userClient("\"MultiNotify\"=dword:00000000"));
        // A text kiosk switch throws when read, and that error passes through the user-setting
        // accessors.
        row("kiosk switch as text fails the user settings", "IsStandardBadgeScanningEnabled",
            client("\"RemoteKioskModeEnabled\"=\"1\""), "throws");
        // A HKEY_CURRENT_USER section inside machine.reg is not read as user settings; here they
        // come only from user.reg.
        row("user section in machine hive is ignored", "IsStandardBadgeScanningEnabled",
            Header + userClient("\"StandardBadgeScanningEnabled\"=dword:00000001"), "false");

        // Texts.
        row("communications upper-cased", "GetCommunicationsClass",
            client("\"CommunicationsClass\"=\"tcpserver\""), "TCPSERVER");
        // The communications class comes back as upper-cased bytes. A missing value gives empty
        // bytes, and a number throws.
        row("communications default", "GetCommunicationsClass", clientOnly, "");
        row("communications as number fails", "GetCommunicationsClass",
            client("\"CommunicationsClass\"=dword:00000001"), "throws");
        // For each message, a missing key or value gives its default. An explicitly empty string
        // stays empty instead of falling back, and the .reg escapes \" are undone when read.
        const std::vector<std::pair<const char *, QString>> messages = {
            {"InvalidRangeMessage", ClientConfigurationDefaults::InvalidRangeMessage},
            {"InvalidFacilityMessage", ClientConfigurationDefaults::InvalidFacilityMessage},
            {"InvalidBitCountMessage", ClientConfigurationDefaults::InvalidBitCountMessage},
            {"InvalidParityMessage", ClientConfigurationDefaults::InvalidParityMessage},
            {"ServerDownMessage", ClientConfigurationDefaults::ServerDownMessage}};
        for (const auto &[name, fallback] : messages) {
            const QByteArray accessor = "Get" + QByteArray(name);
            const QByteArray value = QByteArray("\"") + name + "\"=";
            const QByteArray label(name);
            row(label + " no key", accessor, noFile, fallback);
            row(label + " no value", accessor, clientOnly, fallback);
            row(label + " empty", accessor, client(value + "\"\""), "");
            row(label + " set", accessor, client(value + "\"Ask \\\"IT\\\".\""), "Ask \"IT\".");
            row(label + " as number fails", accessor, client(value + "dword:00000001"), "throws");
        }
        // Pins the default server-down text, so a change to the constant fails here as well as in
        // the rows.
        QCOMPARE(ClientConfigurationDefaults::ServerDownMessage,
                 QString("The server is unavailable.  Please try again later."));

        // Product-wide settings.
        row("mode missing", "GetApplicationMode", tessaroline(""), "4");
        // A missing application mode gives 4. Modes 0, 1 and 6 are kept, while 9 and -1 are
        // replaced by 4. Only mode 1 counts as kiosk in these rows. A text value throws from
        // GetApplicationMode, but IsKioskApplicationMode catches it and answers false.
        row("mode missing: not kiosk", "IsKioskApplicationMode", noFile, "false");
        row("mode 1", "GetApplicationMode", tessaroline("\"ApplicationMode\"=dword:00000001"), "1");
        row("mode 1: kiosk", "IsKioskApplicationMode", tessaroline("\"ApplicationMode\"=dword:00000001"),
            "true");
        row("mode 0", "GetApplicationMode", tessaroline("\"ApplicationMode\"=dword:00000000"), "0");
        row("mode 6", "GetApplicationMode", tessaroline("\"ApplicationMode\"=dword:00000006"), "6");
        row("mode 9 replaced", "GetApplicationMode", tessaroline("\"ApplicationMode\"=dword:00000009"), "4");
        row("mode 9: not kiosk", "IsKioskApplicationMode", tessaroline("\"ApplicationMode\"=dword:00000009"),
            "false");
        row("mode negative replaced", "GetApplicationMode", tessaroline("\"ApplicationMode\"=dword:ffffffff"),
            "4");
        row("mode as text fails", "GetApplicationMode", tessaroline("\"ApplicationMode\"=\"1\""), "throws");
        row("mode as text: not kiosk, caught", "IsKioskApplicationMode",
            tessaroline("\"ApplicationMode\"=\"1\""), "false");
        // The factory value name matches in any case. A dword comes back as decimal (0x2a gives
        // "42"), and binary data comes back as upper-case hex digits (de,ad,01 gives "DEAD01"). A
        // value under ZUM\Settings is not found.
        const char *zum = "Software\\Brindlecor\\Tessaroline\\ZUM";
        row("factory missing", "GetCardDataFactoryProgID", tessaroline(""), "");
        row("factory text", "GetCardDataFactoryProgID", section(zum, "\"factory\"=\"Site.BadgeCheck\""),
            "Site.BadgeCheck");
        row("factory number", "GetCardDataFactoryProgID", section(zum, "\"Factory\"=dword:0000002a"), "42");
        row("factory data", "GetCardDataFactoryProgID", section(zum, "\"factory\"=hex:de,ad,01"), "DEAD01");
        row("factory under Settings is not it", "GetCardDataFactoryProgID",
            section("Software\\Brindlecor\\Tessaroline\\ZUM\\Settings", "\"factory\"=\"x\""), "");

        // Key and value names compare without regard to case.
        row("lower-case everything", "GetServerPort",
            "[hkey_local_machine\\software\\brindlecor\\tallivexclient\\indy]\n\"port\"=dword:000004d2\n",
            "1234");
    }

    // Writes both hives for the row, then looks the accessor up by name, so an unknown name fails
    // the row instead of passing silently. An Exception becomes "throws" and must carry a message.
    // Other exception types are not caught here.
    void accessors()
    {
        QFETCH(QString, accessor);
        QFETCH(QByteArray, machine);
        QFETCH(QByteArray, user);
        QFETCH(QString, expected);
        writeHive(machinePath(), machine);
        writeHive(userPath(), user);
        const auto found = ::accessors().find(accessor);
        QVERIFY2(found != ::accessors().end(), qPrintable(accessor));
        QString got;
        try {
            got = found->second();
        } catch (const Exception &error) {
            got = QStringLiteral("throws");
            QVERIFY(!error.Message().isEmpty());
        }
        QCOMPARE(got, expected);
    }

    // machineWritten and userWritten say which hive the setter is expected to change. An INDY
    // subkey alone makes its parent key count as existing. Without the client key, or without
    // machine.reg, nothing is written. In kiosk mode the write goes to the user hive, and user.reg
    // gains the key even when it did not exist before.
    void setStandardBadgeScanning_data()
    {
        QTest::addColumn<QByteArray>("machine");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<bool>("machineWritten");
        QTest::addColumn<bool>("userWritten");
        const QByteArray kiosk = client("\"RemoteKioskModeEnabled\"=dword:00000001");
        QTest::newRow("machine key exists") << client("\"Other\"=\"x\"") << QByteArray() << true << false;
        QTest::newRow("machine key only as parent")
            << indy("\"Port\"=dword:00000001") << QByteArray() << true << false;
        QTest::newRow("machine key missing: nothing written")
            << tessaroline("") << QByteArray() << false << false;
        QTest::newRow("no machine hive: nothing written") << QByteArray() << QByteArray() << false << false;
        QTest::newRow("kiosk: user key created") << kiosk << QByteArray() << false << true;
        QTest::newRow("kiosk: user key exists")
            << kiosk << Header + userClient("\"ReaderConnected\"=dword:00000001") << false << true;
    }

    // Writes true, false, true. After each write the read-back must follow it when some hive took
    // the write, and must stay false when none did. Ending on true means a written hive always
    // differs from its starting text and must hold the dword 1 line.
    void setStandardBadgeScanning()
    {
        QFETCH(QByteArray, machine);
        QFETCH(QByteArray, user);
        QFETCH(bool, machineWritten);
        QFETCH(bool, userWritten);
        writeHive(machinePath(), machine);
        writeHive(userPath(), user);
        const QByteArray machineBefore = readHive(machinePath());
        const QByteArray userBefore = readHive(userPath());

        for (const bool value : {true, false, true}) {
            SetStandardBadgeScanningEnabled(value);
            QCOMPARE(IsStandardBadgeScanningEnabled(), value && (machineWritten || userWritten));
        }
        QCOMPARE(readHive(machinePath()) != machineBefore, machineWritten);
        // The setter neither creates a missing machine.reg nor deletes an existing one.
        QCOMPARE(QFile::exists(machinePath()), !machine.isNull());
        QCOMPARE(readHive(userPath()) != userBefore, userWritten);
        if (userWritten) {
            QVERIFY(
                readHive(userPath()).contains("[HKEY_CURRENT_USER\\SOFTWARE\\Brindlecor\\TallivexClient]\n"));
            QVERIFY(readHive(userPath()).contains("\n\"StandardBadgeScanningEnabled\"=dword:00000001\n"));
        }
        if (machineWritten)
            QVERIFY(readHive(machinePath()).contains("\n\"StandardBadgeScanningEnabled\"=dword:00000001\n"));
    }

    // stored is the raw list text, ids is what SplitServerIDs yields, and valid is whether
    // TIndyServiceConfigure accepts the result. Commas and blanks both separate IDs, and double
    // quotes keep a blank inside one ID. A doubled quote within quotes is a literal quote, empty
    // fields between commas are kept, and leading tabs and blanks are skipped. In these rows valid
    // is false exactly when no ID is non-empty.
    void serverList_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<bool>("valid");
        QTest::newRow("blank after comma") << "A, B" << QStringList{"A", "B"} << true;
        QTest::newRow("plain") << "A,B" << QStringList{"A", "B"} << true;
        QTest::newRow("blank splits") << "Main Server,B" << QStringList{"Main", "Server", "B"} << true;
        QTest::newRow("quoted blank") << "\"Main Server\",B" << QStringList{"Main Server", "B"} << true;
        QTest::newRow("doubled quote") << "\"a\"\"b\"" << QStringList{"a\"b"} << true;
        QTest::newRow("two commas") << "A,,B" << QStringList{"A", "", "B"} << true;
        QTest::newRow("trailing comma") << "A," << QStringList{"A", ""} << true;
        QTest::newRow("leading controls") << "\t A" << QStringList{"A"} << true;
        QTest::newRow("empty") << "" << QStringList{} << false;
        QTest::newRow("only blanks") << "   " << QStringList{} << false;
        QTest::newRow("only a comma") << "," << QStringList{"", ""} << false;
    }

    void serverList()
    {
        QFETCH(QString, stored);
        QFETCH(QStringList, ids);
        QFETCH(bool, valid);
        // Backslashes are escaped before quotes, so the backslashes the quote escapes add are not
        // doubled. The result is .reg string text that reads back as stored.
        QString escaped = stored;
        escaped.replace("\\", "\\\\").replace("\"", "\\\"");
        writeHive(machinePath(), indy("\"EnabledServerIDs\"=\"" + escaped.toUtf8() + "\""));
        QCOMPARE(SplitServerIDs(GetEnabledServerIDs()), ids);
        // The XML path names a file that does not exist, so validity here comes down to the server
        // list.
        TIndyServiceConfigure configure(m_dir.filePath("absent.xml"));
        QCOMPARE(configure.isValidConfig(), valid);
    }

    // The non-ASCII ID comes back as single-byte code-page bytes, and the lookup servers equal the
    // administration servers.
    void serviceConfigure()
    {
        writeHive(machinePath(), indy("\"EnabledServerIDs\"=\"Zürich,B\""));
        std::unique_ptr<TServerConfiguration> configure = std::make_unique<TIndyServiceConfigure>(QString());
        QCOMPARE(configure->AdministrationServers(), QByteArray("Z\xFCrich,B"));
        QCOMPARE(configure->LookupServers(), configure->AdministrationServers());
        QVERIFY(configure->isValidConfig());
        // Read anew: a change shows at the next call.
        writeHive(machinePath(), indy(""));
        QCOMPARE(configure->AdministrationServers(), QByteArray());
        QVERIFY(!configure->isValidConfig());
    }

    // The sample shipped in the README reads as it says.
    void sampleHive()
    {
        // The sample comes from the test data directory. Its addresses are looked up with IDs in a
        // different case ("main", "Backup") from the stored list.
        QFile sample(QStringLiteral(TALLIVEX_TEST_DATA_DIR "/config/machine.reg"));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        writeHive(machinePath(), sample.readAll());
        const QStringList ids = SplitServerIDs(GetEnabledServerIDs());
        QCOMPARE(ids, QStringList({"MAIN", "BACKUP"}));
        QCOMPARE(GetPreferredServerID(), "MAIN");
        QCOMPARE(GetServerAddress("main"), "127.0.0.1");
        QCOMPARE(GetServerAddress("Backup"), "::1");
        QCOMPARE(GetServerPort(), 30000);
        QCOMPARE(GetCompressionClass(), "VCLZIP");
        QCOMPARE(GetEncryptionClass(), "RIJNDAEL256");
        QCOMPARE(GetCommunicationsClass(), QByteArray("TCPSERVER"));
        QCOMPARE(GetConnectionTimeout(), 2);
        QCOMPARE(GetStartupConnectionWaitTimeout(), 120);
        QCOMPARE(GetReplyTimeout(), 60);
        QCOMPARE(GetApplicationMode(), 4);
        QCOMPARE(GetCardDataFactoryProgID(), "Brindlecor.BadgeCheck");
        QCOMPARE(IsStandardBadgeScanningEnabled(), true);
        QCOMPARE(GetServerDownMessage(), ClientConfigurationDefaults::ServerDownMessage);
    }

    // Readers on several threads while another thread keeps writing: every
    // read sees a whole file, never a torn or missing one.
    void concurrentAccess()
    {
        QFile sample(QStringLiteral(TALLIVEX_TEST_DATA_DIR "/config/machine.reg"));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        writeHive(machinePath(), sample.readAll());
        std::atomic<int> wrong{0};
        std::atomic<bool> stop{false};
        // The writer flips the switch until every reader is done. stop is set only after the
        // readers join, so writes overlap all the reads. Any exception from the setter counts in
        // wrong.
        std::thread writer([&] {
            bool value = false;
            while (!stop) {
                try {
                    SetStandardBadgeScanningEnabled(value = !value);
                } catch (...) {
                    ++wrong;
                }
            }
        });
        std::vector<std::thread> readers;
        // Each of the 4 readers makes 150 rounds. A wrong fixed value or any exception counts. The
        // scanning switch keeps changing under the writer, so for that accessor only the absence
        // of an exception is checked.
        for (int t = 0; t < 4; ++t) {
            readers.emplace_back([&] {
                for (int i = 0; i < 150; ++i) {
                    try {
                        if (GetServerPort() != 30000 || GetEncryptionClass() != "RIJNDAEL256" ||
                            GetEnabledServerIDs() != "MAIN,BACKUP")
                            ++wrong;
                        IsStandardBadgeScanningEnabled();
                    } catch (...) {
                        ++wrong;
                    }
                }
            });
        }
        for (std::thread &reader : readers)
            reader.join();
        stop = true;
        writer.join();
        QCOMPARE(wrong.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestClientConfiguration)

#include "TestClientConfiguration.moc"
