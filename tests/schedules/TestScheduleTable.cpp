/*
 * Unit tests for TScheduleTable, a list of schedule rows that has to be opened before use. Each
 * test builds its own table, opens it and fills it through Append with rows from Row. The tests
 * then check lookups by name, editing, deletion, and the exceptions thrown for a closed table or a
 * bad index.
 */
#include "Exceptions.h"
#include "unitScheduleTable.h"

#include <QTest>

namespace {

TScheduleRow Row(const QString &id, const QString &name)
{
    // Every row carries the same schedule text and the current time; only the ID and the name
    // differ between rows.
    return TScheduleRow{id, name, QStringLiteral("K=0,T=0,I=0"), QDateTime::currentDateTime(), QString()};
}

} // namespace

class TestScheduleTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void closedUntilOpened()
    {
        TScheduleTable table;
        QVERIFY(!table.IsOpen());
        // Before Open, a lookup throws just as a change does.
        QVERIFY_THROWS_EXCEPTION(Exception, table.FindByName(QStringLiteral("Nights")));
        QVERIFY_THROWS_EXCEPTION(Exception,
                                 table.Append(Row(QStringLiteral("{A}"), QStringLiteral("Nights"))));
        table.Open();
        table.Append(Row(QStringLiteral("{A}"), QStringLiteral("Nights")));
        QCOMPARE(table.Count(), 1);
        // Empty drops every row but keeps the table open, so it can be filled again at once.
        table.Empty();
        QCOMPARE(table.Count(), 0);
        QVERIFY(table.IsOpen());
    }

    // Names meet without regard to letter case; the first match wins.
    void findByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("row");
        QTest::newRow("exact") << "Nights" << 0;
        // "NIGHTS" also matches row 1 ("nights"), but row 0 comes first and wins.
        QTest::newRow("other case") << "NIGHTS" << 0;
        QTest::newRow("letters beyond ASCII") << "ärzte früh" << 2;
        // Blanks are not trimmed: " Nights" matches only row 3, and plain "Nights" never reaches
        // row 3.
        QTest::newRow("surrounding blanks count") << " Nights" << 3;
        QTest::newRow("no such name") << "Days" << -1;
        QTest::newRow("empty name") << "" << -1;
    }

    void findByName()
    {
        QFETCH(QString, name);
        QFETCH(int, row);
        TScheduleTable table;
        table.Open();
        table.Append(Row(QStringLiteral("{A}"), QStringLiteral("Nights")));
        table.Append(Row(QStringLiteral("{B}"), QStringLiteral("nights")));
        table.Append(Row(QStringLiteral("{C}"), QStringLiteral("ÄRZTE FRÜH")));
        table.Append(Row(QStringLiteral("{D}"), QStringLiteral(" Nights")));
        const std::optional<int> found = table.FindByName(name);
        // A missing match is mapped to -1, so one int column covers both outcomes.
        QCOMPARE(found.value_or(-1), row);
    }

    void editAndDelete()
    {
        TScheduleTable table;
        table.Open();
        // A name past the column's design width is kept whole.
        const QString longName(TScheduleTable::MaxNameLength + 20, QLatin1Char('n'));
        table.Append(Row(QStringLiteral("{A}"), longName));
        table.Append(Row(QStringLiteral("{B}"), QStringLiteral("Weekend")));
        QCOMPARE(table.FindByName(longName), std::optional<int>(0));
        table.Edit(1).Comment = QStringLiteral("Contractors");
        QCOMPARE(table.Row(1).Comment, QStringLiteral("Contractors"));
        // Deleting row 0 moves the former row 1 down to index 0, so index 1 now lies past the end.
        table.Delete(0);
        QCOMPARE(table.Count(), 1);
        QCOMPARE(table.Row(0).SchedID, QStringLiteral("{B}"));
        QVERIFY_THROWS_EXCEPTION(Exception, table.Row(1));
        QVERIFY_THROWS_EXCEPTION(Exception, table.Delete(-1));
    }
};

QTEST_GUILESS_MAIN(TestScheduleTable)
#include "TestScheduleTable.moc"
