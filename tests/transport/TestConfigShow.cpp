/*
 * Runs `tallivexctl config show` through RunCtl against a machine.reg in a temporary directory and
 * checks the settings it lists. listsSettings writes or removes machine.reg per row, then looks up
 * one setting by accessor name in the JSON form and compares its value, its source (store or
 * default) and its note, while the stored key must never appear in either output form.
 * wrongTypeFails checks that a badly typed value gives exit 1 yet the rest is listed, and
 * badCommandLine that usage errors give exit 2.
 */
#include "CtlProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// `tallivexctl config show` run as a support engineer would run it.
class TestConfigShow : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    using Run = TCtlRun;

    Run run(const QStringList &arguments) { return RunCtl(m_dir.path(), arguments); }

    void writeMachine(const QByteArray &content)
    {
        QFile file(m_dir.filePath("machine.reg"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // An empty result when the sample is missing makes listsSettings remove machine.reg, so the
    // sample rows fail rather than being skipped.
    static QByteArray sample()
    {
        QFile file(QStringLiteral(TALLIVEX_TEST_DATA_DIR "/config/machine.reg"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Returns an empty object when no setting has this accessor, so the value comparison then
    // fails against an undefined value.
    static QJsonObject settingOf(const QJsonDocument &document, const QString &accessor)
    {
        for (const QJsonValue &setting : document.object().value("settings").toArray()) {
            if (setting.toObject().value("accessor").toString() == accessor)
                return setting.toObject();
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void listsSettings_data()
    {
        QTest::addColumn<QByteArray>("machine");
        QTest::addColumn<QString>("accessor");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("note");
        QTest::newRow("no hive") << QByteArray() << "GetServerPort" << QJsonValue(30000) << "default"
                                 << "key missing";
        QTest::newRow("sample port") << sample() << "GetServerPort" << QJsonValue(30000) << "store"
                                     << "";
        QTest::newRow("sample address")
            << sample() << "GetServerAddress(BACKUP)" << QJsonValue("::1") << "store"
            << "";
        QTest::newRow("value missing") << sample() << "IsMultiNotify" << QJsonValue(false) << "default"
                                       << "value missing";
        // The stored 5 is listed as 30 with source "store" and a note giving the stored value.
        QTest::newRow("clamped") << QByteArray("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient]\n"
                                               "\"ServcieStartupConnectionWaitTimeout\"=dword:00000005\n")
                                 << "GetStartupConnectionWaitTimeout" << QJsonValue(30) << "store"
                                 << "stored 5";
        QTest::newRow("reply timeout")
            << QByteArray("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient]\n"
                          "\"ReplyTimeout\"=dword:00000000\n")
            << "GetReplyTimeout" << QJsonValue(0) << "store"
            << "";
        // "(set, 6 bytes)" gives only the length of s3cr3t; the value itself must not appear in
        // either output form.
        QTest::newRow("secret hidden")
            << QByteArray("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient\\INDY]\n"
                          "\"Key\"=\"s3cr3t\"\n")
            << "GetStoredTransportKey" << QJsonValue("(set, 6 bytes)") << "store"
            << "";
    }

    void listsSettings()
    {
        QFETCH(QByteArray, machine);
        QFETCH(QString, accessor);
        QFETCH(QJsonValue, value);
        QFETCH(QString, source);
        QFETCH(QString, note);
        // Removed first so the "no hive" row runs with no file at all, falling back to defaults
        // with note "key missing".
        QFile::remove(m_dir.filePath("machine.reg"));
        if (!machine.isEmpty())
            writeMachine(machine);

        const Run json = run({"config", "show", "--json"});
        QCOMPARE(json.exitCode, 0);
        QVERIFY2(json.err.isEmpty(), json.err.constData());
        const QJsonDocument document = QJsonDocument::fromJson(json.out);
        const QJsonObject setting = settingOf(document, accessor);
        QCOMPARE(setting.value("value"), value);
        QCOMPARE(setting.value("source").toString(), source);
        QCOMPARE(setting.value("note").toString(), note);
        QVERIFY(!json.out.contains("s3cr3t"));

        const Run text = run({"config", "show"});
        QCOMPARE(text.exitCode, 0);
        QVERIFY(text.out.contains(accessor.toUtf8()));
        QVERIFY(!text.out.contains("s3cr3t"));
    }

    void wrongTypeFails()
    {
        writeMachine(
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient\\INDY]\n\"Port\"=\"30000\"\n");
        const Run result = run({"config", "show"});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains("Invalid data type for 'Port'"), result.err.constData());
        // The rest is still listed.
        QVERIFY(result.out.contains("GetServerDownMessage"));
    }

    void badCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no subcommand") << QStringList{"config"};
        QTest::newRow("unknown subcommand") << QStringList{"config", "set"};
        QTest::newRow("unknown option") << QStringList{"config", "show", "--yaml"};
    }

    void badCommandLine()
    {
        QFETCH(QStringList, arguments);
        const Run result = run(arguments);
        // Usage errors exit with 2, apart from the 1 of a bad store value, and always explain on
        // stderr.
        QCOMPARE(result.exitCode, 2);
        QVERIFY(!result.err.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestConfigShow)

#include "TestConfigShow.moc"
