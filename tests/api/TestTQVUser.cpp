/*
 * Checks how TQVUser turns a record into key=value text and back. The write rows build records
 * with the setters and compare GetQVUserInfo with the expected CRLF text. The read rows parse a
 * text with the TQVUser(QString) constructor and compare what the record writes back. Together the
 * rows fix the key order, how qvuser and the domain are derived from each other, how bc is parsed,
 * which line ends count and that the first line of a key wins. Further slots check getters, round
 * trips of hostile input, and that password bytes live apart from copies and caller buffers.
 */
#include "unitTQVUser.h"

#include <QTest>

namespace {

// Every field set, so that the key order of the text shows in full.
TQVUser fullRecord()
{
    TQVUser user;
    user.SetNTName("jsmith");
    user.SetNTDomain("CORP");
    user.SetBadgeID("4711");
    user.SetNDSName("js");
    user.SetNTPassword("secret");
    user.SetNDSTree("TREE");
    // The stored name is deliberately not domain/account, so FullText shows that a given qvuser is
    // written as it stands rather than rebuilt from CORP and jsmith.
    user.SetQVName("CORP/john");
    user.SetNDSPassword("nds");
    user.SetTapTypeInfo("tap");
    user.SetBitCount(26);
    user.SetQVID("77");
    user.SetPinTime("1/2/2025 3:04:05 PM");
    user.SetPinData("a=b");
    user.SetSID("S-1-5-21-1");
    return user;
}

// Key order is fixed by the writer, not by the setters: qvuser follows badgeid, bc comes after
// taptypeinfo, and pin precedes pt. The pin value keeps its own '='.
const char *const FullText = "badgeid=4711\r\nqvuser=CORP/john\r\nntname=jsmith\r\nntdomain=CORP\r\n"
                             "ntpassword=secret\r\nndsname=js\r\nndstree=TREE\r\nndspassword=nds\r\n"
                             "taptypeinfo=tap\r\nbc=26\r\nid=77\r\npin=a=b\r\npt=1/2/2025 3:04:05 PM\r\n"
                             "sid=S-1-5-21-1\r\n";

} // namespace

class TestTQVUser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void write_data()
    {
        QTest::addColumn<TQVUser>("user");
        QTest::addColumn<QString>("text");

        // No qvuser is set, so the writer is expected to build it as domain/account (CORP/jsmith)
        // and place it right after badgeid.
        TQVUser assigned;
        assigned.SetBadgeID("4711");
        assigned.SetNTDomain("CORP");
        assigned.SetNTName("jsmith");
        assigned.SetBitCount(26);
        QTest::newRow("badge assigned, qvuser filled in")
            << assigned
            << "badgeid=4711\r\nqvuser=CORP/jsmith\r\nntname=jsmith\r\nntdomain=CORP\r\nbc=26\r\n";

        // An empty record writes only bc, so unset text fields are left out while bc is written
        // even at 0.
        QTest::newRow("empty record") << TQVUser() << "bc=0\r\n";
        QTest::newRow("every field in key order") << fullRecord() << FullText;

        // A negative count is written as it stands, although reading "bc=-5" gives 0 (see
        // read_data).
        TQVUser negative;
        negative.SetBitCount(-5);
        QTest::newRow("negative bit count") << negative << "bc=-5\r\n";

        // A domain alone yields no qvuser; the derived name needs both domain and account.
        TQVUser domainOnly;
        domainOnly.SetNTDomain("CORP");
        QTest::newRow("no qvuser without account") << domainOnly << "ntdomain=CORP\r\nbc=0\r\n";

        // The two raw bytes are expected back as the characters the ANSI code page gives them, not
        // as UTF-8.
        TQVUser ansi;
        ansi.SetNTPassword(QByteArray("\xe9\x80", 2));
        QTest::newRow("password read in ANSI code page")
            << ansi << QString::fromUtf8("ntpassword=é€\r\nbc=0\r\n");

        // The CR LF inside the account name must be dropped, so "pin=0000" stays part of ntname
        // and the real pin keeps its own line after bc. No qvuser appears because no domain is
        // set.
        TQVUser injected;
        injected.SetBadgeID("4711");
        injected.SetNTName("jsmith\r\npin=0000");
        injected.SetPinData("1234");
        QTest::newRow("line ends cannot start a line")
            << injected << "badgeid=4711\r\nntname=jsmithpin=0000\r\nbc=0\r\npin=1234\r\n";
    }

    void write()
    {
        QFETCH(TQVUser, user);
        QFETCH(QString, text);
        QCOMPARE(user.GetQVUserInfo(), text);
    }

    // GetQVUserInfo does more than read: it stores the derived qvuser back into the record, where
    // QVName then shows it.
    void writeFillsQVNameInRecord()
    {
        TQVUser user;
        user.SetNTDomain("CORP");
        user.SetNTName("jsmith");
        user.GetQVUserInfo();
        QCOMPARE(user.QVName(), QString("CORP/jsmith"));
    }

    // What a text reads as, shown as the text the record writes back.
    void read_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("written");

        QTest::newRow("empty") << ""
                               << "bc=0\r\n";
        QTest::newRow("full record") << FullText << FullText;
        // Keys match without regard to case. With no ntdomain line, the domain is taken from
        // qvuser before the slash, and the account is not filled from it (see readFields).
        QTest::newRow("upper-case key, domain from qvuser")
            << "QVUSER=CORP/jsmith"
            << "qvuser=CORP/jsmith\r\nntdomain=CORP\r\nbc=0\r\n";
        // With no slash, the whole qvuser value becomes the domain.
        QTest::newRow("qvuser without slash is the domain") << "qvuser=jsmith"
                                                            << "qvuser=jsmith\r\nntdomain=jsmith\r\nbc=0\r\n";
        QTest::newRow("qvuser from domain and account")
            << "ntname=jsmith\r\nntdomain=CORP\r\n"
            << "qvuser=CORP/jsmith\r\nntname=jsmith\r\nntdomain=CORP\r\nbc=0\r\n";
        // An explicit ntdomain is kept even when it disagrees with the qvuser prefix.
        QTest::newRow("given domain beats qvuser") << "qvuser=A/x\r\nntdomain=B"
                                                   << "qvuser=A/x\r\nntdomain=B\r\nbc=0\r\n";
        // bc accepts only plain decimal digits that fit a signed 32-bit value. Empty, signed,
        // $-prefixed, blank-led and overflowing values all read as 0. Leading zeros are dropped
        // (0026 gives 26), and 2147483647 is the largest value kept.
        QTest::newRow("bc empty") << "bc="
                                  << "bc=0\r\n";
        QTest::newRow("bc 26") << "bc=26"
                               << "bc=26\r\n";
        QTest::newRow("bc leading zeros") << "bc=0026"
                                          << "bc=26\r\n";
        QTest::newRow("bc negative") << "bc=-5"
                                     << "bc=0\r\n";
        QTest::newRow("bc hexadecimal") << "bc=$1F"
                                        << "bc=0\r\n";
        QTest::newRow("bc blank") << "bc= 26"
                                  << "bc=0\r\n";
        QTest::newRow("bc overflow") << "bc=2147483648"
                                     << "bc=0\r\n";
        QTest::newRow("bc largest") << "bc=2147483647"
                                    << "bc=2147483647\r\n";
        // Only the first '=' splits key from value.
        QTest::newRow("value keeps later equals") << "pin=a=b"
                                                  << "bc=0\r\npin=a=b\r\n";
        QTest::newRow("LF line ends") << "badgeid=1\nbc=2\npin=3"
                                      << "badgeid=1\r\nbc=2\r\npin=3\r\n";
        QTest::newRow("CR line ends") << "badgeid=1\rbc=2\rpin=3\r"
                                      << "badgeid=1\r\nbc=2\r\npin=3\r\n";
        // CR, LF and CR LF all end a line, and empty lines are skipped.
        QTest::newRow("mixed and blank lines") << "\r\n\r\rbadgeid=1\n\r\nbc=2\r\r\n"
                                               << "badgeid=1\r\nbc=2\r\n";
        // A later line of the same key, in any case, does not replace the first.
        QTest::newRow("first line of a key wins") << "pin=1\r\nPIN=2"
                                                  << "bc=0\r\npin=1\r\n";
        // An empty first value still wins, and an empty pin is then left out of the written text.
        QTest::newRow("first line wins even when empty") << "pin=\r\npin=2"
                                                         << "bc=0\r\n";
        // Lines without '=', unknown keys and an empty key are all dropped.
        QTest::newRow("unknown keys and lines without equals ignored")
            << "hello\r\nfoo=bar\r\n=x\r\nbadgeid=9"
            << "badgeid=9\r\nbc=0\r\n";
        // Blanks are not trimmed, so "badgeid " and " badgeid" are unknown keys.
        QTest::newRow("blank around key is part of it") << "badgeid =9\r\n badgeid=8"
                                                        << "bc=0\r\n";
        // A character the ANSI code page lacks comes back as '?'.
        QTest::newRow("password outside code page")
            << QString::fromUtf8("ntpassword=ā€") << QString::fromUtf8("ntpassword=?€\r\nbc=0\r\n");
        // Whatever the leading space does, the second badgeid and bc do not replace the first
        // ones.
        QTest::newRow("record joined by a space reads as one line")
            << "badgeid=1\r\nbc=2\r\n badgeid=3\r\nbc=4\r\n"
            << "badgeid=1\r\nbc=2\r\n";
    }

    void read()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        TQVUser user(text);
        QCOMPARE(user.GetQVUserInfo(), written);
    }

    void readFields()
    {
        // The mixed-case keys check that the getters see the parsed values, not only the writer.
        const TQVUser user(QString("QVUSER=CORP/jsmith\r\nNDSPASSWORD=pw\r\nSid=S-1"));
        QCOMPARE(user.NTDomain(), QString("CORP"));
        QCOMPARE(user.NTName(), QString());
        QCOMPARE(user.QVName(), QString("CORP/jsmith"));
        QCOMPARE(user.NDSPassword(), QByteArray("pw"));
        QCOMPARE(user.SID(), QString("S-1"));
        // An absent bc reads as 0.
        QCOMPARE(user.BitCount(), 0);
    }

    void hostileTextNeverCrashes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("NUL characters")
            << QString("badgeid=1") + QChar(0) + "\r\n" + QChar(0) + "=\r\nbc=" + QChar(0);
        QTest::newRow("lone surrogates")
            << QString("ntpassword=") + QChar(0xD800) + "\r\nntname=" + QChar(0xDC00);
        QTest::newRow("only line ends") << QString(10000, QLatin1Char('\n'));
        QTest::newRow("only equals") << QString(10000, QLatin1Char('='));
        QTest::newRow("very long value") << "pin=" + QString(1 << 20, QLatin1Char('x'));
        QTest::newRow("many keys") << QString("badgeid=1\r\n").repeated(20000);
    }

    void hostileTextNeverCrashes()
    {
        QFETCH(QString, text);
        TQVUser user(text);
        const QString written = user.GetQVUserInfo();
        // The written text always ends in CR LF, because bc is written even for an empty record.
        QVERIFY(written.endsWith("\r\n"));
        // What the record writes, it reads back unchanged.
        QCOMPARE(TQVUser(written).GetQVUserInfo(), written);
    }

    void passwordsSurviveCopies()
    {
        auto original = std::make_unique<TQVUser>();
        original->SetNTPassword("secret");
        original->SetNDSPassword("other");
        const TQVUser copy(*original);
        TQVUser assigned;
        assigned = *original;
        QByteArray fromGetter = original->NTPassword();
        // The original is destroyed before the checks, so the copy, the assigned record and the
        // getter's result must each hold their own bytes.
        original.reset();
        QCOMPARE(copy.NTPassword(), QByteArray("secret"));
        QCOMPARE(assigned.NDSPassword(), QByteArray("other"));
        QCOMPARE(fromGetter, QByteArray("secret"));

        // The caller's buffer is not the record's either.
        QByteArray given("mine");
        TQVUser user;
        user.SetNTPassword(given);
        user.SetNTPassword("next");
        // Setting a new password must leave the caller's earlier buffer untouched.
        QCOMPARE(given, QByteArray("mine"));
        QCOMPARE(user.NTPassword(), QByteArray("next"));
    }
};

QTEST_GUILESS_MAIN(TestTQVUser)
#include "TestTQVUser.moc"
