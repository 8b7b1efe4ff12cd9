/*
 * Checks TVozUzXMLDocument: loading text with LoadXML, choosing elements with slash-separated
 * paths through SelectNodes and SelectSingleNode, the errors raised by bad paths and bad input,
 * and the exception that Create throws when creation is made to fail. Most tests load the shared
 * Users sample. Its nesting (a user inside group, another inside a user, and an element of another
 * name) separates direct children from deeper matches. cleanup() turns the forced creation failure
 * off after each test.
 */
#include "Exceptions.h"
#include "unitTVozUzXMLDocument.h"

#include <QTest>

namespace {

const QString Users = QStringLiteral("<?xml version=\"1.0\"?>\r\n"
                                     "<users>\r\n"
                                     "  <user qvuserinfo=\"a\"/>\r\n"
                                     "  <group><user qvuserinfo=\"nested\"/></group>\r\n"
                                     "  <user qvuserinfo=\"b&amp;c\"><user qvuserinfo=\"inner\"/></user>\r\n"
                                     "  <other qvuserinfo=\"o\"/>\r\n"
                                     "</users>\r\n");

// Joins each element's qvuserinfo with '|' and writes "?" for an element without one, so "users"
// alone gives "?" and no match gives an empty string.
QString Values(const QList<QDomElement> &nodes)
{
    QStringList values;
    for (const QDomElement &node : nodes)
        values.append(node.attribute(QStringLiteral("qvuserinfo"), QStringLiteral("?")));
    return values.join(QLatin1Char('|'));
}

} // namespace

class TestTVozUzXMLDocument : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { TVozUzXMLDocument::SetCreationFailureForTesting(QString()); }

    void selectsNodesByPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("children in document order") << "users/user"
                                                    << "a|b&c";
        QTest::newRow("leading slash") << "/users/user"
                                       << "a|b&c";
        // A path of one step selects the root element itself.
        QTest::newRow("root only") << "users"
                                   << "?";
        // The wildcard matches every child element in document order, including group, which has
        // no qvuserinfo.
        QTest::newRow("wildcard") << "users/*"
                                  << "a|?|b&c|o";
        QTest::newRow("two levels") << "users/*/user"
                                    << "nested|inner";
        QTest::newRow("no match") << "users/nobody"
                                  << "";
        QTest::newRow("wrong root") << "user"
                                    << "";
        QTest::newRow("names are case-sensitive") << "Users/User"
                                                  << "";
    }

    void selectsNodesByPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const auto document = TVozUzXMLDocument::Create();
        QVERIFY(document->LoadXML(Users));
        QCOMPARE(Values(document->SelectNodes(path)), expected);
        const QDomElement first = document->SelectSingleNode(path);
        // SelectSingleNode gives a null element exactly when SelectNodes found nothing.
        QCOMPARE(first.isNull(), expected.isEmpty());
    }

    void selectsRelativeToANode()
    {
        const auto document = TVozUzXMLDocument::Create();
        QVERIFY(document->LoadXML(Users));
        const QDomElement group = document->SelectSingleNode(QStringLiteral("users/group"));
        // Relative to group, "user" matches only group's own child, not the document's other
        // users.
        QCOMPARE(Values(TVozUzXMLDocument::SelectNodes(group, QStringLiteral("user"))),
                 QStringLiteral("nested"));
    }

    void attributeKeepsEncodedLineBreaks()
    {
        const auto document = TVozUzXMLDocument::Create();
        QVERIFY(document->LoadXML(
            QStringLiteral("<users><user qvuserinfo=\"a=1&#13;&#10;b=2&#13;&#10;\"/></users>")));
        // The &#13;&#10; character references must come back as CR LF; literal line breaks in an
        // attribute would be normalised to spaces by XML parsing.
        QCOMPARE(
            document->SelectSingleNode(QStringLiteral("users/user")).attribute(QStringLiteral("qvuserinfo")),
            QStringLiteral("a=1\r\nb=2\r\n"));
    }

    void emptyPathStepIsAnError_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("empty") << "";
        QTest::newRow("double slash") << "users//user";
        QTest::newRow("trailing slash") << "users/";
    }

    void emptyPathStepIsAnError()
    {
        QFETCH(QString, path);
        const auto document = TVozUzXMLDocument::Create();
        QVERIFY(document->LoadXML(Users));
        // An empty step at either end or between slashes throws EOleException rather than
        // returning an empty list.
        QVERIFY_THROWS_EXCEPTION(EOleException, document->SelectNodes(path));
    }

    void refusesWhatIsNotPlainWellFormedXml_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("not XML") << "logging to file";
        QTest::newRow("unclosed") << "<users><user></users>";
        QTest::newRow("two roots") << "<a/><b/>";
        // Entity declarations in a DOCTYPE are refused whether internal or external, so no entity
        // is ever expanded.
        QTest::newRow("internal entity")
            << "<!DOCTYPE users [<!ENTITY x \"xxxxxxxx\">]><users><user qvuserinfo=\"&x;\"/></users>";
        QTest::newRow("external entity")
            << "<!DOCTYPE users [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><users>&x;</users>";
    }

    void refusesWhatIsNotPlainWellFormedXml()
    {
        QFETCH(QString, text);
        const auto document = TVozUzXMLDocument::Create();
        // A good document is loaded first, so the check below can show that the failed load
        // discarded it.
        QVERIFY(document->LoadXML(Users));
        QVERIFY(!document->LoadXML(text));
        QVERIFY(!document->ParseError().isEmpty());
        // A failed load leaves nothing of the previous document behind.
        QVERIFY(document->SelectNodes(QStringLiteral("users/user")).isEmpty());
    }

    void creationFailureNamesTheParser()
    {
        // Makes the next Create fail with this text, which must end the exception's message.
        TVozUzXMLDocument::SetCreationFailureForTesting(QStringLiteral("Class not registered"));
        try {
            TVozUzXMLDocument::Create();
            QFAIL("no error");
        } catch (const EOleException &e) {
            QCOMPARE(e.ErrorCode(), HResult::E_FAIL_);
            QCOMPARE(
                e.Message(),
                QStringLiteral(
                    "Invalid Class. MS XML Parser is not installed correctly. Error: Class not registered"));
            // Source names the unit and class as Unit.Class.
            QCOMPARE(e.Source(), QStringLiteral("unitTVozUzXMLDocument.TVozUzXMLDocument"));
        }
    }
};

QTEST_GUILESS_MAIN(TestTVozUzXMLDocument)
#include "TestTVozUzXMLDocument.moc"
