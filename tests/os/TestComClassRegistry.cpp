/*
 * Exercises creating objects by ProgID, both from classes registered in-process with a factory
 * function and from libraries that a site names in a machine hive file written to a temporary
 * configuration folder. Before each test, init registers Test.Greeter, and after each test,
 * cleanup removes it along with any Test.Failing registration. Lookups ignore case. A site library
 * wins over an in-process class of the same name, and an empty library value falls back to the
 * in-process class. Every failure surfaces as an EOleException whose message ends with the ProgID,
 * except non-OLE exceptions from a factory, which pass through.
 */
#include "ComClassRegistry.h"
#include "ComLibraryFixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

namespace {

// A second interface on the test object, so ComAs and ComSupports can be checked across
// interfaces; IUnrelated is one the object does not implement.
class IGreeter
{
public:
    virtual ~IGreeter() = default;
    virtual QString Greet() const = 0;
};

class IUnrelated
{
public:
    virtual ~IUnrelated() = default;
};

class TGreeter final : public IComObject, public IGreeter
{
public:
    QString Greet() const override { return QStringLiteral("hello"); }
};

const QString GreeterProgID = QStringLiteral("Test.Greeter");

// A machine hive that names a library for each ProgID.
bool WriteMachineHive(const QString &folder, const QList<QPair<QString, QString>> &libraries)
{
    // Writes the text form of a registry export with CRLF line ends: one key per ProgID under
    // HKEY_LOCAL_MACHINE\SOFTWARE\Classes, each with a Library value written verbatim. Callers
    // therefore pass the value already quoted, or already typed as in dword:.
    QByteArray text = "Windows Registry Editor Version 5.00\r\n";
    for (const auto &[progId, library] : libraries) {
        text += "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\" + progId.toUtf8() + "]\r\n";
        text += "\"Library\"=" + library.toUtf8() + "\r\n";
    }
    QFile file(folder + QStringLiteral("/machine.reg"));
    // Gives false if the file cannot be opened or only part of it is written, and initTestCase
    // turns that into a failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

QString Quoted(const char *path)
{
    // Wraps a path in double quotes so the hive holds it as a string value rather than as a typed
    // value.
    return QLatin1Char('"') + QString::fromUtf8(path) + QLatin1Char('"');
}

} // namespace

class TestComClassRegistry : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_config;
    QByteArray m_savedConfigDir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // The previous TALLIVEX_CONFIG_DIR is kept so cleanupTestCase can put it back. Meanwhile
        // lookups see machine.reg in the temporary folder.
        m_savedConfigDir = qgetenv("TALLIVEX_CONFIG_DIR");
        qputenv("TALLIVEX_CONFIG_DIR", QFile::encodeName(m_config.path()));
        // One ProgID per outcome. Three names share the fixture library, whose factory tells them
        // apart. The others point to a build without the factory, to a file that does not exist,
        // to a dword instead of text, and to an empty string.
        QVERIFY(WriteMachineHive(
            m_config.path(), {{QStringLiteral("Fixture.Greeter"), Quoted(COM_LIBRARY_FIXTURE)},
                              {QStringLiteral("Fixture.Failing"), Quoted(COM_LIBRARY_FIXTURE)},
                              {QStringLiteral("Fixture.Null"), Quoted(COM_LIBRARY_FIXTURE)},
                              {QStringLiteral("Fixture.NoFactory"), Quoted(COM_LIBRARY_FIXTURE_NO_FACTORY)},
                              {QStringLiteral("Fixture.Missing"), Quoted(COM_LIBRARY_FIXTURE ".missing")},
                              {QStringLiteral("Fixture.NotText"), QStringLiteral("dword:00000001")},
                              {QStringLiteral("Fixture.Empty"), QStringLiteral("\"\"")}}));
    }

    // Puts back the saved value; an unset variable comes back as set but empty, since qgetenv
    // gives an empty array in both cases.
    void cleanupTestCase() { qputenv("TALLIVEX_CONFIG_DIR", m_savedConfigDir); }

    void init()
    {
        // Registered again before every test, because unregisteredProgIdIsInvalidClassString
        // removes it and cleanup removes it after each test.
        RegisterComClass(GreeterProgID, [] { return std::make_shared<TGreeter>(); });
    }
    void cleanup()
    {
        UnregisterComClass(GreeterProgID);
        UnregisterComClass(QStringLiteral("Test.Failing"));
    }

    void createsByProgIdWithoutRegardToCase_data()
    {
        QTest::addColumn<QString>("progId");
        QTest::newRow("as registered") << "Test.Greeter";
        QTest::newRow("lower case") << "test.greeter";
        QTest::newRow("upper case") << "TEST.GREETER";
    }

    void createsByProgIdWithoutRegardToCase()
    {
        QFETCH(QString, progId);
        const ComObjectPtr object = CreateComObjectByProgID(progId);
        QCOMPARE(ComAs<IGreeter>(object)->Greet(), QStringLiteral("hello"));
    }

    void eachCreationGivesANewObject()
    {
        // Each call runs the factory again, so two calls give two distinct shared pointers.
        QVERIFY(CreateComObjectByProgID(GreeterProgID) != CreateComObjectByProgID(GreeterProgID));
    }

    void asksForOtherInterfaces()
    {
        const ComObjectPtr object = CreateComObjectByProgID(GreeterProgID);
        QVERIFY(ComSupports<IGreeter>(object));
        QVERIFY(!ComSupports<IUnrelated>(object));
        // A null pointer supports nothing rather than throwing.
        QVERIFY(!ComSupports<IGreeter>(ComObjectPtr()));
        QVERIFY_THROWS_EXCEPTION(EIntfCastError, ComAs<IUnrelated>(object));
        // Back from one interface to another of the same object.
        const std::shared_ptr<IGreeter> greeter = ComAs<IGreeter>(object);
        // Casting the IGreeter pointer back to IComObject gives a pointer equal to the original,
        // so both views share one object.
        QCOMPARE(ComAs<IComObject>(greeter), object);
    }

    void unregisteredProgIdIsInvalidClassString_data()
    {
        QTest::addColumn<QString>("progId");
        QTest::newRow("unknown") << "Nobody.Here";
        QTest::newRow("empty") << "";
        // Test.Greeter was registered by init and is unregistered below, so this row shows that
        // removal makes the name unknown again.
        QTest::newRow("unregistered again") << "Test.Greeter";
    }

    void unregisteredProgIdIsInvalidClassString()
    {
        QFETCH(QString, progId);
        UnregisterComClass(GreeterProgID);
        try {
            CreateComObjectByProgID(progId);
            QFAIL("no error");
        } catch (const EOleException &e) {
            // The message quotes the ProgID exactly as given, including an empty one, giving
            // 'Invalid class string, ProgID: ""'.
            QCOMPARE(uint32_t(e.ErrorCode()), 0x800401F3u);
            QCOMPARE(e.Message(), QStringLiteral("Invalid class string, ProgID: \"%1\"").arg(progId));
        }
    }

    void factoryOleErrorIsWrappedWithProgId_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Server busy"
                               << "Server busy, ProgID: \"Test.Failing\"";
        // The factory's text gets the ProgID appended without being treated as a format string, so
        // both '%' and '%1' survive unchanged.
        QTest::newRow("placeholders kept") << "50% done, %1 left"
                                           << "50% done, %1 left, ProgID: \"Test.Failing\"";
    }

    void factoryOleErrorIsWrappedWithProgId()
    {
        QFETCH(QString, failure);
        QFETCH(QString, expected);
        RegisterComClass(QStringLiteral("Test.Failing"), [failure]() -> ComObjectPtr {
            // Only the message may change: the error code -4000 must come through exactly as the
            // factory gave it.
            throw EOleException(failure, -4000, QStringLiteral("src"), QString(), 77);
        });
        try {
            CreateComObjectByProgID(QStringLiteral("Test.Failing"));
            QFAIL("no error");
        } catch (const EOleException &e) {
            QCOMPARE(e.ErrorCode(), -4000);
            QCOMPARE(e.Message(), expected);
        }
    }

    void factoryOtherErrorPassesUnchanged()
    {
        RegisterComClass(QStringLiteral("Test.Failing"),
                         []() -> ComObjectPtr { throw Exception(QStringLiteral("out of handles")); });
        try {
            CreateComObjectByProgID(QStringLiteral("Test.Failing"));
            QFAIL("no error");
        } catch (const EOleException &) {
            // This clause is checked first, so a plain Exception that has been turned into an OLE
            // error fails the test instead of reaching the next clause.
            QFAIL("became an OLE error");
        } catch (const Exception &e) {
            QCOMPARE(e.Message(), QStringLiteral("out of handles"));
        }
    }

    void factoryWithoutObjectIsNoInterface()
    {
        // A factory that returns an empty pointer counts as a failure with E_NOINTERFACE_, not as
        // a success with a null object.
        RegisterComClass(QStringLiteral("Test.Failing"), [] { return ComObjectPtr(); });
        try {
            CreateComObjectByProgID(QStringLiteral("Test.Failing"));
            QFAIL("no error");
        } catch (const EOleException &e) {
            QCOMPARE(e.ErrorCode(), HResult::E_NOINTERFACE_);
            QVERIFY(e.Message().endsWith(QStringLiteral(", ProgID: \"Test.Failing\"")));
        }
    }

    void siteLibraryCreatesTheObject_data()
    {
        QTest::addColumn<QString>("progId");
        QTest::newRow("as configured") << "Fixture.Greeter";
        QTest::newRow("other case") << "FIXTURE.greeter";
    }

    void siteLibraryCreatesTheObject()
    {
        QFETCH(QString, progId);
        const ComObjectPtr object = CreateComObjectByProgID(progId);
        QCOMPARE(QString::fromUtf16(ComAs<IFixtureGreeter>(object)->Greeting()),
                 QStringLiteral("hello from the library"));
        // The library's object does not implement IGreeter, so the in-process TGreeter is plainly
        // not what was created.
        QVERIFY(!ComSupports<IGreeter>(object));
    }

    void siteLibraryTakesPrecedence()
    {
        // Both sources name Fixture.Greeter here, and an object supporting IFixtureGreeter shows
        // the hive entry was used. Unregistering before the check keeps the in-process entry from
        // reaching later tests if the check fails.
        RegisterComClass(QStringLiteral("Fixture.Greeter"), [] { return std::make_shared<TGreeter>(); });
        const ComObjectPtr object = CreateComObjectByProgID(QStringLiteral("Fixture.Greeter"));
        UnregisterComClass(QStringLiteral("Fixture.Greeter"));
        QVERIFY(ComSupports<IFixtureGreeter>(object));
    }

    void emptyLibraryValueFallsBackToTheRegisteredClass()
    {
        // An empty Library value counts as no site entry, so the in-process factory is used.
        RegisterComClass(QStringLiteral("Fixture.Empty"), [] { return std::make_shared<TGreeter>(); });
        const ComObjectPtr object = CreateComObjectByProgID(QStringLiteral("Fixture.Empty"));
        UnregisterComClass(QStringLiteral("Fixture.Empty"));
        QVERIFY(ComSupports<IGreeter>(object));
    }

    void siteLibraryFailures_data()
    {
        QTest::addColumn<QString>("progId");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("messageStart");
        // For errors from the library's own factory, its description is used with the final full
        // stop dropped before the ProgID is added: 'Access is denied.' becomes 'Access is denied,
        // ProgID: "Fixture.Failing"'.
        QTest::newRow("factory fails")
            << "Fixture.Failing" << 0x80070005u << "Access is denied, ProgID: \"Fixture.Failing\"";
        QTest::newRow("factory gives no object")
            << "Fixture.Null" << 0x80004002u << "No such interface supported, ProgID: \"Fixture.Null\"";
        // Load and read failures put a description in parentheses after fixed text, so only the
        // start is compared; every row must still end with the ProgID.
        QTest::newRow("library without the factory")
            << "Fixture.NoFactory" << 0x800401F9u << "Error in the DLL (";
        QTest::newRow("library missing") << "Fixture.Missing" << 0x800401F8u << "DLL for class not found (";
        QTest::newRow("value is not text")
            << "Fixture.NotText" << 0x80040150u << "Could not read key from registry (";
    }

    void siteLibraryFailures()
    {
        QFETCH(QString, progId);
        QFETCH(uint, code);
        QFETCH(QString, messageStart);
        try {
            CreateComObjectByProgID(progId);
            QFAIL("no error");
        } catch (const EOleException &e) {
            // Compared as unsigned because the expected codes have the top bit set, while
            // ErrorCode compares equal to the signed -4000 elsewhere.
            QCOMPARE(uint32_t(e.ErrorCode()), code);
            QVERIFY2(e.Message().startsWith(messageStart), qPrintable(e.Message()));
            QVERIFY(e.Message().endsWith(QStringLiteral(", ProgID: \"%1\"").arg(progId)));
        }
    }
};

QTEST_GUILESS_MAIN(TestComClassRegistry)
#include "TestComClassRegistry.moc"
