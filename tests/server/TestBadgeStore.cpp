/*
 * Tests that TBadgeStore lists users ordered by case-folded product user name and then by badge ID
 * as text. The store is used both on fresh SQLite files and on a file laid out by
 * writeEarlierDatabase. Each test opens its own file from newPath, fills it through the users
 * helper, and compares the pairs that ForEachUser hands back, in order, with what expected builds
 * from the same badge and name pairs.
 */
#include "BadgeStore.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

// The reference server's user table as GETALL reads it: every user in the
// order of the product user name without regard to case, then badge ID, in
// databases this server made and in those an earlier build made.
class TestBadgeStore : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_files = 0;

    using TListed = QList<QPair<QString, QString>>;

    // The counter makes each call return a new file name in the shared temporary directory, so no
    // test sees another's users.
    QString newPath() { return m_dir.filePath(QStringLiteral("store-%1.sqlite").arg(++m_files)); }

    static TListed listed(TBadgeStore &store)
    {
        TListed users;
        // The pairs are appended in the order the callbacks arrive, so comparing lists checks the
        // listing order as well as its content.
        store.ForEachUser([&users](const QString &qvName, const QString &record) {
            users.append({qvName, record});
        });
        return users;
    }

    // Users given as badge ID and product user name; the record names both.
    static QList<TBadgeStore::TUser> users(const QList<QPair<QString, QString>> &badgesAndNames)
    {
        QList<TBadgeStore::TUser> list;
        for (const auto &[badge, name] : badgesAndNames)
            list.append({badge, name, QStringLiteral("badgeid=%1\r\nqvuser=%2\r\n").arg(badge, name)});
        return list;
    }

    static TListed expected(const QList<QPair<QString, QString>> &badgesAndNames)
    {
        TListed list;
        for (const TBadgeStore::TUser &user : users(badgesAndNames))
            list.append({user.QVName, user.Record});
        return list;
    }

    // A database as the server wrote it before the listing index existed.
    static void writeEarlierDatabase(const QString &path, const QList<TBadgeStore::TUser> &rows)
    {
        // The connection name includes the path, so helper connections on different files get
        // different names.
        const QString connection = QStringLiteral("earlier-") + path;
        {
            // The inner scope destroys this handle before removeDatabase runs, so no handle to the
            // connection is still alive when it is removed.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery sql(db);
            for (const char *statement : {
                     "PRAGMA journal_mode=WAL",
                     "CREATE TABLE meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)",
                     "INSERT INTO meta (name, value) VALUES ('schema', '1'), "
                     "('application', 'tallivex-badge-server')",
                     "CREATE TABLE users (badgeid TEXT PRIMARY KEY, qvname TEXT NOT NULL, "
                     "qvname_key TEXT NOT NULL, record TEXT NOT NULL)",
                     "CREATE INDEX users_by_name ON users (qvname_key, badgeid)",
                 })
                QVERIFY2(sql.exec(QString::fromLatin1(statement)), qPrintable(sql.lastError().text()));
            QSqlQuery insert(db);
            QVERIFY(insert.prepare(QStringLiteral(
                "INSERT INTO users (badgeid, qvname, qvname_key, record) VALUES (?, ?, ?, ?)")));
            for (const TBadgeStore::TUser &user : rows) {
                insert.addBindValue(user.BadgeID);
                insert.addBindValue(user.QVName);
                // The key column holds the case-folded name, which the users_by_name index orders
                // together with the badge ID.
                insert.addBindValue(user.QVName.toCaseFolded());
                insert.addBindValue(user.Record);
                QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
    }

private Q_SLOTS:
    // QTemporaryDir reports itself invalid when the directory could not be created, so every later
    // path would be unusable.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void listingOrder_data()
    {
        QTest::addColumn<QList<QPair<QString, QString>>>("stored");
        QTest::addColumn<QList<QPair<QString, QString>>>("listed");

        // An empty store must produce no callbacks at all.
        QTest::newRow("no users") << QList<QPair<QString, QString>>{} << QList<QPair<QString, QString>>{};
        QTest::newRow("names without regard to case")
            << QList<QPair<QString, QString>>{{"3", "corp/Zed"}, {"1", "CORP/bob"}, {"2", "Corp/Anne"}}
            << QList<QPair<QString, QString>>{{"2", "Corp/Anne"}, {"1", "CORP/bob"}, {"3", "corp/Zed"}};
        // Badge IDs are compared as text, so "100" comes before "20", which comes before "3",
        // although 3 is the smallest number.
        QTest::newRow("same name in other cases: badge ID decides")
            << QList<QPair<QString, QString>>{{"20", "corp/alpha"},
                                              {"3", "CORP/ALPHA"},
                                              {"100", "Corp/Alpha"}}
            << QList<QPair<QString, QString>>{
                   {"100", "Corp/Alpha"}, {"20", "corp/alpha"}, {"3", "CORP/ALPHA"}};
        // The first two names differ only in letter case, so their order is decided by badge ID, 1
        // before 2.
        QTest::newRow("non-ASCII letters fold too")
            << QList<QPair<QString, QString>>{{"1", QString::fromUtf8("Y/\xc3\xa9t\xc3\xa9")},
                                              {"2", QString::fromUtf8("Y/\xc3\x89T\xc3\x89")},
                                              {"3", "Y/f"}}
            << QList<QPair<QString, QString>>{{"3", "Y/f"},
                                              {"1", QString::fromUtf8("Y/\xc3\xa9t\xc3\xa9")},
                                              {"2", QString::fromUtf8("Y/\xc3\x89T\xc3\x89")}};
    }

    void listingOrder()
    {
        QFETCH(TListed, stored);
        QFETCH(TListed, listed);

        TBadgeStore store(newPath());
        store.PutUsers(users(stored));
        QCOMPARE(TestBadgeStore::listed(store), expected(listed));
    }

    // Changes show in the next listing, in their place in the order.
    void listingAfterChanges()
    {
        TBadgeStore store(newPath());
        store.PutUsers(users({{"1", "D/b"}, {"2", "D/c"}, {"3", "D/d"}}));
        store.ReplaceUser(QStringLiteral("3"), users({{"4", "D/A"}}).first());
        QVERIFY(store.DeleteUser(QStringLiteral("2")));
        // After the replace, the delete and this rename, the store holds badge 4 under D/A and
        // badge 1 under D/z. Their folded names, d/a and d/z, put badge 4 first.
        QVERIFY(store.UpdateUser(QStringLiteral("1"), [](TBadgeStore::TUser &user) {
            user.QVName = QStringLiteral("D/z");
            user.Record = QStringLiteral("badgeid=1\r\nqvuser=D/z\r\n");
        }));
        QCOMPARE(listed(store), expected({{"4", "D/A"}, {"1", "D/z"}}));
    }

    // A database from a build before the listing index keeps its users and
    // their order, takes new ones, and opens again.
    void earlierDatabase()
    {
        const QString path = newPath();
        // The folded keys are corp/b for badge 2 and corp/a for badges 1 and 3. Badge ID breaks
        // the tie between 1 and 3.
        writeEarlierDatabase(path, users({{"2", "corp/B"}, {"1", "CORP/a"}, {"3", "corp/A"}}));
        {
            TBadgeStore store(path);
            QCOMPARE(listed(store), expected({{"1", "CORP/a"}, {"3", "corp/A"}, {"2", "corp/B"}}));
            // The folded key corp/ab sorts after corp/a and before corp/b, so badge 0 lands third
            // in the listing below.
            store.PutUser(users({{"0", "corp/ab"}}).first());
        }
        TBadgeStore again(path);
        // Opening a second store on the same file while one is already open must also succeed and
        // list the same users.
        TBadgeStore beside(path);
        const TListed all = expected({{"1", "CORP/a"}, {"3", "corp/A"}, {"0", "corp/ab"}, {"2", "corp/B"}});
        QCOMPARE(listed(again), all);
        QCOMPARE(listed(beside), all);
    }

    // A failure of the caller's visit stops the listing and leaves no read
    // open: a read still open would hide later changes from this store.
    void visitThrows()
    {
        const QString path = newPath();
        TBadgeStore store(path);
        store.PutUsers(users({{"1", "D/a"}, {"2", "D/b"}}));
        int visits = 0;
        QVERIFY_THROWS_EXCEPTION(Exception, store.ForEachUser([&visits](const QString &, const QString &) {
            ++visits;
            throw Exception(QStringLiteral("stop"));
        }));
        // One visit shows that the exception ended the listing at its first user.
        QCOMPARE(visits, 1);
        // A separate store writes to the same file. The first store must still see that write,
        // which it would not if the failed listing had left its read open.
        TBadgeStore writer(path);
        writer.PutUser(users({{"3", "D/c"}}).first());
        QCOMPARE(listed(store), expected({{"1", "D/a"}, {"2", "D/b"}, {"3", "D/c"}}));
    }
};

// Supplies a main function that runs every private slot without creating a GUI application object.
QTEST_GUILESS_MAIN(TestBadgeStore)
#include "TestBadgeStore.moc"
