/*
 * Checks how outside components are created and configured. Creation failures must reach callers
 * as EOleException with a fixed wrapped message, the logging component is built from an XML
 * configuration file and released when that file cannot be used, and text files are read back as
 * lines. Each test registers factories by ProgID, and cleanup removes the test, logging and status
 * display registrations after every run so no factory reaches the next test. Files go into one
 * temporary folder shared by all tests. The logging tests record created instances through weak
 * references, which tells a component never created apart from one created and then dropped.
 */
#include "AnsiCodePage.h"
#include "ILoggingConfiguration.h"
#include "LoggingComponents.h"
#include "PlatformComponents.h"
#include "unitKSOLogging.h"
#include "unitTVozUzXMLDocument.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

namespace {

using Factory = std::function<ComObjectPtr()>;

// An object that offers no interface the callers ask for.
class TBareObject final : public IComObject
{};

// The ProgID under which the creation tests register their factories; cleanup unregisters it after
// each run.
const QString TestProgID = QStringLiteral("Test.Component");

// Builds the full message expected from a failed creation: the ProgID in a fixed frame, then the
// inner error text after "Message:", with CRLF between the three parts. For the unregistered row
// the ProgID appears twice, once in the frame and once inside the inner text.
QString WrappedText(const QString &progId, const QString &text)
{
    return QStringLiteral("Invalid class string (%1).\r\nError creating object.\r\nMessage: %2")
        .arg(progId, text);
}

} // namespace

// Lets a std::function factory travel through a QTest data column, which stores its values as
// QVariant.
Q_DECLARE_METATYPE(Factory)

class TestLoggingComponents : public QObject
{
    Q_OBJECT

private:
    // One temporary folder for the whole test object, so files from earlier tests stay in it;
    // reused names are overwritten.
    QTemporaryDir m_dir;

    QString WriteFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        // On failure the empty path is returned and passed on unchanged to the code under test.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        file.write(bytes);
        return path;
    }

    // Registers the real logging component and hands out weak references to
    // every instance, so that a test can see whether one was dropped.
    std::shared_ptr<std::vector<std::weak_ptr<TKSOLogging>>> TrackLoggingComponents()
    {
        // The factory lambda holds its own copy of the shared vector, so the caller's copy stays
        // valid after cleanup unregisters the class. Weak pointers record each creation without
        // keeping it alive, so expired() later shows whether the code under test still owns the
        // component.
        auto created = std::make_shared<std::vector<std::weak_ptr<TKSOLogging>>>();
        RegisterComClass(LoggingComponentProgID, [created] {
            auto logging = std::make_shared<TKSOLogging>();
            created->push_back(logging);
            return logging;
        });
        return created;
    }

private Q_SLOTS:
    // Qt calls this after each test function and after each data row, so a registration made by
    // one row never reaches the next.
    void cleanup()
    {
        UnregisterComClass(TestProgID);
        UnregisterComClass(LoggingComponentProgID);
        UnregisterComClass(StatusDisplayProgID);
    }

    void creationErrorsAreTranslated_data()
    {
        QTest::addColumn<Factory>("factory");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("helpContext");
        // With no factory registered, the expected inner text itself names the ProgID.
        QTest::newRow("unregistered")
            << Factory() << 0x800401F3u
            << WrappedText(TestProgID, "Invalid class string, ProgID: \"Test.Component\"") << 0;
        // A factory's EOleException keeps its code and help context; its message only gains the
        // ProgID suffix before the frame is added.
        QTest::newRow("OLE error keeps code and help context") << Factory([]() -> ComObjectPtr {
            throw EOleException(QStringLiteral("Access is denied"), int32_t(0x80070005u),
                                QStringLiteral("src"), QString(), 42);
        }) << 0x80070005u << WrappedText(TestProgID, "Access is denied, ProgID: \"Test.Component\"")
                                                               << 42;
        // Any other exception is reported with the code the row names as no interface, and its
        // text stays as it is, without the ProgID suffix.
        QTest::newRow("other error is no interface")
            << Factory([]() -> ComObjectPtr { throw Exception(QStringLiteral("disk on fire")); })
            << 0x80004002u << WrappedText(TestProgID, "disk on fire") << 0;
        // A created object lacking ILogging is reported with the same code, using a fixed text
        // because there is no error message.
        QTest::newRow("object without the interface")
            << Factory([] { return std::make_shared<TBareObject>(); }) << 0x80004002u
            << WrappedText(TestProgID, "Interface not supported") << 0;
    }

    void creationErrorsAreTranslated()
    {
        QFETCH(Factory, factory);
        QFETCH(uint, code);
        QFETCH(QString, message);
        QFETCH(int, helpContext);
        // An empty Factory leaves TestProgID unregistered; that is how the first row reaches the
        // unknown-ProgID path.
        if (factory)
            RegisterComClass(TestProgID, factory);
        try {
            CreateOutsideComponent<ILogging>(TestProgID);
            // Reached only if creation returns instead of throwing.
            QFAIL("no error");
        } catch (const EOleException &e) {
            QCOMPARE(uint32_t(e.ErrorCode()), code);
            QCOMPARE(e.Message(), message);
            QCOMPARE(e.HelpContext(), helpContext);
            QVERIFY(e.Message().startsWith(QStringLiteral("Invalid class string (") + TestProgID));
        }
    }

    // Unlike the creation rows, this factory's own code is not replaced, no frame is added, and
    // the source given to the exception survives.
    void ownCodePassesUnchanged()
    {
        RegisterComClass(TestProgID, []() -> ComObjectPtr {
            throw EOleException(QStringLiteral("Component disabled by policy"), int32_t(0x800423ABu),
                                QStringLiteral("KSO"), QString(), 7);
        });
        try {
            CreateOutsideComponent<ILogging>(TestProgID);
            QFAIL("no error");
        } catch (const EOleException &e) {
            QCOMPARE(uint32_t(e.ErrorCode()), 0x800423ABu);
            // Wrapped once with the ProgID by the creation, not translated.
            QCOMPARE(e.Message(), QStringLiteral("Component disabled by policy, ProgID: \"Test.Component\""));
            QCOMPARE(e.Source(), QStringLiteral("KSO"));
            QCOMPARE(e.HelpContext(), 7);
        }
    }

    void missingComponentsNameTheirProgIds_data()
    {
        QTest::addColumn<bool>("statusDisplay");
        QTest::newRow("status display") << true;
        QTest::newRow("logging component") << false;
    }

    void missingComponentsNameTheirProgIds()
    {
        QFETCH(bool, statusDisplay);
        // Each helper asks for its own fixed ProgID. With nothing registered, that ProgID must
        // appear both in the frame and in the inner text.
        const QString progId = statusDisplay ? QStringLiteral("VUDEVOvozov.KSOStatus")
                                             : QStringLiteral("DARAREzovude.clsKSOLogging");
        try {
            if (statusDisplay)
                CreateStatusDisplay();
            else
                CreateLoggingComponent();
            QFAIL("no error");
        } catch (const EOleException &e) {
            QCOMPARE(e.Message(),
                     WrappedText(progId, QStringLiteral("Invalid class string, ProgID: \"%1\"").arg(progId)));
        }
    }

    void platformRegistersTheLoggingComponent()
    {
        // Registration by the platform alone must let the helper return an object that also
        // supports the configuration interface.
        RegisterPlatformComponents();
        const std::shared_ptr<ILogging> logging = CreateLoggingComponent();
        QVERIFY(logging);
        QVERIFY(ComSupports<ILoggingConfiguration>(logging));
    }

    void noConfigurationFileNoComponent()
    {
        auto created = TrackLoggingComponents();
        // A missing file, an empty path and a folder all give no component. The empty record shows
        // the file is checked before any component is created.
        QVERIFY(!CreateConfiguredLogging(m_dir.filePath(QStringLiteral("tallivex-admin.xml"))));
        QVERIFY(!CreateConfiguredLogging(QString()));
        QVERIFY(!CreateConfiguredLogging(m_dir.path()));
        QVERIFY(created->empty());
    }

    void unusableConfigurationDropsTheComponent_data()
    {
        // Each row is a file that exists but cannot configure logging: not XML, carrying a
        // document type declaration, failing the schema, or naming a file sink in a folder that
        // does not exist.
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("not well-formed") << QByteArray("<logging><stderr></logging>");
        QTest::newRow("plain text") << QByteArray("level=info\r\n");
        QTest::newRow("document type declaration")
            << QByteArray("<!DOCTYPE logging [<!ENTITY e \"x\">]><logging/>");
        QTest::newRow("invalid schema") << QByteArray("<logging><syslog/></logging>");
        QTest::newRow("file sink cannot open")
            << QByteArray("<logging><file path=\"/nonexistent-folder/a.log\"/></logging>");
    }

    void unusableConfigurationDropsTheComponent()
    {
        QFETCH(QByteArray, content);
        auto created = TrackLoggingComponents();
        const QString path = WriteFile(QStringLiteral("bad.xml"), content);
        QVERIFY(!CreateConfiguredLogging(path));
        // The component was created, then dropped.
        QCOMPARE(created->size(), std::size_t(1));
        // expired() is true only once no shared owner remains, so the failed call kept no
        // reference to the component it made.
        QVERIFY(created->front().expired());
    }

    void unregisteredComponentGivesNoLogging()
    {
        // Nothing registers the logging ProgID here, so even a well-formed file gives an empty
        // result rather than an exception.
        const QString path = WriteFile(QStringLiteral("ok.xml"), "<logging/>");
        QVERIFY(!CreateConfiguredLogging(path));
    }

    void failingXmlParserGivesNoLogging()
    {
        auto created = TrackLoggingComponents();
        const QString path = WriteFile(QStringLiteral("ok.xml"), "<logging/>");
        // The parser's creation is made to fail, then reset before any check, because a failing
        // QVERIFY returns early and would leave later tests with a broken parser.
        TVozUzXMLDocument::SetCreationFailureForTesting(QStringLiteral("Class not registered"));
        const std::shared_ptr<ILogging> logging = CreateConfiguredLogging(path);
        TVozUzXMLDocument::SetCreationFailureForTesting(QString());
        QVERIFY(!logging);
        // The component was created before the parser failed, and it was released afterwards.
        QVERIFY(created->front().expired());
    }

    void validConfigurationLogsToItsSinks_data()
    {
        // Each row writes the same document behind a byte-order mark and in the encoding that mark
        // names; the first row has no mark and uses the ANSI code page.
        QTest::addColumn<QByteArray>("bom");
        QTest::addColumn<QString>("encoding");
        QTest::newRow("no byte-order mark, ANSI") << QByteArray() << "ANSI";
        QTest::newRow("UTF-8 byte-order mark") << QByteArray("\xEF\xBB\xBF") << "UTF-8";
        QTest::newRow("UTF-16 LE byte-order mark") << QByteArray("\xFF\xFE") << "UTF-16LE";
        QTest::newRow("UTF-16 BE byte-order mark") << QByteArray("\xFE\xFF") << "UTF-16BE";
    }

    void validConfigurationLogsToItsSinks()
    {
        QFETCH(QByteArray, bom);
        QFETCH(QString, encoding);
        RegisterPlatformComponents();
        // A folder name beyond ASCII shows the file was decoded as its mark says.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("logs \u00e9")));
        const QString logPath = m_dir.filePath(QStringLiteral("logs \u00e9/admin.log"));
        // All rows share this path, so the previous row's log is removed and the tail checked
        // below comes from this row.
        QFile::remove(logPath);
        // The document mixes LF, CRLF and bare CR line ends.
        const QString xml =
            QStringLiteral("<?xml version=\"1.0\"?>\n<logging>\r\n  <file path=\"%1\" level=\"debug\"/>\r"
                           "</logging>\n")
                .arg(logPath);
        QByteArray encoded;
        if (encoding == QLatin1String("ANSI")) {
            encoded = AnsiCodePage::FromUnicode(xml);
        } else {
            QStringEncoder encoder(encoding.toLatin1().constData());
            QVERIFY(encoder.isValid());
            encoded = encoder(xml);
        }
        // The mark is prepended here because the encoder is not asked to write one.
        const QString path = WriteFile(QStringLiteral("tallivex-admin.xml"), bom + encoded);

        const std::shared_ptr<ILogging> logging = CreateConfiguredLogging(path);
        QVERIFY(logging);
        logging->LogMessage(QStringLiteral("formMain"), QStringLiteral("CardRead"),
                            QStringLiteral("Badge 12345"));
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        // Only the tail is checked: a tab-separated line with level DEBUG and a dash, then the
        // three LogMessage arguments in order, ending in LF.
        QVERIFY(log.readAll().endsWith("\tDEBUG\t-\tformMain\tCardRead\tBadge 12345\n"));
    }

    void textFilesAreReadAsLinesJoinedWithCrLf_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // Each line comes back followed by CRLF, whatever end it had, and a last line without an
        // end gains one; an empty file gives an empty string.
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("mixed line ends") << QByteArray("a\nb\r\nc\rd") << "a\r\nb\r\nc\r\nd\r\n";
        QTest::newRow("empty lines kept") << QByteArray("a\n\n\r\n") << "a\r\n\r\n\r\n";
        QTest::newRow("ANSI code page") << QByteArray("\x80 \xE9 \x81") << "\u20AC \u00E9 \u0081\r\n";
        QTest::newRow("UTF-8 mark") << QByteArray("\xEF\xBB\xBF\xE2\x82\xAC") << "\u20AC\r\n";
        // Without a mark the bytes are read in the ANSI code page, so two UTF-8 bytes come back as
        // two characters, not one.
        QTest::newRow("UTF-8 without mark is ANSI") << QByteArray("\xC3\xA9") << "\u00C3\u00A9\r\n";
        // The explicit length 6 keeps the final zero byte of the UTF-16 LE newline; without it the
        // literal would end at that embedded zero.
        QTest::newRow("UTF-16 LE mark") << QByteArray("\xFF\xFE\xAC\x20\n\0", 6) << "\u20AC\r\n";
    }

    void textFilesAreReadAsLinesJoinedWithCrLf()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(LoadTextFileLines(WriteFile(QStringLiteral("text.txt"), bytes)), expected);
    }
};

QTEST_GUILESS_MAIN(TestLoggingComponents)
#include "TestLoggingComponents.moc"
