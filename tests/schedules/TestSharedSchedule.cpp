#include "Exceptions.h"
#include "unitSharedSchedule.h"

#include <QTest>

namespace {

// The numbers are cast and stored unchecked, so rows can pass out-of-range values; weekdays are
// only ever switched on here.
TSchedule makeSchedule(int kind, int slot, int interval, const QList<int> &weekdays, const QStringList &days)
{
    TSchedule schedule;
    schedule.SetKind(static_cast<TIntKind>(kind));
    schedule.SetTime(slot);
    schedule.SetInterval(interval);
    for (const int weekday : weekdays)
        schedule.SetDay(weekday, true);
    schedule.SetDays(days);
    return schedule;
}

// Lists the set weekdays from 0 to 6 in ascending order, whatever order they were set in, so
// expected lists must be sorted before comparing.
QList<int> setWeekdays(const TSchedule &schedule)
{
    QList<int> result;
    for (int i = 0; i < 7; ++i) {
        if (schedule.Week()[static_cast<size_t>(i)])
            result.append(i);
    }
    return result;
}

} // namespace

class TestSharedSchedule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Records and their schedule texts; the server reads the same texts.
    void scheduleText_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("slot");
        QTest::addColumn<int>("interval");
        QTest::addColumn<QList<int>>("weekdays");
        QTest::addColumn<QStringList>("days");
        QTest::addColumn<QString>("text");
        QTest::newRow("new record") << 0 << 0 << 0 << QList<int>{} << QStringList{} << "K=0,T=0,I=0";
        // A list of more than one item contains commas, so its whole pair is quoted.
        QTest::newRow("weekly Mon Wed")
            << 1 << 16 << 2 << QList<int>{1, 3} << QStringList{} << "K=1,T=16,I=2,\"D=1,3\"";
        QTest::newRow("monthly 01 15")
            << 2 << 0 << 0 << QList<int>{} << QStringList{"01", "15"} << "K=2,T=0,I=0,\"M=01,15\"";
        QTest::newRow("daily Sunday") << 0 << 47 << 4 << QList<int>{0} << QStringList{} << "K=0,T=47,I=4,D=0";
        // A single item needs no quotes: "M=31" stays bare, as does "D=0" in the row above.
        QTest::newRow("one day of month unquoted")
            << 2 << 3 << 1 << QList<int>{} << QStringList{"31"} << "K=2,T=3,I=1,M=31";
        // Weekdays come out sorted (6,0,5 becomes 0,5,6), while month days keep the order given
        // (15 before 01), and D precedes M.
        QTest::newRow("weekdays and days both kept")
            << 1 << 10 << 3 << QList<int>{6, 0, 5} << QStringList{"15", "01"}
            << "K=1,T=10,I=3,\"D=0,5,6\",\"M=15,01\"";
        QTest::newRow("all weekdays") << 1 << 0 << 0 << QList<int>{0, 1, 2, 3, 4, 5, 6} << QStringList{}
                                      << "K=1,T=0,I=0,\"D=0,1,2,3,4,5,6\"";
        // Kind 7, slot 48 and interval -1 pass through both directions unchanged.
        QTest::newRow("out-of-range numbers stored as they come")
            << 7 << 48 << -1 << QList<int>{} << QStringList{} << "K=7,T=48,I=-1";
    }

    void scheduleText()
    {
        QFETCH(int, kind);
        QFETCH(int, slot);
        QFETCH(int, interval);
        QFETCH(QList<int>, weekdays);
        QFETCH(QStringList, days);
        QFETCH(QString, text);

        QCOMPARE(makeSchedule(kind, slot, interval, weekdays, days).ToString(), text);

        TSchedule read;
        read.FromString(text);
        QCOMPARE(static_cast<int>(read.Kind()), kind);
        QCOMPARE(read.Time(), slot);
        QCOMPARE(read.Interval(), interval);
        // Read-back weekdays come in ascending order, so the expected list is sorted to match.
        std::sort(weekdays.begin(), weekdays.end());
        QCOMPARE(setWeekdays(read), weekdays);
        QCOMPARE(read.Days(), days);
        // Writing out what was read gives the same text again, so the format round-trips.
        QCOMPARE(read.ToString(), text);
    }

    void fromStringKeepsMissingNumbers()
    {
        TSchedule schedule = makeSchedule(1, 16, 2, {1, 3}, {"01"});
        // A text with only K changes the kind and keeps T and I, but clears both lists because D
        // and M are absent.
        schedule.FromString("K=2");
        QCOMPARE(schedule.Kind(), ikMonthly);
        QCOMPARE(schedule.Time(), 16);
        QCOMPARE(schedule.Interval(), 2);
        QCOMPARE(setWeekdays(schedule), QList<int>{});
        QVERIFY(schedule.Days().isEmpty());

        // Empty values leave the field as well; names ignore letter case.
        schedule.FromString("k=,t=5,i=,d=2");
        QCOMPARE(schedule.Kind(), ikMonthly);
        QCOMPARE(schedule.Time(), 5);
        QCOMPARE(schedule.Interval(), 2);
        // Only weekday 2 is set, since d=2 replaces the weekday set outright.
        QCOMPARE(setWeekdays(schedule), QList<int>{2});
    }

    void weekdayOutsideWeekIsIgnored()
    {
        TSchedule schedule;
        // 7, -1 and 2147483647 parse as integers but lie outside 0..6, so they are dropped without
        // an error; "$2" is hex for 2.
        schedule.FromString("K=1,T=0,I=0,\"D=7,-1,3,2147483647,$2\"");
        QCOMPARE(setWeekdays(schedule), (QList<int>{2, 3}));
        QCOMPARE(schedule.ToString(), QString("K=1,T=0,I=0,\"D=2,3\""));
        // Day answers false for indexes outside the week instead of throwing.
        QVERIFY(!schedule.Day(7));
        QVERIFY(!schedule.Day(-1));
    }

    void fromStringRejectsNonIntegers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("K=x") << "K=x"
                             << "'x' is not a valid integer value";
        QTest::newRow("fraction") << "K=0,T=1.5"
                                  << "'1.5' is not a valid integer value";
        // Values are not trimmed, even inside quotes, so the blank makes the number invalid.
        QTest::newRow("blank inside quotes") << "K=0,\"T= 4\""
                                             << "' 4' is not a valid integer value";
        // A trailing comma leaves an empty list item, and that is an error. An empty value such as
        // "k=" is different: it is skipped.
        QTest::newRow("empty weekday item") << "\"D=1,\""
                                            << "'' is not a valid integer value";
        QTest::newRow("weekday word") << "D=Mon"
                                      << "'Mon' is not a valid integer value";
        // One above the int maximum: a number out of range is reported like any other non-integer.
        QTest::newRow("overflow") << "I=2147483648"
                                  << "'2147483648' is not a valid integer value";
    }

    void fromStringRejectsNonIntegers()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        TSchedule schedule;
        try {
            schedule.FromString(text);
            QFAIL("no error raised");
        } catch (const Exception &error) {
            QCOMPARE(error.Message(), message);
        }
    }

    void failedFromStringLeavesFieldsReadBeforeIt()
    {
        TSchedule schedule = makeSchedule(0, 9, 3, {4}, {});
        // T=x throws after K=2 has already been applied.
        QVERIFY_THROWS_EXCEPTION(Exception, schedule.FromString("K=2,T=x,I=1,D=0"));
        QCOMPARE(schedule.Kind(), ikMonthly);
        QCOMPARE(schedule.Time(), 9);
        QCOMPARE(schedule.Interval(), 3);
        QCOMPARE(setWeekdays(schedule), QList<int>{4});
    }

    void strToInt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("zero") << "0" << true << 0;
        QTest::newRow("leading zeros") << "0047" << true << 47;
        QTest::newRow("minus") << "-5" << true << -5;
        QTest::newRow("plus") << "+7" << true << 7;
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        QTest::newRow("smallest") << "-2147483648" << true << static_cast<int>(-2147483648LL);
        // A leading '$' marks hexadecimal in either letter case, and a sign may stand before it.
        QTest::newRow("hex upper") << "$1F" << true << 31;
        QTest::newRow("hex lower") << "$ff" << true << 255;
        QTest::newRow("negative hex") << "-$10" << true << -16;
        // Hex takes up to 32 bits and wraps into int: all bits set reads as -1, while a 33rd bit
        // is rejected.
        QTest::newRow("hex all bits") << "$FFFFFFFF" << true << -1;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("dollar only") << "$" << false << 0;
        QTest::newRow("hex too wide") << "$100000000" << false << 0;
        QTest::newRow("too large") << "2147483648" << false << 0;
        QTest::newRow("too small") << "-2147483649" << false << 0;
        // Only the '$' form of hex is accepted; other digit sets, blanks, exponents and embedded
        // NULs all fail too.
        QTest::newRow("C hex") << "0x1F" << false << 0;
        QTest::newRow("trailing blank") << "1 " << false << 0;
        QTest::newRow("exponent") << "1e3" << false << 0;
        QTest::newRow("other digits") << QString::fromUtf8("\xd9\xa3") << false << 0;
        QTest::newRow("NUL inside") << QString("1") + QChar(0) + "2" << false << 0;
    }

    void strToInt()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        if (valid) {
            QCOMPARE(SharedSchedule::StrToInt(text), value);
        } else {
            try {
                SharedSchedule::StrToInt(text);
                QFAIL("no error raised");
            } catch (const Exception &error) {
                // The message quotes the input exactly, including an empty one.
                QCOMPARE(error.Message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
            }
        }
    }

    void setDaysCopiesTheList()
    {
        QStringList days{"02", "03"};
        TSchedule schedule;
        schedule.SetDays(days);
        // Changing the caller's list after SetDays must not reach the schedule.
        days.append("04");
        QCOMPARE(schedule.Days(), (QStringList{"02", "03"}));
        QCOMPARE(schedule.ToString(), QString("K=0,T=0,I=0,\"M=02,03\""));
    }
};

QTEST_GUILESS_MAIN(TestSharedSchedule)
#include "TestSharedSchedule.moc"
