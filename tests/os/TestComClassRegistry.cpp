#include "ComClassRegistry.h"

#include <QTest>
#include <stdexcept>

namespace {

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

} // namespace

class TestComClassRegistry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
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
        QVERIFY(CreateComObjectByProgID(GreeterProgID) != CreateComObjectByProgID(GreeterProgID));
    }

    void asksForOtherInterfaces()
    {
        const ComObjectPtr object = CreateComObjectByProgID(GreeterProgID);
        QVERIFY(ComSupports<IGreeter>(object));
        QVERIFY(!ComSupports<IUnrelated>(object));
        QVERIFY(!ComSupports<IGreeter>(ComObjectPtr()));
        QVERIFY_THROWS_EXCEPTION(EIntfCastError, ComAs<IUnrelated>(object));
        // Back from one interface to another of the same object.
        const std::shared_ptr<IGreeter> greeter = ComAs<IGreeter>(object);
        QCOMPARE(ComAs<IComObject>(greeter), object);
    }

    void unregisteredProgIdIsInvalidClassString_data()
    {
        QTest::addColumn<QString>("progId");
        QTest::newRow("unknown") << "Nobody.Here";
        QTest::newRow("empty") << "";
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
        QTest::newRow("placeholders kept") << "50% done, %1 left"
                                           << "50% done, %1 left, ProgID: \"Test.Failing\"";
    }

    void factoryOleErrorIsWrappedWithProgId()
    {
        QFETCH(QString, failure);
        QFETCH(QString, expected);
        RegisterComClass(QStringLiteral("Test.Failing"), [failure]() -> ComObjectPtr {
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
            QFAIL("became an OLE error");
        } catch (const Exception &e) {
            QCOMPARE(e.Message(), QStringLiteral("out of handles"));
        }
    }

    void factoryWithoutObjectIsNoInterface()
    {
        RegisterComClass(QStringLiteral("Test.Failing"), [] { return ComObjectPtr(); });
        try {
            CreateComObjectByProgID(QStringLiteral("Test.Failing"));
            QFAIL("no error");
        } catch (const EOleException &e) {
            QCOMPARE(e.ErrorCode(), HResult::E_NOINTERFACE_);
            QVERIFY(e.Message().endsWith(QStringLiteral(", ProgID: \"Test.Failing\"")));
        }
    }
};

QTEST_GUILESS_MAIN(TestComClassRegistry)
#include "TestComClassRegistry.moc"
