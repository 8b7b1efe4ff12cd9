/*
 * Checks the two texts the badge server builds for GETALL: the user list XML document made from a
 * list of record strings, and the name pattern that picks users. Each record becomes the
 * qvuserinfo attribute of one user element. Each written document is compared byte for byte with
 * an expected string, then parsed back with QXmlStreamReader to see what a client would read.
 * Characters XML cannot carry are expected as "?". Pattern rows treat % as any run, _ as exactly
 * one character, and everything else as literal and case-insensitive.
 */
#include "BadgeCommands.h"

#include <QTest>
#include <QXmlStreamReader>

// The texts tallivex-badge-server builds for GETALL: the user list document
// and the name pattern that chooses its users.
class TestBadgeText : public QObject
{
    Q_OBJECT

private:
    // Code units as they are: QString::fromUtf16 would read a leading
    // U+FFFE as a byte order mark.
    static QString units(QStringView text) { return text.toString(); }

    // Every qvuserinfo attribute as a reader sees it; fails on any error.
    static QStringList readUsers(const QString &xml)
    {
        QStringList records;
        QXmlStreamReader reader(xml);
        while (!reader.atEnd()) {
            // Only user elements count, so the enclosing users element adds no record.
            if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"user")
                records.append(reader.attributes().value(QLatin1StringView("qvuserinfo")).toString());
        }
        if (reader.hasError())
            qWarning("%s", qPrintable(reader.errorString()));
        // Any parse error, even after some users were read, replaces the whole list with one
        // marker, so a broken document can never match a partial list.
        return reader.hasError() ? QStringList{QStringLiteral("<unreadable>")} : records;
    }

private Q_SLOTS:
    // One record per document. The expected documents are what the server
    // wrote with QXmlStreamWriter (after turning what XML cannot carry into
    // "?"); clients may compare replies byte for byte, so they must not move.
    void oneRecord_data()
    {
        // record is the raw attribute text, xml the exact expected document, and readBack what a
        // parser returns after the "?" replacements.
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QString>("readBack");

        // The document of one user whose attribute is written as value.
        auto document = [](QStringView value) -> QString {
            // value arrives already escaped. The header carries only the version, and the document
            // ends in one newline.
            return u"<?xml version=\"1.0\"?><users><user qvuserinfo=\"" + value + u"\"/></users>\n";
        };
        // CR and LF are written as character references because XML attribute normalisation would
        // turn raw line ends into blanks on reading.
        QTest::newRow("plain record")
            << units(u"badgeid=10001\r\nqvuser=CORP/jsmith\r\nbc=26\r\n")
            << document(u"badgeid=10001&#13;&#10;qvuser=CORP/jsmith&#13;&#10;bc=26&#13;&#10;")
            << units(u"badgeid=10001\r\nqvuser=CORP/jsmith\r\nbc=26\r\n");
        // The apostrophe stays raw since the attribute is delimited by double quotes, and the > of
        // ]]> is escaped too.
        QTest::newRow("markup characters")
            << units(u"a&b<c>d\"e'f]]>g") << document(u"a&amp;b&lt;c&gt;d&quot;e'f]]&gt;g")
            << units(u"a&b<c>d\"e'f]]>g");
        // Existing references are not kept, so each & is escaped again, e.g. &amp; becomes
        // &amp;amp;.
        QTest::newRow("entity-like text")
            << units(u"&amp;&#13;&lt") << document(u"&amp;amp;&amp;#13;&amp;lt") << units(u"&amp;&#13;&lt");
        QTest::newRow("tab and line ends") << units(u"tab\there\nlf\rcr\r\n  two  spaces")
                                           << document(u"tab&#9;here&#10;lf&#13;cr&#13;&#10;  two  spaces")
                                           << units(u"tab\there\nlf\rcr\r\n  two  spaces");
        // The six controls 0x01, 0x08, 0x0B, 0x0C, 0x1A and 0x1F become six "?", while DEL (0x7F)
        // is a legal XML character and passes unchanged.
        QTest::newRow("control characters")
            << units(u"\x01\x08\x0b\x0c\x1a\x1f\x7f|") << document(u"??????\x7f|") << units(u"??????\x7f|");
        // The length is given explicitly because a view made from the literal alone would stop at
        // the NUL.
        QTest::newRow("null character")
            << QStringView(u"\0after", 6).toString() << document(u"?after") << units(u"?after");
        // U+FFFE and U+FFFF are not XML characters, but U+FFFD is and passes.
        QTest::newRow("non-characters")
            << units(u"\xfffe\xffff\xfffd") << document(u"??\xfffd") << units(u"??\xfffd");
        QTest::newRow("surrogate pair") << units(u"\xd83d\xde00 smile") << document(u"\xd83d\xde00 smile")
                                        << units(u"\xd83d\xde00 smile");
        // The literal is split because b is a hex digit and would otherwise join the \x escape.
        QTest::newRow("lone high surrogate") << units(u"a\xd800"
                                                      u"b")
                                             << document(u"a?b") << units(u"a?b");
        QTest::newRow("lone low surrogate") << units(u"a\xdc00"
                                                     u"b")
                                            << document(u"a?b") << units(u"a?b");
        // Only the high surrogate with no low one after it is replaced; the second high pairs with
        // the low and survives.
        QTest::newRow("high, high, low")
            << units(u"\xd800\xd801\xdc01") << document(u"?\xd801\xdc01") << units(u"?\xd801\xdc01");
        QTest::newRow("high surrogate at the end") << units(u"x\xd83d") << document(u"x?") << units(u"x?");
        QTest::newRow("Latin-1, C1 and separators")
            << units(u"\x00e9\x0085\x2028\x20ac\x00a0") << document(u"\x00e9\x0085\x2028\x20ac\x00a0")
            << units(u"\x00e9\x0085\x2028\x20ac\x00a0");
        // A null record still yields a user element with an empty attribute.
        QTest::newRow("empty record") << QString() << document(u"") << QString();
    }

    void oneRecord()
    {
        QFETCH(QString, record);
        QFETCH(QString, xml);
        QFETCH(QString, readBack);

        const QString written = BadgeText::UserListXml({record});
        QCOMPARE(written, xml);
        QCOMPARE(readUsers(written), QStringList{readBack});
    }

    void documents_data()
    {
        QTest::addColumn<QStringList>("records");
        QTest::addColumn<QString>("xml");

        QTest::newRow("no users") << QStringList{} << QStringLiteral("<?xml version=\"1.0\"?><users/>\n");
        // The empty middle record keeps its element, so the count read back stays three.
        QTest::newRow("three users") << QStringList{"one", "", "t\"hree"}
                                     << QStringLiteral(
                                            "<?xml version=\"1.0\"?><users><user qvuserinfo=\"one\"/>"
                                            "<user qvuserinfo=\"\"/><user qvuserinfo=\"t&quot;hree\"/>"
                                            "</users>\n");
    }

    void documents()
    {
        QFETCH(QStringList, records);
        QFETCH(QString, xml);

        const QString written = BadgeText::UserListXml(records);
        QCOMPARE(written, xml);
        // Reading back returns the records unchanged here because none of them has a character
        // that needs replacing.
        QCOMPARE(readUsers(written), records);
    }

    // Records made almost only of characters that grow when escaped, and a
    // long one at the end: the text outgrows any estimate made from the
    // records' lengths and still holds every record.
    void escapeHeavyList()
    {
        // Each record is 100 quotes, and each quote grows to the six-character &quot;, so those
        // 100 characters become 600.
        QStringList records;
        for (int i = 0; i < 2000; ++i)
            records.append(QString(100, QLatin1Char('"')) + QString::number(i) + QStringLiteral("\r\n"));
        // 50000 ampersands grow to 250000 characters as &amp;, and the trailing 0x01 must still
        // become "?".
        records.append(QString(50000, QLatin1Char('&')) + QChar(0x1));
        const QString written = BadgeText::UserListXml(records);
        QVERIFY(
            written.startsWith(QLatin1StringView("<?xml version=\"1.0\"?><users><user qvuserinfo=\"&quot;")));
        QVERIFY(written.endsWith(QLatin1StringView("&amp;?\"/></users>\n")));
        QStringList expected = records;
        expected.last() = QString(50000, QLatin1Char('&')) + u'?';
        QCOMPARE(readUsers(written), expected);
    }

    void namePattern_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("matches");

        QTest::newRow("any name") << "%"
                                  << "CORP/jsmith" << true;
        QTest::newRow("any name, empty") << "%" << QString() << true;
        QTest::newRow("any name, line ends") << "%%"
                                             << "CORP/a\r\nb" << true;
        QTest::newRow("any name, surrogate pair") << "%" << units(u"X/\xd83d\xde00") << true;
        // A lone surrogate makes the name unmatched even by %, so such names are never selected.
        QTest::newRow("any name, lone surrogate") << "%" << units(u"X/a\xd800") << false;
        // An empty pattern matches only an empty name.
        QTest::newRow("any name but none: empty pattern") << ""
                                                          << "CORP/jsmith" << false;
        QTest::newRow("empty pattern, empty name") << "" << QString() << true;
        // Matching ignores case and the pattern must cover the whole name, hence the % at both
        // ends.
        QTest::newRow("contains, other case") << "%SMITH%"
                                              << "corp/JSmithers" << true;
        QTest::newRow("contains, lone surrogate") << "%a%" << units(u"X/a\xd800") << false;
        QTest::newRow("underscore is one character") << "_/%"
                                                     << "X/y" << true;
        QTest::newRow("underscore is not two") << "_/%"
                                               << "XY/y" << false;
        // A dot is a literal character, not a wildcard.
        QTest::newRow("dot is literal") << "j.doe"
                                        << "jxdoe" << false;
        // Case folding also covers non-ASCII letters such as É and é.
        QTest::newRow("non-ASCII letters in any case")
            << units(u"%\x00c9T\x00c9") << units(u"Y/\x00e9t\x00e9") << true;
    }

    void namePattern()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, name);
        QFETCH(bool, matches);

        QCOMPARE(BadgeText::TNamePattern(pattern).Matches(name), matches);
    }
};

QTEST_GUILESS_MAIN(TestBadgeText)
#include "TestBadgeText.moc"
