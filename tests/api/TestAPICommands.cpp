/*
 * Tests, with Qt Test, the text side of the API commands: the command word and parameter text each
 * command sends, the user search filter, new schedule IDs, and the readers of schedule, badge and
 * user-list replies, including the user-list reader that works in parts. Each data function fills
 * a table of rows, and the test function of the same name fetches one row at a time and compares
 * the result with the expected column. The error helpers are checked for the code, upper-cased
 * message and source they give. No test opens a connection; every input is a literal text or one
 * built in the test.
 */
#include "AnsiCodePage.h"
#include "CommaText.h"
#include "unitAPICommands.h"
#include "unitTQVUser.h"

#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamWriter>

// Lets QTest tables and QCOMPARE hold APIText::TScheduleInfo values; scheduleList_data needs it
// for its list column.
Q_DECLARE_METATYPE(APIText::TScheduleInfo)

namespace {

// A braced ID in the form NewScheduleID returns, reused so that the expected parameter texts can
// be built by concatenation.
const QString ID = QStringLiteral("{5B2E1C7A-9D40-4F3B-8E61-2A7C0D95B14F}");

// A GETALL reply as a server writes it: attribute values through a standard
// XML writer, which writes line ends as character references.
QString userListXml(const QStringList &attributes)
{
    QString xml;
    QXmlStreamWriter writer(&xml);
    writer.writeStartDocument();
    writer.writeStartElement("users");
    for (const QString &attribute : attributes) {
        writer.writeStartElement("user");
        // QXmlStreamWriter escapes the attribute itself; userListCarriesRecords checks that CR and
        // LF come out as character references rather than as literal line ends.
        writer.writeAttribute("qvuserinfo", attribute);
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}

// Stands in for the protected-text codec: marks what it opened and shows the
// bytes it was given.
QString fakeUnprotect(const QByteArray &bytes)
{
    // The hex shows every byte the reader handed over, so a test can tell the bytes from the text,
    // and the "opened:" prefix shows that the codec was called at all, which matters for the empty
    // attributes that must not reach it.
    return QStringLiteral("opened:") + QString::fromLatin1(bytes.toHex());
}

} // namespace

class TestAPICommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parameterTexts_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("expectedWord");
        QTest::addColumn<QString>("expectedParams");

        // Each row pairs a command constant with the text its Params builder gives, so one table
        // covers both the command word and the parameter layout.
        QTest::newRow("GET") << QString(APICommands::Get) << APIText::GetParams("12345") << "GET"
                             << "12345";
        QTest::newRow("ADD") << QString(APICommands::Add) << APIText::AddParams("badgeid=1\r\nbc=0\r\n")
                             << "ADD"
                             << "badgeid=1\r\nbc=0\r\n";
        // EDIT joins the old and the new record with one blank and quotes neither, although both
        // hold CR LF.
        QTest::newRow("EDIT") << QString(APICommands::Edit)
                              << APIText::EditParams("badgeid=1\r\nbc=0\r\n", "badgeid=1\r\nbc=26\r\n")
                              << "EDIT"
                              << "badgeid=1\r\nbc=0\r\n badgeid=1\r\nbc=26\r\n";
        QTest::newRow("DELETE") << QString(APICommands::Delete) << APIText::DeleteParams("4711") << "DELETE"
                                << "4711";
        QTest::newRow("GETALL") << QString(APICommands::GetAll) << APIText::GetAllParams("qvname,%smi%")
                                << "GETALL"
                                << "qvname,%smi%";
        // PinResetRecord builds a three-line record: badgeid, a fixed bc=0 and pt with the given
        // time text, each line ended by CR LF.
        QTest::newRow("SP") << QString(APICommands::SetPin)
                            << APIText::SetPinParams(APIText::PinResetRecord("4711", "1/2/2025 3:04:05 PM"))
                            << "SP"
                            << "badgeid=4711\r\nbc=0\r\npt=1/2/2025 3:04:05 PM\r\n";
        // The server-version command's word is "bogus", and it takes no parameters.
        QTest::newRow("bogus") << QString(APICommands::GetServerVersion) << APIText::GetServerVersionParams()
                               << "bogus"
                               << "";
        QTest::newRow("GS") << QString(APICommands::GetAllSchedules) << APIText::GetAllSchedulesParams()
                            << "GS"
                            << "";
        QTest::newRow("GBS") << QString(APICommands::GetAllBadgesInSchedule)
                             << APIText::GetAllBadgesInScheduleParams(ID) << "GBS"
                             << "ID_SCH=" + ID;
        QTest::newRow("AS") << QString(APICommands::AddSchedule) << APIText::AddScheduleParams(ID, "Nights")
                            << "AS"
                            << "ID_SCH=" + ID + ",ID_NAME=Nights";
        // An empty name drops the ID_NAME item entirely instead of sending "ID_NAME=".
        QTest::newRow("AS empty name")
            << QString(APICommands::AddSchedule) << APIText::AddScheduleParams(ID, "") << "AS"
            << "ID_SCH=" + ID;
        // An item holding a blank is quoted whole, its name included, as comma text does.
        QTest::newRow("AS name with blank")
            << QString(APICommands::AddSchedule) << APIText::AddScheduleParams(ID, "Night shift") << "AS"
            << "ID_SCH=" + ID + ",\"ID_NAME=Night shift\"";
        QTest::newRow("DS") << QString(APICommands::DeleteSchedule) << APIText::DeleteScheduleParams(ID)
                            << "DS"
                            << "ID_SCH=" + ID;
        // A comma in the value also quotes the item.
        QTest::newRow("SC") << QString(APICommands::SetScheduleComment)
                            << APIText::SetScheduleCommentParams(ID, "Ward 4, nights") << "SC"
                            << "ID_SCH=" + ID + ",\"ID_COM=Ward 4, nights\"";
        QTest::newRow("SC empty comment")
            << QString(APICommands::SetScheduleComment) << APIText::SetScheduleCommentParams(ID, "") << "SC"
            << "ID_SCH=" + ID;
        // Quotes inside a quoted item are doubled; the CR LF stays literal inside the quotes.
        QTest::newRow("SC comment over lines with quotes")
            << QString(APICommands::SetScheduleComment)
            << APIText::SetScheduleCommentParams(ID, "Ward \"4\"\r\nnights") << "SC"
            << "ID_SCH=" + ID + ",\"ID_COM=Ward \"\"4\"\"\r\nnights\"";
        // The schedule text is already comma text, so its own quotes are doubled again: the three
        // closing quotes are the doubled quote that ended D=1,3 plus the item's closing quote.
        QTest::newRow("SS") << QString(APICommands::SetSchedule)
                            << APIText::SetScheduleParams(ID, "K=1,T=16,I=2,\"D=1,3\"") << "SS"
                            << "ID_SCH=" + ID + ",\"ID_DAT=K=1,T=16,I=2,\"\"D=1,3\"\"\"";
        // Commas in the schedule text alone are enough to quote the item.
        QTest::newRow("SS new record")
            << QString(APICommands::SetSchedule) << APIText::SetScheduleParams(ID, "K=0,T=0,I=0") << "SS"
            << "ID_SCH=" + ID + ",\"ID_DAT=K=0,T=0,I=0\"";
        QTest::newRow("ABS") << QString(APICommands::AddBadgeIDToSchedule)
                             << APIText::AddBadgeIDToScheduleParams(ID, "4711") << "ABS"
                             << "ID_SCH=" + ID + ",ID_BDG=4711";
        QTest::newRow("DBS") << QString(APICommands::DeleteBadgeIDFromSchedule)
                             << APIText::DeleteBadgeIDFromScheduleParams(ID, "4711") << "DBS"
                             << "ID_SCH=" + ID + ",ID_BDG=4711";
        // An empty schedule ID is dropped like an empty name, which leaves only the badge item.
        QTest::newRow("DBS empty schedule ID")
            << QString(APICommands::DeleteBadgeIDFromSchedule)
            << APIText::DeleteBadgeIDFromScheduleParams("", "4711") << "DBS"
            << "ID_BDG=4711";
    }

    // Word and parameters are compared separately, so a failure shows which of the two differs.
    void parameterTexts()
    {
        QFETCH(QString, word);
        QFETCH(QString, params);
        QFETCH(QString, expectedWord);
        QFETCH(QString, expectedParams);
        QCOMPARE(word, expectedWord);
        QCOMPARE(params, expectedParams);
    }

    void userSearchFilter_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("filter");
        // "smi*" loses its asterisk, is wrapped in % on both sides and gets the "qvname," prefix.
        QTest::newRow("prefix") << "smi*"
                                << "qvname,%smi%";
        QTest::newRow("asterisk only") << "*"
                                       << "qvname,%%";
        QTest::newRow("empty") << ""
                               << "qvname,%%";
        // Blanks alone count as empty, although the next row shows that blanks around other
        // characters are kept.
        QTest::newRow("blanks only") << "   "
                                     << "qvname,%%";
        // Every asterisk goes, wherever it stands: " *a*b* " leaves " ab ", which keeps its blanks
        // inside the percent signs.
        QTest::newRow("every asterisk, blanks kept") << " *a*b* "
                                                     << "qvname,% ab %";
        // A percent sign in the search is not escaped, so it ends up next to the added one, as in
        // "%50%%".
        QTest::newRow("percent passed on") << "50%"
                                           << "qvname,%50%%";
    }

    void userSearchFilter()
    {
        QFETCH(QString, search);
        QFETCH(QString, filter);
        QCOMPARE(APIText::UserSearchFilter(search), filter);
    }

    void newScheduleID()
    {
        // Upper-case hex digits in groups of 8-4-4-4-12 inside braces; 36 characters plus the two
        // braces make the 38 checked below.
        const QRegularExpression form("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$");
        const QString first = APIText::NewScheduleID();
        const QString second = APIText::NewScheduleID();
        QCOMPARE(first.size(), 38);
        QVERIFY2(form.match(first).hasMatch(), qPrintable(first));
        // Two calls in a row must differ, which catches a generator that returns a fixed value.
        QVERIFY(first != second);
    }

    void scheduleList_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QList<APIText::TScheduleInfo>>("schedules");

        // Fields in the order ScheduleID, Name, ScheduleText, Comment, LastSet, as the round-trip
        // test assigns them; LastSet stays empty because this reply has no ID_SS.
        const APIText::TScheduleInfo nights{ID, "Nights", "K=1,T=16,I=2,\"D=1,3\"", "Ward 4", ""};
        // Two levels of comma text: the S1 item is quoted in the outer list, so its inner quotes
        // are doubled, and the quotes around D=1,3 are doubled twice, giving four.
        QTest::newRow("nested example")
            << "\"S1=ID_SCH={5B2E1C7A-9D40-4F3B-8E61-2A7C0D95B14F},ID_NAME=Nights,\"\"ID_DAT=K=1,T=16,I=2,"
               "\"\"\"\"D=1,3\"\"\"\"\"\",\"\"ID_COM=Ward 4\"\"\""
            << QList<APIText::TScheduleInfo>{nights};
        QTest::newRow("empty reply") << "" << QList<APIText::TScheduleInfo>{};
        // "junk" has no equals sign and "S1=" no value, so neither makes a record, while
        // "=ID_NAME=C" has an empty outer name but a value and still makes one, so the outer names
        // are not checked.
        QTest::newRow("items without equals or value contribute nothing")
            << "junk,S1=,\"S2=ID_NAME=B,\"\"ID_SS=1/2/2025 10:00:00 AM\"\"\",=ID_NAME=C"
            << QList<APIText::TScheduleInfo>{{"", "B", "", "", "1/2/2025 10:00:00 AM"},
                                             {"", "C", "", "", ""}};
        // Inner names match regardless of case; of id_sch=a and id_sch=z the first gives the ID,
        // and the outer name X is accepted.
        QTest::newRow("names in any order and case, first wins")
            << "\"X=id_com=c,ID_SCH=a,id_sch=z,ID_DAT=K=0\""
            << QList<APIText::TScheduleInfo>{{"a", "", "K=0", "c", ""}};
        // A value with no inner equals sign still makes one record, with every field empty.
        QTest::newRow("value without named values reads as empty fields")
            << "S1=plain" << QList<APIText::TScheduleInfo>{APIText::TScheduleInfo{}};
    }

    void scheduleList()
    {
        QFETCH(QString, reply);
        QFETCH(QList<APIText::TScheduleInfo>, schedules);
        QCOMPARE(APIText::ReadScheduleList(reply), schedules);
    }

    // A list written by the writing rules reads back, whatever the texts hold.
    void scheduleListRoundTrip()
    {
        // The texts hold commas, quotes, blanks and CR LF, so every quoting rule of the writer
        // must hold for them to read back.
        const QList<APIText::TScheduleInfo> written{
            {ID, "Nights, ward \"4\"", "K=2,T=0,I=0,\"M=01,15\"", "line one\r\nline \"two\", end",
             "1/2/2025 3:04 PM"},
            {"{00000000-0000-0000-0000-000000000000}", "Days", "K=0,T=0,I=0", "", ""},
        };
        TNamedValues reply;
        for (qsizetype i = 0; i < written.size(); ++i) {
            TNamedValues record;
            record.SetValue("ID_SCH", written[i].ScheduleID);
            record.SetValue("ID_NAME", written[i].Name);
            record.SetValue("ID_DAT", written[i].ScheduleText);
            record.SetValue("ID_COM", written[i].Comment);
            record.SetValue("ID_SS", written[i].LastSet);
            // Each record is written as comma text and then becomes one value of the outer list,
            // whose ToCommaText doubles its quotes once more.
            reply.SetValue("S" + QString::number(i), record.ToCommaText());
        }
        QCOMPARE(APIText::ReadScheduleList(reply.ToCommaText()), written);
    }

    void badgeList_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("badges");
        // The outer items are quoted because the inner values hold commas; "9" before "4711" shows
        // that the reader keeps reply order.
        QTest::newRow("two badges in reply order")
            << "\"B1=ID_SCH=" + ID + ",ID_BDG=9\",\"B2=ID_SCH=" + ID + ",ID_BDG=4711\""
            << QStringList{"9", "4711"};
        QTest::newRow("empty reply") << "" << QStringList{};
        // Items without ID_BDG, with an empty ID_BDG or with no equals sign give nothing, and
        // id_bdg matches in lower case.
        QTest::newRow("empty and missing values skipped")
            << "B1=,B2=ID_SCH=x,noequals,B3=ID_BDG=,B4=id_bdg=12" << QStringList{"12"};
        // A badge with a blank comes back whole, not split at the blank.
        QTest::newRow("badge with blank") << "\"B1=\"\"ID_BDG=12 34\"\"\"" << QStringList{"12 34"};
    }

    void badgeList()
    {
        QFETCH(QString, reply);
        QFETCH(QStringList, badges);
        QCOMPARE(APIText::ReadScheduleBadgeList(reply), badges);
    }

    void userList_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QStringList>("records");

        // Decimal and hex character references for CR and LF both decode, and self-closing and
        // open-close user elements both count.
        QTest::newRow("line ends as references")
            << "<users><user qvuserinfo=\"badgeid=1&#13;&#10;bc=26&#13;&#10;\"/>"
               "<user qvuserinfo=\"badgeid=2&#xD;&#xA;bc=0&#xD;&#xA;\"></user></users>"
            << QStringList{"badgeid=1\r\nbc=26\r\n", "badgeid=2\r\nbc=0\r\n"};
        // Predefined entities and numeric references beyond Latin-1 read as their characters.
        QTest::newRow("entities")
            << "<users><user qvuserinfo='ntname=a&amp;b&lt;c&gt;&quot;d&apos;&#233;&#x20AC;'/></users>"
            << QStringList{QString::fromUtf8("ntname=a&b<c>\"d'é€")};
        // A conforming parser turns literal line ends in attributes into
        // blanks; servers write references for that reason.
        QTest::newRow("literal line ends normalised")
            << "<users><user qvuserinfo=\"badgeid=1\r\nbc=2\r\n\tx\"/></users>"
            << QStringList{"badgeid=1 bc=2  x"};
        // Only user elements that are direct children of the root count: the nested detail and the
        // other element carry the attribute but are skipped, while the declaration, comments, text
        // and extra attributes are ignored.
        QTest::newRow("declaration, comments, other nodes")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- list -->\n<users count=\"2\">\n"
               "  <user id=\"7\" qvuserinfo=\"bc=1\"><detail qvuserinfo=\"no\"/>text</user>\n"
               "  <other qvuserinfo=\"no\"/>\n  <user qvuserinfo=\"bc=2\"/>\n</users>\n"
            << QStringList{"bc=1", "bc=2"};
        // A user without the attribute keeps its place as an empty record.
        QTest::newRow("user without attribute gives empty record")
            << "<users><user/><user qvuserinfo=\"bc=3\"/></users>" << QStringList{"", "bc=3"};
        QTest::newRow("no users") << "<users/>" << QStringList{};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("blank") << "  \r\n" << QStringList{};
        // Any text that is not a well-formed users document reads as an empty list, so an error
        // reply gives no records instead of raising.
        QTest::newRow("not XML") << "ERROR: no such table" << QStringList{};
        // A cut-off list gives no records at all, not even the users before the break.
        QTest::newRow("truncated after a user")
            << "<users><user qvuserinfo=\"bc=1\"/><user qvuser" << QStringList{};
        QTest::newRow("unclosed root") << "<users><user qvuserinfo=\"bc=1\"/>" << QStringList{};
        // Content after the root, another root name, a root below another element and a root in a
        // namespace each give an empty list.
        QTest::newRow("second root") << "<users><user qvuserinfo=\"bc=1\"/></users><users/>" << QStringList{};
        QTest::newRow("other root") << "<list><user qvuserinfo=\"bc=1\"/></list>" << QStringList{};
        QTest::newRow("users below the root")
            << "<r><users><user qvuserinfo=\"bc=1\"/></users></r>" << QStringList{};
        QTest::newRow("root in a namespace")
            << "<users xmlns=\"urn:x\"><user qvuserinfo=\"bc=1\"/></users>" << QStringList{};
        // XML does not allow a reference to character 0, so the whole list is dropped.
        QTest::newRow("NUL reference") << "<users><user qvuserinfo=\"a&#0;b\"/></users>" << QStringList{};
        QTest::newRow("undefined entity") << "<users><user qvuserinfo=\"&bogus;\"/></users>" << QStringList{};
        // Seven levels of tenfold entity nesting; the expected result is an empty list, not the
        // expanded text.
        QTest::newRow("entity expansion bomb")
            << "<?xml version=\"1.0\"?><!DOCTYPE users [<!ENTITY a "
               "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
               "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
               "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
               "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g "
               "\"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]>"
               "<users><user qvuserinfo=\"&g;\"/></users>"
            << QStringList{};
    }

    void userList()
    {
        QFETCH(QString, xml);
        QFETCH(QStringList, records);
        QCOMPARE(APIText::ReadUserList(xml), records);
    }

    // Read in parts, every list reads as in one pass, or is left to the one
    // pass: a split inside a comment, CDATA or a deeper element never shows.
    void userListInParts_data() { userList_data(); }

    void userListInParts()
    {
        QFETCH(QString, xml);
        QFETCH(QStringList, records);
        // Each part count splits the same text at different points; a result, when there is one,
        // must equal the one-pass list, including the empty list for broken input.
        for (const int parts : {2, 3, 7}) {
            const std::optional<QStringList> read = APIText::ReadUserListInParts(xml, parts);
            // An empty optional means the reader left the text to the one pass; that is accepted
            // here, and only a wrong list fails.
            if (read)
                QCOMPARE(*read, records);
        }
    }

    void userListSplitsWhereItMustNot_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QStringList>("records");
        // Twenty copies on each side of the hidden region give the reader many user tags to
        // consider; only those outside the region count, so the rows expect twenty records.
        const QString many = QString("<user qvuserinfo=\"bc=0\"/>").repeated(20);
        const QStringList manyRecords(20, "bc=0");
        QTest::newRow("children inside a comment")
            << "<users><!--" + many + "-->" + many + "</users>" << manyRecords;
        QTest::newRow("children inside CDATA")
            << "<users><x><![CDATA[" + many + "]]></x>" + many + "</users>" << manyRecords;
        QTest::newRow("children of a deeper element")
            << "<users><x>" + many + "</x>" + many + "</users>" << manyRecords;
        // p:user is in a namespace the root declares, not a plain user element, so it is not
        // counted.
        QTest::newRow("children in a namespace the root declares")
            << "<users xmlns:p=\"urn:p\">" + many + "<p:user qvuserinfo=\"no\"/></users>" << manyRecords;
        // The last user is never closed, so the document is broken and the list is empty, although
        // the first twenty users are fine.
        QTest::newRow("broken near the end")
            << "<users>" + many + "<user qvuserinfo=\"x\"></users>" << QStringList{};
        QTest::newRow("content after the root") << "<users>" + many + "</users><users/>" << QStringList{};
        // The internal entity &e; is expanded, unlike those in the nesting row above; a part read
        // without the DTD could not resolve it, so the result must still be the twenty records or
        // be left to the one pass.
        QTest::newRow("entity from a DTD") << "<!DOCTYPE users [<!ENTITY e \"bc=0\">]><users>" +
                                                  QString(many).replace("bc=0", "&e;") + "</users>"
                                           << manyRecords;
    }

    void userListSplitsWhereItMustNot()
    {
        QFETCH(QString, xml);
        QFETCH(QStringList, records);
        // Four and eight parts are added here, and the one-pass reader is checked against the same
        // expected list afterwards.
        for (const int parts : {2, 3, 4, 8}) {
            const std::optional<QStringList> read = APIText::ReadUserListInParts(xml, parts);
            if (read)
                QCOMPARE(*read, records);
        }
        QCOMPARE(APIText::ReadUserList(xml), records);
    }

    // A long list as a server writes it is read in parts, with every record
    // in its place.
    void longUserListReadInParts_data()
    {
        QTest::addColumn<bool>("declaration");
        QTest::addColumn<QString>("between");
        QTest::newRow("compact") << false << "";
        QTest::newRow("declaration and line breaks") << true << "\n  ";
    }

    void longUserListReadInParts()
    {
        QFETCH(bool, declaration);
        QFETCH(QString, between);
        QStringList texts;
        // The second row adds the declaration and line breaks between elements, so the reader must
        // handle the prologue and whitespace text.
        QString xml = declaration ? "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<users>" : "<users>";
        for (int i = 0; i < 30000; ++i) {
            TQVUser user;
            user.SetBadgeID(QString::number(100000 + i));
            user.SetNTDomain("CORP");
            // The name holds <, >, &, quotes and a non-Latin-1 character, so every entry needs
            // escaping.
            user.SetNTName(QString("user<%1> & \"%2\"").arg(i).arg(QChar(0x20AC)));
            texts.append(user.GetQVUserInfo());
            // toHtmlEscaped turns &, <, > and the double quote into entities; CR and LF are then
            // written as references so that they survive attribute reading, as the literal line
            // ends row shows they otherwise would not.
            QString attribute = texts.last().toHtmlEscaped();
            attribute.replace("\r", "&#13;").replace("\n", "&#10;");
            xml += between + "<user qvuserinfo=\"" + attribute + "\"/>";
        }
        xml += between + "</users>\n";
        // Confirms the built text passes 1 MiB before it is read, so the parts are long.
        QVERIFY(xml.size() > 1024 * 1024);

        for (const int parts : {2, 5}) {
            const std::optional<QStringList> read = APIText::ReadUserListInParts(xml, parts);
            // Unlike the earlier tests, an empty optional fails here: a plain, well-formed list
            // must be read in parts.
            QVERIFY2(read, "a plain list was not read in parts");
            QCOMPARE(*read, texts);
        }
        QCOMPARE(APIText::ReadUserList(xml), texts);
    }

    // Record texts written by a server's XML writer come back with their CR
    // LF and build the same records.
    void userListCarriesRecords()
    {
        TQVUser first;
        first.SetBadgeID("4711");
        first.SetNTDomain("CORP");
        first.SetNTName("j&smith <\"x\">");
        first.SetBitCount(26);
        first.SetPinData("a=b");
        TQVUser second;
        second.SetBadgeID("9");
        second.SetNDSName(QString::fromUtf8("nds é"));
        const QStringList texts{first.GetQVUserInfo(), second.GetQVUserInfo()};

        const QString xml = userListXml(texts);
        // The writer may write the references in decimal or in lower-case hex; either shows the
        // line ends were not written literally.
        QVERIFY2(xml.contains("&#13;&#10;") || xml.contains("&#xd;&#xa;"), qPrintable(xml));
        const QStringList read = APIText::ReadUserList(xml);
        QCOMPARE(read, texts);
        TQVUser rebuilt(read.first());
        QCOMPARE(rebuilt.NTName(), first.NTName());
        // QVName joins the NT domain and name with a slash, and the special characters survive the
        // XML round trip.
        QCOMPARE(rebuilt.QVName(), QString("CORP/j&smith <\"x\">"));
        QCOMPARE(rebuilt.BitCount(), 26);
        QCOMPARE(rebuilt.PinData(), QString("a=b"));
    }

    void userListUnprotected()
    {
        // Attributes holding non-ASCII text, an empty value, a missing attribute and a
        // reference-coded CR LF, which reaches the codec as its two bytes rather than as reference
        // text.
        const QString xml = QString::fromUtf8("<users><user qvuserinfo=\"A!é€\"/><user qvuserinfo=\"\"/>"
                                              "<user/><user qvuserinfo=\"&#13;&#10;\"/></users>");
        const QStringList read = APIText::ReadUserList(xml, fakeUnprotect);
        // The attribute reaches the codec as ANSI bytes; empty ones are not opened.
        QCOMPARE(read, (QStringList{"opened:4121e980", "", "", "opened:0d0a"}));
    }

    void userListUnprotectFailurePasses()
    {
        // The failure comes from the codec, and the reader must let it through instead of turning
        // it into an empty list as it does for broken XML.
        const auto failing = [](const QByteArray &) -> QString { throw Exception("bad protected text"); };
        QVERIFY_THROWS_EXCEPTION(Exception,
                                 APIText::ReadUserList("<users><user qvuserinfo=\"x\"/></users>", failing));
    }

    void classifyServerError_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        // Each of these six numbers inside the text gives code -4000; the expected message is the
        // text upper-cased.
        for (const char *number : {"11001", "10060", "10061", "10048", "10049", "10065"}) {
            const QString text =
                QStringLiteral("Unable to connect to server tallivex (Error: %1)").arg(number);
            QTest::addRow("socket %s", number) << text << -4000 << text.toUpper();
        }
        QTest::newRow("server error") << "Unknown badge" << -10000 << "UNKNOWN BADGE";
        // 10054 is not among the six, so it falls to -10000 like any plain server text.
        QTest::newRow("other socket error") << "Socket Error # 10054 Connection reset by peer" << -10000
                                            << "SOCKET ERROR # 10054 CONNECTION RESET BY PEER";
        // The match is on the digits alone: "100600" contains 10060 and so counts.
        QTest::newRow("number anywhere in the text") << "code 100600" << -4000 << "CODE 100600";
        QTest::newRow("upper-cased beyond ASCII") << QString::fromUtf8("Kein Zugriff für Jörg") << -10000
                                                  << QString::fromUtf8("KEIN ZUGRIFF FÜR JÖRG");
        // The trailing full stop is dropped, and the rest is upper-cased as before.
        QTest::newRow("trailing full stop dropped")
            << "Timed out (Error: 10060)." << -4000 << "TIMED OUT (ERROR: 10060)";
        // For an empty text the message is "OLE error" with the code in 32-bit hex; FFFFD8F0 is
        // -10000 in two's complement.
        QTest::newRow("empty") << "" << -10000 << "OLE error FFFFD8F0";
    }

    void classifyServerError()
    {
        QFETCH(QString, text);
        QFETCH(int, code);
        QFETCH(QString, message);
        // ClassifyServerError raises on every row; reaching QFAIL means it returned instead.
        try {
            APIErrors::ClassifyServerError(text, "TTCPAdminObject");
        } catch (const EOleException &error) {
            QCOMPARE(error.ErrorCode(), code);
            QCOMPARE(error.Message(), message);
            // The source joins "unitAPIManagementTCP" and the passed class name with no separator.
            QCOMPARE(error.Source(), QString("unitAPIManagementTCPTTCPAdminObject"));
            return;
        }
        QFAIL("no OLE error raised");
    }

    void notSupportedError()
    {
        // NotSupportedError builds the exception and returns it; throwing is left to the caller.
        const EOleException error = APIErrors::NotSupportedError();
        QCOMPARE(error.ErrorCode(), -21000);
        QCOMPARE(error.Message(), QString("Error Message"));
        QCOMPARE(error.Source(), QString("unitAPIManagementTCP.EditUser"));
        // Callers see it by its code after the COM-style round trip.
        const OleFailure failure = OleFailure::FromException(error);
        QCOMPARE(failure.code, APIErrors::NotSupported);
        QCOMPARE(failure.description, QString("Error Message"));
    }
};

// Runs the tests without a GUI application; the moc include supplies the Q_OBJECT code for the
// class defined in this file.
QTEST_GUILESS_MAIN(TestAPICommands)
#include "TestAPICommands.moc"
