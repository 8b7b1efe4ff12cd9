// What each protocol version offers and how its replies travel: the rules the
// window and tallivexctl look up in one place.

#include "AnsiCodePage.h"
#include "unitCodecRegistry.h"
#include "unitProtectedText.h"
#include "unitProtocolRules.h"
#include "unitTQVUser.h"

#include <QTest>
#include <QXmlStreamWriter>

namespace {

// Checks TProtocolRules for each protocol version code: which features and tabs it allows, whether
// the lookup reply and the user-list attributes arrive protected, and how OpenGetReply and
// UserListUnprotect turn them back into plain records. Protected builds the protected form of a
// text, so each test can feed the rules both forms and expect the same Record. Codecs are
// registered once before any test runs.
const QString Record = QStringLiteral("badgeid=12345\r\nntname=jdoe\r\nntdomain=CORP\r\n");

QString Protected(const QString &text)
{
    // ProtectText works on bytes, so the text is converted to code-page bytes before it and back
    // to text after it.
    return AnsiCodePage::ToUnicode(ProtectText(AnsiCodePage::FromUnicode(text)));
}

} // namespace

class TestProtocolRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { RegisterAllCodecs(); }

    void whatEachVersionOffers_data()
    {
        QTest::addColumn<uint>("version");
        QTest::addColumn<bool>("search");
        QTest::addColumn<bool>("edit");
        QTest::addColumn<bool>("pinReset");
        QTest::addColumn<bool>("schedules");
        QTest::addColumn<int>("getReply");
        QTest::addColumn<bool>("userList");
        using P = TProtocolRules::TProtection;
        // 0: before the first exchange the window shows Enrollment alone.
        QTest::newRow("0, nothing learned yet")
            << 0u << false << true << false << false << int(P::Plain) << false;
        QTest::newRow("100, no version in the welcome")
            << 100u << false << false << false << false << int(P::Protected) << false;
        QTest::newRow("101, 1.x and 2.1")
            << 101u << true << false << false << false << int(P::Protected) << true;
        // Only 2.0 may send the lookup reply in either form.
        QTest::newRow("200, 2.0") << 200u << true << false << false << false << int(P::Either) << true;
        // 201 can edit but not reset PINs; 202 adds the PIN reset.
        QTest::newRow("201") << 201u << true << true << false << false << int(P::Plain) << false;
        QTest::newRow("202, 2.2") << 202u << true << true << true << false << int(P::Plain) << false;
        // Schedules come only with 203 to 299 and with 302; 300 and 301 lack them.
        QTest::newRow("203, later 2.x") << 203u << true << true << true << true << int(P::Plain) << false;
        QTest::newRow("299") << 299u << true << true << true << true << int(P::Plain) << false;
        QTest::newRow("300, 3.0 and later")
            << 300u << true << true << true << false << int(P::Plain) << false;
        QTest::newRow("301") << 301u << true << true << true << false << int(P::Plain) << false;
        QTest::newRow("302") << 302u << true << true << true << true << int(P::Plain) << false;
    }

    void whatEachVersionOffers()
    {
        QFETCH(uint, version);
        QFETCH(bool, search);
        QFETCH(bool, edit);
        QFETCH(bool, pinReset);
        QFETCH(bool, schedules);
        QFETCH(int, getReply);
        QFETCH(bool, userList);
        const TProtocolRules rules(version);
        QCOMPARE(rules.CanSearchUsers(), search);
        // Each capability also drives what the window shows: search the maintenance tab, PIN reset
        // its control and schedules their tab.
        QCOMPARE(rules.ShowsMaintenanceTab(), search);
        QCOMPARE(rules.CanEditUsers(), edit);
        QCOMPARE(rules.CanResetPins(), pinReset);
        QCOMPARE(rules.ShowsPinReset(), pinReset);
        QCOMPARE(rules.CanManageSchedules(), schedules);
        QCOMPARE(rules.ShowsSchedulesTab(), schedules);
        // The protection enum is compared as int because the column holds it as int.
        QCOMPARE(int(rules.GetReplyProtection()), getReply);
        QCOMPARE(rules.UserListProtected(), userList);
        // UserListUnprotect converts to false exactly where the user list is not protected.
        QCOMPARE(bool(rules.UserListUnprotect()), userList);
    }

    void getReplyIsOpenedWhereItIsProtected_data()
    {
        QTest::addColumn<uint>("version");
        QTest::addColumn<bool>("protectedReply");
        QTest::newRow("300, plain") << 300u << false;
        QTest::newRow("100, protected") << 100u << true;
        QTest::newRow("101, protected") << 101u << true;
        // A 2.0 server may send either form; both read the same.
        QTest::newRow("200, plain") << 200u << false;
        QTest::newRow("200, protected") << 200u << true;
    }

    void getReplyIsOpenedWhereItIsProtected()
    {
        QFETCH(uint, version);
        QFETCH(bool, protectedReply);
        const TProtocolRules rules(version);
        // Record in either form must give the same user fields after OpenGetReply.
        const QString reply = protectedReply ? Protected(Record) : Record;
        const TQVUser user(rules.OpenGetReply(reply));
        QCOMPARE(user.NTName(), QStringLiteral("jdoe"));
        QCOMPARE(user.NTDomain(), QStringLiteral("CORP"));
        // An unknown badge: the empty reply stays empty.
        QCOMPARE(rules.OpenGetReply(QString()), QString());
    }

    void userListAttributesAreOpenedWhereProtected_data()
    {
        QTest::addColumn<uint>("version");
        QTest::addColumn<bool>("protectedList");
        QTest::newRow("101, protected") << 101u << true;
        QTest::newRow("200, protected") << 200u << true;
        QTest::newRow("202, plain") << 202u << false;
    }

    void userListAttributesAreOpenedWhereProtected()
    {
        QFETCH(uint, version);
        QFETCH(bool, protectedList);
        QString xml;
        QXmlStreamWriter writer(&xml);
        writer.writeStartElement(QStringLiteral("users"));
        writer.writeStartElement(QStringLiteral("user"));
        // A one-user list whose qvuserinfo attribute holds the record, protected where the version
        // protects it.
        writer.writeAttribute(QStringLiteral("qvuserinfo"), protectedList ? Protected(Record) : Record);
        writer.writeEndElement();
        writer.writeEndElement();
        // ReadUserList gets the version's unprotect function; for 202 it converts to false, and
        // the attribute must come back unchanged.
        QCOMPARE(APIText::ReadUserList(xml, TProtocolRules(version).UserListUnprotect()),
                 QStringList({Record}));
    }
};

QTEST_GUILESS_MAIN(TestProtocolRules)
#include "TestProtocolRules.moc"
