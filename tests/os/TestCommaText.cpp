/*
 * Checks the comma text format in both directions, plus the name=value list built on it. Writing
 * quotes an item that holds a blank, comma, quote or line end, doubling any inner quotes. Reading
 * splits on commas and on unquoted blanks, and honours quotes.
 */
#include "CommaText.h"

#include <QTest>

class TestCommaText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void write_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty list") << QStringList{} << "";
        // A lone empty item is quoted so it reads back as one item, unlike the empty list, which
        // writes nothing; among other items an empty one stays unquoted.
        QTest::newRow("one empty item") << QStringList{""} << "\"\"";
        QTest::newRow("plain") << QStringList{"NONE", "VCLZIP"} << "NONE,VCLZIP";
        QTest::newRow("empty item among others") << QStringList{"a", "", "b"} << "a,,b";
        QTest::newRow("blank and comma quoted") << QStringList{"ID_COM=Ward 4, nights"}
                                                << "\"ID_COM=Ward 4, nights\"";
        QTest::newRow("inner quotes doubled") << QStringList{"ID_DAT=K=1,T=16,I=2,\"D=1,3\""}
                                              << "\"ID_DAT=K=1,T=16,I=2,\"\"D=1,3\"\"\"";
        QTest::newRow("line end quoted") << QStringList{"a\r\nb"} << "\"a\r\nb\"";
    }

    void write()
    {
        QFETCH(QStringList, items);
        QFETCH(QString, text);
        QCOMPARE(CommaText::Write(items), text);
    }

    void read_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("blank splits") << "a b,c" << QStringList{"a", "b", "c"};
        // A trailing comma yields a final empty item.
        QTest::newRow("trailing comma") << "x," << QStringList{"x", ""};
        QTest::newRow("two quotes") << "\"\"" << QStringList{""};
        QTest::newRow("blanks around commas") << "A, B" << QStringList{"A", "B"};
        QTest::newRow("two commas") << "A,,B" << QStringList{"A", "", "B"};
        QTest::newRow("quoted with blank") << "\"Main Server\",B" << QStringList{"Main Server", "B"};
        QTest::newRow("unquoted blank") << "Main Server,B" << QStringList{"Main", "Server", "B"};
        QTest::newRow("doubled quote") << "\"a\"\"b\"" << QStringList{"a\"b"};
        // Without a closing quote, the rest of the text, commas included, becomes one item.
        QTest::newRow("unclosed quote takes rest") << "\"abc,d" << QStringList{"abc,d"};
        QTest::newRow("leading control chars") << "\t\r\n a" << QStringList{"a"};
        // Reading stops at the first NUL, so ',c' after it is dropped.
        QTest::newRow("NUL ends the text") << QString("a,b") + QChar(0) + ",c" << QStringList{"a", "b"};
    }

    void read()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, items);
        QCOMPARE(CommaText::Read(text), items);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QStringList>("items");
        QTest::newRow("mixed") << QStringList{"a", "b c", "\"q\"", "", "x,y", "line\r\nend"};
        // An item that is itself comma text holds commas and quotes, so it must survive a second
        // level of quoting.
        QTest::newRow("nested") << QStringList{CommaText::Write({"K=1", "D=1,3"}), "plain"};
    }

    void roundTrip()
    {
        QFETCH(QStringList, items);
        QCOMPARE(CommaText::Read(CommaText::Write(items)), items);
    }

    void namedValues()
    {
        TNamedValues values;
        values.SetValue("ID_SCH", "{X}");
        values.SetValue("ID_NAME", "");
        values.SetValue("ID_COM", "first");
        values.SetValue("ID_BDG", "1");
        // Setting an existing name replaces its value in place, keeping it ahead of ID_BDG. An
        // empty value removes the entry, which is why ID_NAME never appears and why clearing
        // ID_BDG later leaves 2 items.
        values.SetValue("ID_COM", "Ward 4, nights");
        QCOMPARE(values.ToCommaText(), QString("ID_SCH={X},\"ID_COM=Ward 4, nights\",ID_BDG=1"));
        // Names are looked up without regard to case.
        QCOMPARE(values.Value("id_sch"), QString("{X}"));
        QCOMPARE(values.Value("missing"), QString());
        values.SetValue("ID_BDG", "");
        QCOMPARE(values.Items().size(), 2);
    }

    void namedValuesFirstEqualsSplits()
    {
        // Only the first '=' splits name from value, so ID_DAT keeps its own '=' signs. The item
        // without '=' stays at index 1 but matches no name, and 'a=' keeps an entry with an empty
        // value at index 2.
        const TNamedValues values = TNamedValues::FromCommaText("\"ID_DAT=K=1,T=2\",noequals,a=");
        QCOMPARE(values.Value("ID_DAT"), QString("K=1,T=2"));
        QCOMPARE(values.IndexOfName("noequals"), -1);
        QCOMPARE(values.Value("a"), QString());
        QCOMPARE(values.IndexOfName("A"), 2);
    }
};

QTEST_GUILESS_MAIN(TestCommaText)
#include "TestCommaText.moc"
