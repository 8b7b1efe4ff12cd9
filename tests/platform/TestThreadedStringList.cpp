/*
 * Tests TThreadedStringList: its constructor overloads and defaults, clearing and deleting owned
 * objects whose teardown may throw, and index checks. It also covers sorting in either direction
 * under the locale the list was made with, the duplicate and case rules, copying into a plain
 * TStringList, and the read and write locks across threads. Tracked objects record each teardown
 * and each deletion in a Ledger by name, so a leak shows as a zero and a double free as a two.
 * TTestThread runs the other side of the lock tests, and its bounded Wait() turns a hang into a
 * failure.
 */
#include "TestThread.h"
#include "unitThreadedStringList.h"

#include <QHash>
#include <QLocale>
#include <QSemaphore>
#include <QTest>
#include <algorithm>
#include <memory>

namespace {

// Counts how often each object's teardown ran and its memory went, so that a
// leak or a double free shows as a count other than one.
struct Ledger
{
    // How many times BeforeDestruction ran, per name.
    QHash<QString, int> teardowns;
    // How many times the destructor ran, per name.
    QHash<QString, int> deletions;
};

class Tracked : public TObject
{
public:
    Tracked(Ledger &ledger, QString name, bool failsToFree = false)
        : m_ledger(ledger), m_name(std::move(name)), m_failsToFree(failsToFree)
    {}
    // Deletion is counted apart from teardown, so an object freed without its teardown running
    // still shows up.
    ~Tracked() override { ++m_ledger.deletions[m_name]; }

    void BeforeDestruction() override
    {
        // Counted before the throw, so a failing object still shows one teardown.
        ++m_ledger.teardowns[m_name];
        if (m_failsToFree)
            throw Exception(QStringLiteral("cannot close ") + m_name);
    }

private:
    Ledger &m_ledger;
    QString m_name;
    // When set, BeforeDestruction throws "cannot close <name>", and EIndexFree's message must
    // carry that text.
    bool m_failsToFree;
};

// Copies the texts in list order, for comparison with a QStringList.
QStringList Texts(const TStringList &list)
{
    QStringList texts;
    for (int32_t i = 0; i < list.Count(); ++i)
        texts << list.Strings(i);
    return texts;
}

// One value per constructor overload; Construct switches on it to choose the call.
enum Constructor
{
    NameOnly,
    NameOwns,
    NameCapacity,
    NameOwnsCapacity,
    NameOwnsSorted,
    NameOwnsCapacitySorted,
};

std::unique_ptr<TThreadedStringList> Construct(int which, bool owns, int32_t capacity, bool sorted)
{
    const QString name = QStringLiteral("FormCreate");
    switch (which) {
    case NameOnly:
        return std::make_unique<TThreadedStringList>(name);
    case NameOwns:
        return std::make_unique<TThreadedStringList>(name, owns);
    case NameCapacity:
        return std::make_unique<TThreadedStringList>(name, capacity);
    case NameOwnsCapacity:
        return std::make_unique<TThreadedStringList>(name, owns, capacity);
    case NameOwnsSorted:
        return std::make_unique<TThreadedStringList>(name, owns, sorted);
    default:
        // Any value not matched above, NameOwnsCapacitySorted included, uses the four-argument
        // overload.
        return std::make_unique<TThreadedStringList>(name, owns, capacity, sorted);
    }
}

} // namespace

class TestThreadedStringList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The machine's locale must not decide the outcome.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void constructors_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<bool>("owns");
        QTest::addColumn<int>("capacity");
        QTest::addColumn<bool>("sorted");
        QTest::addColumn<bool>("expectedOwns");
        QTest::addColumn<int>("expectedCapacity");
        QTest::addColumn<bool>("expectedSorted");
        // The rows show the defaults (owning, capacity 5000, unsorted); each argument that is
        // given overrides only its own default.
        QTest::newRow("name alone") << int(NameOnly) << false << 0 << false << true << 5000 << false;
        QTest::newRow("name, owns") << int(NameOwns) << false << 0 << false << false << 5000 << false;
        QTest::newRow("name, capacity") << int(NameCapacity) << false << 12 << false << true << 12 << false;
        QTest::newRow("name, owns, capacity")
            << int(NameOwnsCapacity) << false << 250 << false << false << 250 << false;
        // An int zero or one must stay a capacity, not turn into a Boolean.
        QTest::newRow("name, owns, capacity 0")
            << int(NameOwnsCapacity) << true << 0 << false << true << 0 << false;
        QTest::newRow("name, owns, capacity 1")
            << int(NameOwnsCapacity) << true << 1 << false << true << 1 << false;
        QTest::newRow("name, owns, sorted")
            << int(NameOwnsSorted) << false << 0 << true << false << 5000 << true;
        QTest::newRow("all four") << int(NameOwnsCapacitySorted) << false << 40 << true << false << 40
                                  << true;
    }

    void constructors()
    {
        QFETCH(int, which);
        QFETCH(bool, owns);
        QFETCH(int, capacity);
        QFETCH(bool, sorted);
        QFETCH(bool, expectedOwns);
        QFETCH(int, expectedCapacity);
        QFETCH(bool, expectedSorted);

        const auto list = Construct(which, owns, capacity, sorted);
        QCOMPARE(list->OwnsObjects(), expectedOwns);
        QCOMPARE(list->Capacity(), expectedCapacity);
        QCOMPARE(list->Sorted(), expectedSorted);
        // Every overload starts ascending, whether sorted or not.
        QCOMPARE(list->SortDirection(), sdAscending);
        QCOMPARE(list->MethodName(), QStringLiteral("FormCreate"));
        QCOMPARE(list->Count(), 0);
    }

    void negativeCapacityRaises()
    {
        // The int32_t cast selects the capacity overload rather than the Boolean one.
        QVERIFY_THROWS_EXCEPTION(Exception, TThreadedStringList(QStringLiteral("x"), int32_t(-1)));
    }

    void clearKeepsCapacityAndFreesOwnedObjects_data()
    {
        QTest::addColumn<bool>("owns");
        QTest::newRow("owning") << true;
        QTest::newRow("not owning") << false;
    }

    void clearKeepsCapacityAndFreesOwnedObjects()
    {
        QFETCH(bool, owns);
        Ledger ledger;
        // When the list does not own the objects, the test keeps them here and frees them after
        // the list is gone.
        std::vector<std::unique_ptr<Tracked>> keep;
        {
            TThreadedStringList list(QStringLiteral("FormCreate"), owns);
            for (const QString &name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
                auto object = std::make_unique<Tracked>(ledger, name);
                // AddObject gets a raw pointer; ownership passes to the list only through the
                // release below, and only when the list owns.
                list.AddObject(name, object.get());
                if (owns)
                    (void)object.release();
                else
                    keep.push_back(std::move(object));
            }
            list.Clear();
            QCOMPARE(list.Count(), 0);
            // Clear empties the entries but keeps the capacity of 5000.
            QCOMPARE(list.Capacity(), 5000);
            // An owning list must have torn down and deleted each object once during Clear; a
            // non-owning one, none.
            const int expected = owns ? 1 : 0;
            for (const QString &name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
                QCOMPARE(ledger.teardowns.value(name), expected);
                QCOMPARE(ledger.deletions.value(name), expected);
            }
            // Usable again after clearing.
            list.Add(QStringLiteral("d"));
            QCOMPARE(Texts(list), QStringList{QStringLiteral("d")});
        }
        // Freeing the kept objects brings every deletion count to one in both rows.
        keep.clear();
        for (const QString &name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")})
            QCOMPARE(ledger.deletions.value(name), 1);
    }

    // Freeing failures: Clear stops at the highest failing index, releases
    // everything above it, leaves everything below untouched and the entries
    // in place; destroying the list then releases every remaining object,
    // going past each further failure. Every object goes exactly once.
    void freeingFailures_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("failing");
        QTest::newRow("none fails") << 3 << QList<int>{};
        QTest::newRow("middle of three") << 3 << QList<int>{1};
        QTest::newRow("last") << 3 << QList<int>{2};
        QTest::newRow("first") << 3 << QList<int>{0};
        QTest::newRow("two of five") << 5 << QList<int>{1, 3};
        QTest::newRow("all") << 3 << QList<int>{0, 1, 2};
    }

    void freeingFailures()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, failing);
        Ledger ledger;
        // The same name, user0, user1 and so on, keys the ledger and is each entry's text.
        const auto name = [](int i) { return QStringLiteral("user%1").arg(i); };
        {
            TThreadedStringList list(QStringLiteral("FormCreate"));
            // An entry without an object is added and deleted first; it must leave no trace in the
            // counts or the indexes.
            list.AddObject(QStringLiteral("no object"), nullptr);
            list.Delete(0);
            for (int i = 0; i < count; ++i)
                list.AddObject(name(i), new Tracked(ledger, name(i), failing.contains(i)));

            if (failing.isEmpty()) {
                list.Clear();
                QCOMPARE(list.Count(), 0);
            } else {
                // Clear meets the highest failing index first: for failures at 1 and 3 of five,
                // index 4 is freed, index 3 fails, and 0 to 2 are not touched.
                const int top = *std::max_element(failing.begin(), failing.end());
                try {
                    list.Clear();
                    QFAIL("Clear did not report the failed release");
                } catch (const EIndexFree &error) {
                    QCOMPARE(error.ErrorIndex(), top);
                    // The message holds the object's name, its index and the teardown's own text,
                    // and ends in CR LF and two spaces.
                    QCOMPARE(error.Message(),
                             QStringLiteral("Error with release of object %1 at index %2 Error "
                                            "was:cannot close %1\r\n  ")
                                 .arg(name(top))
                                 .arg(top));
                }
                QCOMPARE(list.Count(), count);
                QCOMPARE(list.Capacity(), 5000);
                for (int i = 0; i < count; ++i) {
                    QCOMPARE(list.Strings(i), name(i));
                    // The failing top entry counts as released too: its teardown ran and threw,
                    // yet the object was deleted and its slot cleared.
                    const int released = i >= top ? 1 : 0;
                    QCOMPARE(ledger.teardowns.value(name(i)), released);
                    QCOMPARE(ledger.deletions.value(name(i)), released);
                    QCOMPARE(list.Objects(i) == nullptr, i >= top);
                }
            }
        }
        // In the two-of-five row, indexes 0 to 2 go when the list is destroyed, and the failure at
        // 1 does not stop 0 and 2 from going.
        for (int i = 0; i < count; ++i) {
            QCOMPARE(ledger.teardowns.value(name(i)), 1);
            QCOMPARE(ledger.deletions.value(name(i)), 1);
        }
    }

    void deleteFreesOnlyOwnedObjects_data()
    {
        QTest::addColumn<bool>("owns");
        QTest::addColumn<bool>("fails");
        QTest::newRow("not owning") << false << false;
        QTest::newRow("not owning, object would fail") << false << true;
        QTest::newRow("owning") << true << false;
        QTest::newRow("owning, object fails") << true << true;
    }

    void deleteFreesOnlyOwnedObjects()
    {
        QFETCH(bool, owns);
        QFETCH(bool, fails);
        Ledger ledger;
        // first is made outside the list's scope, so a non-owning list cannot be the one that
        // frees it.
        auto first = std::make_unique<Tracked>(ledger, QStringLiteral("first"), fails);
        {
            TThreadedStringList list(QStringLiteral("test"), owns);
            list.AddObject(QStringLiteral("first"), first.get());
            list.AddObject(QStringLiteral("second"), nullptr);
            if (owns)
                (void)first.release();

            // Only an owning list runs the teardown, so a failing object matters only then; Delete
            // reports it as EIndexFree with index 0.
            if (owns && fails) {
                try {
                    list.Delete(0);
                    QFAIL("Delete did not report the failed release");
                } catch (const EIndexFree &error) {
                    QCOMPARE(error.ErrorIndex(), 0);
                }
                // The entry stays, without its (released) object.
                QCOMPARE(Texts(list), (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
                QCOMPARE(list.Objects(0), nullptr);
            } else {
                list.Delete(0);
                QCOMPARE(Texts(list), QStringList{QStringLiteral("second")});
            }
            // At this point the deletion count is 1 only when the list owns; otherwise first lives
            // until the reset below.
            QCOMPARE(ledger.deletions.value(QStringLiteral("first")), owns ? 1 : 0);
        }
        first.reset();
        QCOMPARE(ledger.deletions.value(QStringLiteral("first")), 1);
        // The teardown runs only through the list; deleting first through its unique_ptr counts
        // the deletion alone.
        QCOMPARE(ledger.teardowns.value(QStringLiteral("first")), owns ? 1 : 0);
    }

    void badIndexRaises_data()
    {
        QTest::addColumn<int>("index");
        QTest::newRow("negative") << -1;
        // With two entries, 2 is the first index past the end.
        QTest::newRow("count") << 2;
    }

    void badIndexRaises()
    {
        QFETCH(int, index);
        TThreadedStringList list(QStringLiteral("test"));
        list.Add(QStringLiteral("a"));
        list.Add(QStringLiteral("b"));
        // The message carries the bad index itself, for example "List index out of bounds (2)".
        const QString message = QStringLiteral("List index out of bounds (%1)").arg(index);
        const auto expectRaise = [&](auto action) {
            try {
                action();
                QFAIL("no error raised");
            } catch (const Exception &error) {
                QCOMPARE(error.Message(), message);
            }
        };
        expectRaise([&] { (void)list.Strings(index); });
        expectRaise([&] { (void)list.Objects(index); });
        expectRaise([&] { list.Delete(index); });
        // None of the failed calls changed the list.
        QCOMPARE(list.Count(), 2);
    }

    void sortDirection_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("sorted");
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("descending");
        QTest::addColumn<QStringList>("ascending");
        // Mixes capitals, lower case and an accented capital, so the order shows both that case is
        // ignored and which locale compares.
        const QStringList mixed{"Zeta", "apple", "\u00c9mile", "fig", "eagle"};
        QTest::newRow("unsorted b a c") << "en_US" << false << QStringList{"b", "a", "c"}
                                        << QStringList{"c", "b", "a"} << QStringList{"a", "b", "c"};
        QTest::newRow("sorted list re-orders") << "en_US" << true << QStringList{"b", "a", "c"}
                                               << QStringList{"c", "b", "a"} << QStringList{"a", "b", "c"};
        QTest::newRow("locale order, case ignored")
            << "en_US" << false << mixed << QStringList{"Zeta", "fig", "\u00c9mile", "eagle", "apple"}
            << QStringList{"apple", "eagle", "\u00c9mile", "fig", "Zeta"};
        // In the C locale case is still ignored, but É sorts by code point after every ASCII
        // letter, so ascending ends with Zeta and then Émile.
        QTest::newRow("C locale: code points, case ignored")
            << "C" << false << mixed << QStringList{"\u00c9mile", "Zeta", "fig", "eagle", "apple"}
            << QStringList{"apple", "eagle", "fig", "Zeta", "\u00c9mile"};
    }

    void sortDirection()
    {
        QFETCH(QString, locale);
        QFETCH(bool, sorted);
        QFETCH(QStringList, input);
        QFETCH(QStringList, descending);
        QFETCH(QStringList, ascending);
        // A list compares in the locale that was in force when it was made.
        QLocale::setDefault(QLocale(locale));
        Ledger ledger;
        // Owning, so the Tracked objects go with the list.
        TThreadedStringList list(QStringLiteral("test"), true, sorted);
        // The default locale is restored before any text is added, so the outcome shows that the
        // list kept the locale it was made with.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        for (const QString &text : input)
            list.AddObject(text, new Tracked(ledger, text));
        // An unsorted list keeps insertion order until a direction is set.
        if (!sorted)
            QCOMPARE(Texts(list), input);

        // Setting a direction reorders the list even when it is not sorted.
        list.SetSortDirection(sdDescending);
        QCOMPARE(Texts(list), descending);
        // Setting the same direction again must leave the order as it is.
        list.SetSortDirection(sdDescending);
        QCOMPARE(Texts(list), descending);
        // Objects travel with their texts.
        for (int32_t i = 0; i < list.Count(); ++i)
            QCOMPARE(list.IndexOfObject(list.Objects(i)), i);
        // IndexOf must still find each text after the reorder.
        for (const QString &text : input)
            QCOMPARE(list.Strings(list.IndexOf(text)), text);

        list.SetSortDirection(sdAscending);
        QCOMPARE(Texts(list), ascending);
    }

    // Sorted additions and look-ups must agree with the current direction.
    void sortedListFollowsDirection()
    {
        TThreadedStringList list(QStringLiteral("test"), false, true);
        list.SetSortDirection(sdDescending);
        for (const char *text : {"m", "a", "z", "q"})
            list.Add(text);
        // Each Add goes straight into its place in descending order.
        QCOMPARE(Texts(list), (QStringList{"z", "q", "m", "a"}));
        int32_t index = -1;
        QVERIFY(list.Find(QStringLiteral("q"), index));
        QCOMPARE(index, 1);
        QVERIFY(!list.Find(QStringLiteral("b"), index));
        // A failed Find gives the place where the text would go: in z, q, m, a, "b" falls between
        // m and a, at index 3.
        QCOMPARE(index, 3);
    }

    void duplicatesInSortedList_data()
    {
        QTest::addColumn<int>("duplicates");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("raises");
        QTest::newRow("ignore") << int(dupIgnore) << QStringList{"a", "b"} << false;
        // When accepted, "B" goes in before the equal "b".
        QTest::newRow("accept") << int(dupAccept) << QStringList{"a", "B", "b"} << false;
        QTest::newRow("error") << int(dupError) << QStringList{"a", "b"} << true;
    }

    void duplicatesInSortedList()
    {
        QFETCH(int, duplicates);
        QFETCH(QStringList, expected);
        QFETCH(bool, raises);
        TThreadedStringList list(QStringLiteral("test"), false, true);
        list.SetDuplicates(static_cast<TDuplicates>(duplicates));
        list.Add(QStringLiteral("b"));
        list.Add(QStringLiteral("a"));
        // Case is ignored unless asked for, so "B" is a duplicate of "b".
        if (raises) {
            // The rejected "B" leaves the list as a, b.
            QVERIFY_THROWS_EXCEPTION(Exception, list.Add(QStringLiteral("B")));
        } else {
            const int32_t index = list.Add(QStringLiteral("B"));
            // Both rows get index 1: the existing "b" when the duplicate is ignored, the new "B"
            // placed before it when accepted.
            QCOMPARE(index, 1);
        }
        QCOMPARE(Texts(list), expected);
    }

    void caseSensitivity_data()
    {
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<bool>("sorted");
        QTest::addColumn<int>("found");
        // Unsorted and insensitive finds ALICE at 1, where it was added; once sorted, alice moves
        // to 0; a case-sensitive list never finds it.
        QTest::newRow("insensitive") << false << false << 1;
        QTest::newRow("insensitive, sorted") << false << true << 0;
        QTest::newRow("sensitive") << true << false << -1;
        QTest::newRow("sensitive, sorted") << true << true << -1;
    }

    void caseSensitivity()
    {
        QFETCH(bool, caseSensitive);
        QFETCH(bool, sorted);
        QFETCH(int, found);
        TThreadedStringList list(QStringLiteral("test"), false);
        list.SetCaseSensitive(caseSensitive);
        list.Add(QStringLiteral("zed"));
        list.Add(QStringLiteral("alice"));
        // Sorting is switched on after both additions, so the sorted rows must reorder zed, alice
        // into alice, zed.
        list.SetSorted(sorted);
        QCOMPARE(list.IndexOf(QStringLiteral("ALICE")), found);
        QCOMPARE(list.IndexOf(QStringLiteral("nobody")), -1);
    }

    // The plain list a thread keeps as a snapshot: texts and the very same
    // objects, freed by no one but the owner.
    void assignCopiesEntriesWithoutOwning()
    {
        Ledger ledger;
        // The list owns its objects by default, so A and B go when it does.
        TThreadedStringList owner(QStringLiteral("host"));
        owner.AddObject(QStringLiteral("{A}"), new Tracked(ledger, QStringLiteral("A")));
        owner.AddObject(QStringLiteral("{B}"), new Tracked(ledger, QStringLiteral("B")));
        {
            TStringList snapshot;
            snapshot.Assign(owner);
            QCOMPARE(Texts(snapshot), (QStringList{"{A}", "{B}"}));
            // The snapshot holds the very same pointer, not a copy of the object.
            QCOMPARE(snapshot.Objects(1), owner.Objects(1));
            snapshot.Clear();
        }
        // Clearing the snapshot left A alive, because only its owner frees it.
        QCOMPARE(ledger.deletions.value(QStringLiteral("A")), 0);
    }

    // A thread holding the write lock clears an owning list (which takes the
    // write lock itself); a reader may clear too once it is the only one.
    void clearUnderOwnHold_data()
    {
        QTest::addColumn<int>("hold");
        QTest::newRow("write") << int(slltWrite);
        QTest::newRow("read") << int(slltRead);
    }

    void clearUnderOwnHold()
    {
        QFETCH(int, hold);
        Ledger ledger;
        TThreadedStringList list(QStringLiteral("test"));
        list.AddObject(QStringLiteral("a"), new Tracked(ledger, QStringLiteral("a")));
        list.Lock(static_cast<TslLockType>(hold));
        // Clear runs while this thread already holds the lock, so it must not wait on the caller's
        // own hold.
        list.Clear();
        list.UnLock(static_cast<TslLockType>(hold));
        // Clear freed the object while the hold was still in place.
        QCOMPARE(ledger.deletions.value(QStringLiteral("a")), 1);
        // The lock is free again for another thread's writer.
        TTestThread writer([&list] {
            list.WriteLock();
            list.Add(QStringLiteral("b"));
            list.WriteUnLock();
        });
        // Wait gives up after its bound, so a lock left held fails the test instead of hanging it.
        QVERIFY(writer.Wait());
        QCOMPARE(list.Count(), 1);
    }

    // Readers share the lock: a second thread gets a read hold while the
    // first still has one (a lock that excluded readers would hang here).
    void readersShareTheLock()
    {
        TThreadedStringList list(QStringLiteral("test"));
        QSemaphore otherRead;
        list.ReadLock();
        TTestThread reader([&] {
            list.ReadLock();
            // Signalled only once the second read hold has been granted.
            otherRead.release();
            list.ReadUnLock();
        });
        // Blocks until the other thread holds its read lock; this thread drops its own hold only
        // after that.
        otherRead.acquire();
        list.ReadUnLock();
        QVERIFY(reader.Wait());
    }
};

QTEST_GUILESS_MAIN(TestThreadedStringList)
#include "TestThreadedStringList.moc"
