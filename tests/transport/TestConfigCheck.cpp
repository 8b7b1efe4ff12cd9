/*
 * Runs the tallivexctl executable through RunCtl against a temporary directory and checks what
 * `config check` reports for a machine.reg and user.reg written there. Each test first rewrites
 * both files, so no state leaks between tests except the directory itself. storeText builds
 * machine.reg from the goodStore lines with one value swapped, removed or added and optional raw
 * text appended. The JSON form is parsed by problemsOf and checked field by field, and the text
 * form is checked for the same exit status. initTestCase must run first, because goodStore embeds
 * the protected key it creates.
 */
#include "CtlProcess.h"
#include "unitCodecRegistry.h"
#include "unitProtectedText.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// `tallivexctl config check` against a good store and against that store with
// one thing broken: each problem is named once, where it is, with what is
// stored and what to set, and the exit status says whether a program fails.
class TestConfigCheck : public QObject
{
    Q_OBJECT

private:
    // Directory handed to RunCtl on every run; machine.reg and user.reg are written into it, and
    // an empty content passed to write deletes the file instead.
    QTemporaryDir m_dir;
    // Transport key in its stored, protected form, set once in initTestCase; until then it is
    // empty and goodStore would write an empty Key value.
    QByteArray m_protectedKey;

    using Run = TCtlRun;

    // One line of the good store: the section it sits in and its text.
    struct Line
    {
        QString section;
        QString name; // empty for the section's own line
        // The whole .reg line written verbatim; an empty text makes storeText skip the line, which
        // is how a row removes a value.
        QString text;
    };

    // Key paths below HKEY_LOCAL_MACHINE; storeText adds the root, and the data rows reuse them as
    // the expected end of a problem's "where", which is matched with endsWith.
    static inline const QString Client = QStringLiteral("SOFTWARE\\Brindlecor\\TallivexClient");
    static inline const QString Indy = QStringLiteral("SOFTWARE\\Brindlecor\\TallivexClient\\INDY");
    static inline const QString Tessaroline = QStringLiteral("Software\\Brindlecor\\Tessaroline");
    static inline const QString Zum = QStringLiteral("Software\\Brindlecor\\Tessaroline\\ZUM");

    // Lines of one section must stay adjacent: storeText writes a section header each time the
    // section changes from one line to the next, so splitting a section would write its header
    // twice.
    QList<Line> goodStore() const
    {
        return {
            {Client, "CommunicationsClass", "\"CommunicationsClass\"=\"TCPSERVER\""},
            {Client, "ConnectionTimeout", "\"ConnectionTimeout\"=dword:00000002"},
            {Client, "RemoteKioskModeEnabled", "\"RemoteKioskModeEnabled\"=dword:00000000"},
            {Client, "StandardBadgeScanningEnabled", "\"StandardBadgeScanningEnabled\"=dword:00000001"},
            {Client, "ServerDownMessage", "\"ServerDownMessage\"=\"The server is unavailable.\""},
            {Indy, "EnabledServerIDs", "\"EnabledServerIDs\"=\"MAIN,BACKUP\""},
            {Indy, "MAIN", "\"MAIN\"=\"127.0.0.1\""},
            {Indy, "BACKUP", "\"BACKUP\"=\"::1\""},
            {Indy, "Port", "\"Port\"=dword:00007530"},
            {Indy, "CompressionClass", "\"CompressionClass\"=\"VCLZIP\""},
            {Indy, "EncryptionClass", "\"EncryptionClass\"=\"RIJNDAEL256\""},
            {Indy, "Key", "\"Key\"=\"" + QString::fromLatin1(m_protectedKey) + "\""},
            {Tessaroline, "ApplicationMode", "\"ApplicationMode\"=dword:00000004"},
            {Zum, "factory", "\"factory\"=\"Tallivex.BadgeRules\""},
        };
    }

    // The good store with the value `name` of `section` replaced by `text`
    // (removed when text is empty, added when the store lacks it); `extra`
    // lines go to the end of the file as they are.
    QByteArray storeText(const QString &section, const QString &name, const QString &text,
                         const QString &extra) const
    {
        QList<Line> lines = goodStore();
        bool replaced = false;
        // Every matching line is replaced, not just the first; since all good lines have a
        // non-empty name, a call with an empty name never matches anything.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].section == section && lines[i].name == name) {
                lines[i].text = text;
                replaced = true;
            }
        }
        // An unmatched name is appended at the end, under a fresh header if its section differs
        // from the last line's; an empty name appends nothing, so storeText with empty section and
        // name yields the good store plus extra.
        if (!replaced && !name.isEmpty())
            lines.append({section, name, text});
        // The first line of a .reg export; all lines end with CRLF.
        QString out = QStringLiteral("Windows Registry Editor Version 5.00\r\n");
        QString current;
        for (const Line &line : lines) {
            if (line.section != current) {
                // Example: removing CommunicationsClass still writes the Client header, because
                // the other Client lines follow it.
                out += QStringLiteral("\r\n[HKEY_LOCAL_MACHINE\\%1]\r\n").arg(line.section);
                current = line.section;
            }
            // Empty text is skipped here, after its section header may already have been written.
            if (!line.text.isEmpty())
                out += line.text + QStringLiteral("\r\n");
        }
        // extra goes straight after the last value line, so its first line's number is the good
        // store's newline count plus one, as namesEachProblemOnce relies on.
        return (out + extra).toUtf8();
    }

    void write(const QString &fileName, const QByteArray &content)
    {
        QFile file(m_dir.filePath(fileName));
        // No file at all stands for an absent hive, which is how rows with no user store are
        // written.
        if (content.isEmpty()) {
            file.remove();
            return;
        }
        // A failed open is recorded as a test failure and the helper returns without writing.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    Run run(const QStringList &arguments) { return RunCtl(m_dir.path(), arguments); }

    // Output that is not JSON, or has no "problems" key, yields an empty array; tests expecting no
    // problems therefore also check the exit status and stderr.
    QJsonArray problemsOf(const Run &result)
    {
        const QJsonDocument document = QJsonDocument::fromJson(result.out);
        return document.object().value("problems").toArray();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Codecs are registered before EncryptStoredKey, so the key can be put in the protected
        // form the check accepts in the good store's Key line.
        RegisterAllCodecs();
        m_protectedKey = EncryptStoredKey(QStringLiteral("Shared transport key"), StoredKeyPassphrase);
    }

    void goodStoreHasNoProblem()
    {
        // Empty arguments leave goodStore untouched, and the empty user content deletes user.reg,
        // so the check sees only the good machine store.
        write("machine.reg", storeText(QString(), QString(), QString(), QString()));
        write("user.reg", QByteArray());
        const Run json = run({"config", "check", "--json"});
        QCOMPARE(json.exitCode, 0);
        QVERIFY2(json.err.isEmpty(), json.err.constData());
        QVERIFY2(problemsOf(json).isEmpty(), json.out.constData());

        const Run text = run({"config", "check"});
        QCOMPARE(text.exitCode, 0);
        QVERIFY2(text.out.contains("No problems"), text.out.constData());
    }

    // One row per broken thing; "where" is matched with endsWith and "found" and "set" with
    // contains, so those columns hold fragments, not the whole field.
    void namesEachProblemOnce_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text"); // empty: the value is removed
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<QString>("severity");
        QTest::addColumn<QString>("where"); // the end of the key or file named
        QTest::addColumn<QString>("problemName");
        QTest::addColumn<QString>("found");
        QTest::addColumn<QString>("set");

        // A null string: as text it removes the value, as extra it appends nothing.
        const QString none;
        const QByteArray noUser;
        QTest::newRow("communications class missing") << Client << "CommunicationsClass" << none << none
                                                      << noUser << "error" << Client << "CommunicationsClass"
                                                      << "nothing"
                                                      << "\"CommunicationsClass\"=\"TCPSERVER\"";
        QTest::newRow("communications class unknown") << Client << "CommunicationsClass"
                                                      << "\"CommunicationsClass\"=\"SOAP\"" << none << noUser
                                                      << "error" << Client << "CommunicationsClass"
                                                      << "\"CommunicationsClass\"=\"SOAP\""
                                                      << "\"CommunicationsClass\"=\"TCPSERVER\"";
        QTest::newRow("no server enabled")
            << Indy << "EnabledServerIDs" << none << none << noUser << "error" << Indy << "EnabledServerIDs"
            << "nothing"
            << "\"EnabledServerIDs\"=\"MAIN\"";
        QTest::newRow("server list of blanks")
            << Indy << "EnabledServerIDs"
            << "\"EnabledServerIDs\"=\"  \"" << none << noUser << "error" << Indy << "EnabledServerIDs"
            << "\"EnabledServerIDs\"=\"  \""
            << "\"EnabledServerIDs\"=\"MAIN\"";
        QTest::newRow("empty server ID in the list") << Indy << "EnabledServerIDs"
                                                     << "\"EnabledServerIDs\"=\"MAIN,,BACKUP\"" << none
                                                     << noUser << "warning" << Indy << "EnabledServerIDs"
                                                     << "\"EnabledServerIDs\"=\"MAIN,,BACKUP\""
                                                     << "\"EnabledServerIDs\"=\"MAIN,BACKUP\"";
        // BACKUP stays in EnabledServerIDs but loses its address; MAIN still has one, so this is
        // only a warning and the exit status is 0.
        QTest::newRow("one server without address")
            << Indy << "BACKUP" << none << none << noUser << "warning" << Indy << "BACKUP"
            << "nothing"
            << "\"BACKUP\"=\"HOST\"";
        // The only enabled ID, SPARE, has no value under INDY, so no server can be reached: an
        // error named at SPARE rather than at the list.
        QTest::newRow("no server has an address")
            << Indy << "EnabledServerIDs"
            << "\"EnabledServerIDs\"=\"SPARE\"" << none << noUser << "error" << Indy << "SPARE"
            << "nothing"
            << "\"SPARE\"=\"HOST\"";
        // 0x7f000001 is 2130706433 in decimal, which is the string the check proposes to store
        // instead.
        QTest::newRow("address of the wrong type")
            << Indy << "MAIN"
            << "\"MAIN\"=dword:7f000001" << none << noUser << "error" << Indy << "MAIN"
            << "\"MAIN\"=dword:7f000001"
            << "\"MAIN\"=\"2130706433\"";
        QTest::newRow("port stored as text")
            << Indy << "Port"
            << "\"Port\"=\"30000\"" << none << noUser << "error" << Indy << "Port"
            << "\"Port\"=\"30000\""
            << "\"Port\"=dword:00007530";
        // 0x11170 is 70000, above the largest port 65535; 0x7530 is the good value 30000.
        QTest::newRow("port out of range")
            << Indy << "Port"
            << "\"Port\"=dword:00011170" << none << noUser << "error" << Indy << "Port"
            << "\"Port\"=dword:00011170"
            << "\"Port\"=dword:00007530";
        // For the class settings, "set" lists the accepted names instead of a full line to write.
        QTest::newRow("compression missing")
            << Indy << "CompressionClass" << none << none << noUser << "error" << Indy << "CompressionClass"
            << "nothing"
            << "NONE, VCLZIP";
        QTest::newRow("compression unknown")
            << Indy << "CompressionClass"
            << "\"CompressionClass\"=\"ZIP\"" << none << noUser << "error" << Indy << "CompressionClass"
            << "\"CompressionClass\"=\"ZIP\""
            << "NONE, VCLZIP";
        QTest::newRow("encryption unknown")
            << Indy << "EncryptionClass"
            << "\"EncryptionClass\"=\"AES\"" << none << noUser << "error" << Indy << "EncryptionClass"
            << "\"EncryptionClass\"=\"AES\""
            << "RIJNDAEL256";
        QTest::newRow("encryption of the wrong type")
            << Indy << "EncryptionClass"
            << "\"EncryptionClass\"=dword:00000001" << none << noUser << "error" << Indy << "EncryptionClass"
            << "\"EncryptionClass\"=dword:00000001"
            << "RIJNDAEL256";
        // "found" shows only that a value is set and its type, never the value;
        // namesEachProblemOnce also checks that "password" appears nowhere in the JSON output.
        QTest::newRow("key stored in plain text")
            << Indy << "Key"
            << "\"Key\"=\"password\"" << none << noUser << "error" << Indy << "Key"
            << "(set, REG_SZ)"
            << "tallivexctl store-key --write";
        QTest::newRow("key of the wrong type")
            << Indy << "Key"
            << "\"Key\"=hex:01,02" << none << noUser << "error" << Indy << "Key"
            << "(set, REG_BINARY)"
            << "tallivexctl store-key --write";
        QTest::newRow("number stored as text")
            << Client << "ConnectionTimeout"
            << "\"ConnectionTimeout\"=\"5\"" << none << noUser << "error" << Client << "ConnectionTimeout"
            << "\"ConnectionTimeout\"=\"5\""
            << "\"ConnectionTimeout\"=dword:00000005";
        QTest::newRow("connect time-out of zero") << Client << "ConnectionTimeout"
                                                  << "\"ConnectionTimeout\"=dword:00000000" << none << noUser
                                                  << "warning" << Client << "ConnectionTimeout"
                                                  << "\"ConnectionTimeout\"=dword:00000000"
                                                  << "\"ConnectionTimeout\"=dword:00000002";
        QTest::newRow("switch stored as text") << Client << "RemoteKioskModeEnabled"
                                               << "\"RemoteKioskModeEnabled\"=\"no\"" << none << noUser
                                               << "error" << Client << "RemoteKioskModeEnabled"
                                               << "\"RemoteKioskModeEnabled\"=\"no\""
                                               << "\"RemoteKioskModeEnabled\"=dword:00000000";
        QTest::newRow("message stored as number") << Client << "ServerDownMessage"
                                                  << "\"ServerDownMessage\"=dword:00000001" << none << noUser
                                                  << "error" << Client << "ServerDownMessage"
                                                  << "\"ServerDownMessage\"=dword:00000001"
                                                  << "\"ServerDownMessage\"=\"1\"";
        // Machine store turns RemoteKioskModeEnabled on and user.reg gives a string where a dword
        // is expected; the problem is placed at the HKEY_CURRENT_USER key, not the machine one.
        QTest::newRow("user value of the wrong type in kiosk mode")
            << Client << "RemoteKioskModeEnabled"
            << "\"RemoteKioskModeEnabled\"=dword:00000001" << none
            << QByteArray("Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_CURRENT_USER\\SOFTWARE\\Brindlecor\\TallivexClient]\r\n"
                          "\"StandardBadgeScanningEnabled\"=\"yes\"\r\n")
            << "error"
            << "HKEY_CURRENT_USER\\" + Client << "StandardBadgeScanningEnabled"
            << "\"StandardBadgeScanningEnabled\"=\"yes\""
            << "\"StandardBadgeScanningEnabled\"=dword:00000000";
        // 9 is outside the accepted modes and is only a warning; the good store's 4 is what to
        // set.
        QTest::newRow("application mode out of range")
            << Tessaroline << "ApplicationMode"
            << "\"ApplicationMode\"=dword:00000009" << none << noUser << "warning" << Tessaroline
            << "ApplicationMode"
            << "\"ApplicationMode\"=dword:00000009"
            << "\"ApplicationMode\"=dword:00000004";
        // Rows with null section and name leave the good store unchanged and only append extra;
        // "line after the store" is replaced in namesEachProblemOnce by the real line number.
        QTest::newRow("line that does not parse")
            << QString() << QString() << none << "EnabledServerIDs=MAIN\r\n"
            << noUser << "warning"
            << "machine.reg"
            << "line after the store"
            << "EnabledServerIDs=MAIN"
            << "comment";
        // A HKEY_CURRENT_USER section inside machine.reg is reported as a warning on that line.
        QTest::newRow("section of the other root")
            << QString() << QString() << none << "[HKEY_CURRENT_USER\\Software\\X]\r\n"
            << noUser << "warning"
            << "machine.reg"
            << "line after the store"
            << "[HKEY_CURRENT_USER\\Software\\X]"
            << "[key] section";
    }

    void namesEachProblemOnce()
    {
        QFETCH(QString, section);
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, extra);
        QFETCH(QByteArray, user);
        QFETCH(QString, severity);
        QFETCH(QString, where);
        QFETCH(QString, problemName);
        QFETCH(QString, found);
        QFETCH(QString, set);
        // Example: if the good store holds n newline characters, the appended extra line is line n
        // + 1 of machine.reg.
        if (problemName == "line after the store")
            problemName = QStringLiteral("line %1").arg(storeText({}, {}, {}, {}).count('\n') + 1);
        write("machine.reg", storeText(section, name, text, extra));
        write("user.reg", user);

        const Run json = run({"config", "check", "--json"});
        // An error must give exit status 1, a warning alone 0.
        QCOMPARE(json.exitCode, severity == "error" ? 1 : 0);
        const QJsonArray problems = problemsOf(json);
        // Exactly one problem: the broken value must not be reported twice or draw further
        // problems from the settings that depend on it.
        QVERIFY2(problems.size() == 1, json.out.constData());
        const QJsonObject problem = problems.first().toObject();
        QCOMPARE(problem.value("severity").toString(), severity);
        QVERIFY2(problem.value("where").toString().endsWith(where),
                 qPrintable(problem.value("where").toString()));
        QCOMPARE(problem.value("name").toString(), problemName);
        QVERIFY2(problem.value("found").toString().contains(found),
                 qPrintable(problem.value("found").toString()));
        QVERIFY2(problem.value("set").toString().contains(set), qPrintable(problem.value("set").toString()));
        // Only that some explanation is present is asserted; its wording is left free.
        QVERIFY(!problem.value("problem").toString().isEmpty());
        // The transport key is a secret, also when it is wrong.
        QVERIFY(!json.out.contains("password"));

        // The text form names the same problem, with where to set what.
        const Run plain = run({"config", "check"});
        // The text form must exit the same way and show the same name with a "set:" line, spacing
        // included.
        QCOMPARE(plain.exitCode, json.exitCode);
        QVERIFY2(plain.out.contains(problemName.toUtf8()), plain.out.constData());
        QVERIFY2(plain.out.contains(("  set:     ")), plain.out.constData());
    }

    // The badge-check component the store names checks one badge, as at a
    // tap: ours with its rules, or a site's library.
    void badgeCheckComponent_data()
    {
        // Each row names the component in the Zum factory value and optional extra keys appended
        // after the good store.
        QTest::addColumn<QString>("factory");
        QTest::addColumn<QString>("extra");
        QTest::addColumn<QString>("problem"); // empty: none

        // COM_LIBRARY_FIXTURE is spliced into the literal at compile time; the Library value ties
        // each fixture class entry to it.
        const QString library = QStringLiteral("\"Library\"=\"" COM_LIBRARY_FIXTURE "\"\r\n");
        // A subkey of Zum, appended after the good store's last line, which is already in Zum.
        const QString rules =
            QStringLiteral("[HKEY_LOCAL_MACHINE\\Software\\Brindlecor\\Tessaroline\\ZUM\\BadgeRules]\r\n");
        QTest::newRow("ours, without rules") << "Tallivex.BadgeRules"
                                             << ""
                                             << "";
        // Lower-case spelling of the factory is expected to pass, so the name is matched without
        // regard to case.
        QTest::newRow("ours, with rules") << "tallivex.badgerules" << rules + "\"BitCounts\"=\"26,37\"\r\n"
                                          << "";
        // "x" cannot be read as a bit count, so the reported problem must mention BitCounts.
        QTest::newRow("ours, a rule that cannot be read")
            << "Tallivex.BadgeRules" << rules + "\"BitCounts\"=\"26,x\"\r\n"
            << "BitCounts";
        QTest::newRow("no such component") << "Nobody.Home"
                                           << ""
                                           << "Invalid class string";
        QTest::newRow("a site's library that refuses")
            << "Fixture.Failing"
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Fixture.Failing]\r\n" + library << "Access is denied";
        QTest::newRow("a site's object that checks no badge")
            << "Fixture.Greeter"
            << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Fixture.Greeter]\r\n" + library
            << "Interface not supported";
    }

    void badgeCheckComponent()
    {
        QFETCH(QString, factory);
        QFETCH(QString, extra);
        QFETCH(QString, problem);
        // Only the Zum factory line is replaced; extra adds the rule or class keys after it.
        write("machine.reg", storeText(Zum, "factory", "\"factory\"=\"" + factory + "\"", extra));
        write("user.reg", QByteArray());
        const Run json = run({"config", "check", "--json"});
        const QJsonArray problems = problemsOf(json);
        if (problem.isEmpty()) {
            QCOMPARE(json.exitCode, 0);
            QVERIFY2(problems.isEmpty(), json.out.constData());
            return;
        }
        // Any component failure is an error reported against the factory value of the Zum key,
        // with the component's own error text in "problem".
        QCOMPARE(json.exitCode, 1);
        QVERIFY2(problems.size() == 1, json.out.constData());
        const QJsonObject named = problems.first().toObject();
        QVERIFY(named.value("where").toString().endsWith(Zum));
        QCOMPARE(named.value("name").toString(), QStringLiteral("factory"));
        QVERIFY2(named.value("problem").toString().contains(problem),
                 qPrintable(named.value("problem").toString()));
    }

    // A hive the store cannot use at all is one problem, not one per setting.
    void unusableHiveIsOneProblem()
    {
        write("machine.reg", QByteArray());
        write("user.reg", QByteArray());
        // A directory under machine.reg's name exists but cannot be read as a hive file.
        QVERIFY(QDir(m_dir.path()).mkdir("machine.reg"));
        const Run json = run({"config", "check", "--json"});
        // Removed before the assertions, so a failing comparison cannot leave the directory behind
        // for later tests, where write would fail to remove or open it.
        QVERIFY(QDir(m_dir.filePath("machine.reg")).removeRecursively());
        QCOMPARE(json.exitCode, 1);
        const QJsonArray problems = problemsOf(json);
        QVERIFY2(problems.size() == 1, json.out.constData());
        const QJsonObject problem = problems.first().toObject();
        QCOMPARE(problem.value("severity").toString(), QStringLiteral("error"));
        // Compared exactly: the whole file path is named, not a key below it.
        QCOMPARE(problem.value("where").toString(), m_dir.filePath("machine.reg"));
    }

    void missingStoreNamesWhatToWrite()
    {
        // With neither hive present, exactly two errors are expected, named CommunicationsClass
        // and EnabledServerIDs.
        write("machine.reg", QByteArray());
        write("user.reg", QByteArray());
        const Run json = run({"config", "check", "--json"});
        QCOMPARE(json.exitCode, 1);
        QStringList named;
        for (const QJsonValue &problem : problemsOf(json))
            named.append(problem.toObject().value("name").toString());
        // Sorted because the order of the reported problems is not part of what is asserted.
        named.sort();
        QCOMPARE(named, (QStringList{"CommunicationsClass", "EnabledServerIDs"}));
    }
};

// A QObject with Q_OBJECT defined in a .cpp file needs its generated moc file included below.
QTEST_GUILESS_MAIN(TestConfigCheck)

#include "TestConfigCheck.moc"
