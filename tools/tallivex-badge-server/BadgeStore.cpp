#include "BadgeStore.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QVariant>

namespace {

constexpr QLatin1StringView SchemaVersion("1");
constexpr QLatin1StringView Application("tallivex-badge-server");

// Each store registers its own connection, because addDatabase with a name already in use would
// replace that connection. The first store gets "tallivex-badge-store-0", the next
// "tallivex-badge-store-1". Relaxed ordering is enough because only distinct numbers matter, not
// their order across threads.
QString NextConnectionName()
{
    static QAtomicInteger<quint64> counter;
    return QStringLiteral("tallivex-badge-store-%1").arg(counter.fetchAndAddRelaxed(1));
}

// A null QString binds as SQL NULL; the columns hold empty text instead.
QString Text(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

// Ordering and matching key of the product user name.
QString NameKey(const QString &qvName)
{
    // Case folding gives "JSmith" and "jsmith" the same key for sorting and matching; Text turns a
    // null result into empty text for the NOT NULL column.
    return Text(qvName.toCaseFolded());
}

} // namespace

// BEGIN IMMEDIATE takes the write lock at once, so two writers never both
// hold a read snapshot they then fail to upgrade; the busy time-out makes the
// second one wait instead of failing.
class TBadgeStore::TTransaction
{
public:
    // If BEGIN IMMEDIATE fails, the constructor throws, so no destructor runs and no ROLLBACK is
    // sent for a transaction that never started.
    explicit TTransaction(TBadgeStore &store) : m_store(store)
    {
        m_store.ExecPlain(QStringLiteral("BEGIN IMMEDIATE"));
    }
    // Any exit without Commit rolls back, whether an early return or a thrown Exception. The
    // ROLLBACK goes through a plain QSqlQuery rather than ExecPlain, so a failure here only
    // returns false instead of throwing out of a destructor.
    ~TTransaction()
    {
        if (!m_committed) {
            QSqlQuery rollback(m_store.m_db);
            rollback.exec(QStringLiteral("ROLLBACK"));
        }
    }
    TTransaction(const TTransaction &) = delete;
    TTransaction &operator=(const TTransaction &) = delete;

    // m_committed is set only after COMMIT succeeds; if COMMIT throws, the destructor still sends
    // ROLLBACK.
    void Commit()
    {
        m_store.ExecPlain(QStringLiteral("COMMIT"));
        m_committed = true;
    }

private:
    // Every transaction is a local inside a store method, so the store always outlives it.
    TBadgeStore &m_store;
    bool m_committed = false;
};

TBadgeStore::TBadgeStore(const QString &path) : m_connectionName(NextConnectionName())
{
    const QFileInfo file(path);
    // The folder is created first because SQLite creates a missing database file but not its
    // missing parent folders.
    if (!QDir().mkpath(file.absolutePath()))
        throw Exception(QStringLiteral("Cannot create the database folder %1").arg(file.absolutePath()));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(file.absoluteFilePath());
    // The busy time-out of 30000 ms lets a statement wait up to 30 seconds for another
    // connection's lock before it fails.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
    if (!m_db.open())
        throw Exception(QStringLiteral("Cannot open the database %1: %2").arg(path, m_db.lastError().text()));
    try {
        // WAL is a property of the file and survives; the others are per connection.
        ExecPlain(QStringLiteral("PRAGMA journal_mode=WAL"));
        ExecPlain(QStringLiteral("PRAGMA synchronous=NORMAL"));
        // Needed for the ON DELETE CASCADE of schedule_badges; SQLite leaves foreign key checks
        // off on each new connection unless told otherwise.
        ExecPlain(QStringLiteral("PRAGMA foreign_keys=ON"));
        // Listing every user reads the whole table: map it rather than copy
        // every page through read().
        ExecPlain(QStringLiteral("PRAGMA mmap_size=268435456"));
        // CreateSchema runs inside the try, so a schema version mismatch also reaches the cleanup
        // below.
        CreateSchema();
    } catch (const Exception &error) {
        m_db.close();
        // The handle in m_db is dropped before removeDatabase because Qt treats a connection as
        // still in use while any QSqlDatabase copy refers to it.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        // The message gains the path, e.g. "Cannot use the database PATH: the database has schema
        // version 2, this server knows 1".
        throw Exception(QStringLiteral("Cannot use the database %1: %2").arg(path, error.Message()));
    }
}

TBadgeStore::~TBadgeStore()
{
    // The cached query is released first, since a live QSqlQuery on the connection would keep it
    // in use when removeDatabase runs.
    m_findUser.reset();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlQuery TBadgeStore::Prepare(const QString &sql)
{
    QSqlQuery query(m_db);
    // Forward-only results keep no earlier rows for scrolling back; every caller here reads each
    // row once, in order.
    query.setForwardOnly(true);
    if (!query.prepare(sql))
        throw Exception(QStringLiteral("Database error: ") + query.lastError().text());
    return query;
}

// Exec runs prepared queries with bound values; ExecPlain runs fixed SQL that has no parameters.
void TBadgeStore::Exec(QSqlQuery &query)
{
    if (!query.exec())
        throw Exception(QStringLiteral("Database error: ") + query.lastError().text());
}

void TBadgeStore::ExecPlain(const QString &sql)
{
    QSqlQuery query(m_db);
    if (!query.exec(sql))
        throw Exception(QStringLiteral("Database error: ") + query.lastError().text());
}

void TBadgeStore::CreateSchema()
{
    // All schema steps share one write transaction, so a file seen for the first time gets either
    // the full schema with its version rows or nothing.
    TTransaction transaction(*this);
    ExecPlain(QStringLiteral("CREATE TABLE IF NOT EXISTS meta (name TEXT PRIMARY KEY, value TEXT NOT NULL)"));
    QSqlQuery version = Prepare(QStringLiteral("SELECT value FROM meta WHERE name = 'schema'"));
    Exec(version);
    // No row means a new or unversioned file, which gets the rows below; a row with another value
    // is refused.
    const bool versioned = version.next();
    const QString known = versioned ? version.value(0).toString() : QString();
    // A statement still open would keep the schema changes below from
    // dropping anything ("database table is locked").
    version.finish();
    if (versioned) {
        // A throw here leaves the transaction uncommitted, so its destructor rolls it back before
        // the constructor rewraps the message.
        if (known != SchemaVersion)
            throw Exception(QStringLiteral("the database has schema version %1, this server knows %2")
                                .arg(known, SchemaVersion));
    } else {
        // Both meta rows go in with one statement: the schema version and the application name.
        QSqlQuery insert = Prepare(QStringLiteral("INSERT INTO meta (name, value) VALUES ('schema', ?), "
                                                  "('application', ?)"));
        insert.addBindValue(QString(SchemaVersion));
        insert.addBindValue(QString(Application));
        Exec(insert);
    }
    // badgeid as primary key keeps one user per badge, the rule that INSERT OR REPLACE relies on;
    // qvname_key holds NameKey(qvname) for ordering.
    ExecPlain(QStringLiteral("CREATE TABLE IF NOT EXISTS users ("
                             "badgeid TEXT PRIMARY KEY, qvname TEXT NOT NULL, qvname_key TEXT NOT NULL, "
                             "record TEXT NOT NULL)"));
    // Listing users reads this index alone, in its order, with no look-up
    // into the table per row; the older index of its two leading columns
    // serves nothing it does not.
    ExecPlain(
        QStringLiteral("CREATE INDEX IF NOT EXISTS users_listing ON users (qvname_key, badgeid, qvname, "
                       "record)"));
    // On a file that still has the older index it is removed here; on a new file this does
    // nothing.
    ExecPlain(QStringLiteral("DROP INDEX IF EXISTS users_by_name"));
    // seq AUTOINCREMENT gives the insertion order that AllSchedules returns. COLLATE NOCASE on id
    // makes IDs that differ only in ASCII letter case the same schedule, both for the UNIQUE rule
    // and for "id = ?" look-ups.
    ExecPlain(QStringLiteral("CREATE TABLE IF NOT EXISTS schedules ("
                             "seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE COLLATE NOCASE, "
                             "name TEXT NOT NULL DEFAULT '', data TEXT NOT NULL DEFAULT '', "
                             "comment TEXT NOT NULL DEFAULT '', last_set TEXT)"));
    // schedule_id uses the same NOCASE collation. UNIQUE (schedule_id, badgeid) lets INSERT OR
    // IGNORE in AddScheduleBadge keep a badge only once, and seq keeps the order of attachment.
    ExecPlain(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS schedule_badges ("
        "seq INTEGER PRIMARY KEY AUTOINCREMENT, "
        "schedule_id TEXT NOT NULL COLLATE NOCASE REFERENCES schedules (id) ON DELETE CASCADE, "
        "badgeid TEXT NOT NULL, UNIQUE (schedule_id, badgeid))"));
    transaction.Commit();
}

std::optional<TBadgeStore::TUser> TBadgeStore::FindUser(const QString &badgeID)
{
    // Prepared on first use and kept in m_findUser for every later call on this store.
    if (!m_findUser)
        m_findUser = Prepare(QStringLiteral("SELECT badgeid, qvname, record FROM users WHERE badgeid = ?"));
    QSqlQuery &query = *m_findUser;
    query.addBindValue(Text(badgeID));
    Exec(query);
    std::optional<TUser> user;
    if (query.next())
        user = TUser{query.value(0).toString(), query.value(1).toString(), query.value(2).toString()};
    // An unfinished statement would keep this connection's read snapshot open.
    query.finish();
    return user;
}

void TBadgeStore::ForEachUser(const std::function<void(const QString &qvName, const QString &record)> &visit)
{
    // The ORDER BY matches the leading columns of users_listing, so the rows can come in index
    // order without a sort; each row goes to visit() as it is read, and nothing is collected.
    QSqlQuery query =
        Prepare(QStringLiteral("SELECT qvname, record FROM users ORDER BY qvname_key, badgeid"));
    Exec(query);
    while (query.next())
        visit(query.value(0).toString(), query.value(1).toString());
}

void TBadgeStore::PutUser(const TUser &user)
{
    // A null old ID fails the isEmpty test in ReplaceUser, so only the insert-or-replace runs, in
    // its own transaction.
    ReplaceUser(QString(), user);
}

void TBadgeStore::PutUsers(const QList<TUser> &users)
{
    // One transaction covers the whole list: an Exception on any row rolls back every row stored
    // before it, and an empty list commits nothing.
    TTransaction transaction(*this);
    QSqlQuery put =
        Prepare(QStringLiteral("INSERT OR REPLACE INTO users (badgeid, qvname, qvname_key, record) "
                               "VALUES (?, ?, ?, ?)"));
    for (const TUser &user : users) {
        // Binding by position overwrites the previous row's values, so one prepared statement
        // serves every user; a later user in the list with an earlier user's badge ID replaces
        // that user.
        put.bindValue(0, Text(user.BadgeID));
        put.bindValue(1, Text(user.QVName));
        put.bindValue(2, NameKey(user.QVName));
        put.bindValue(3, Text(user.Record));
        Exec(put);
    }
    transaction.Commit();
}

qint64 TBadgeStore::UserCount()
{
    QSqlQuery query = Prepare(QStringLiteral("SELECT COUNT(*) FROM users"));
    Exec(query);
    // With no result row the count is reported as 0.
    return query.next() ? query.value(0).toLongLong() : 0;
}

void TBadgeStore::ReplaceUser(const QString &oldBadgeID, const TUser &user)
{
    TTransaction transaction(*this);
    // Example: old "10001" with a new user "10009" deletes 10001, then inserts 10009. With old
    // "10001" and new "10001" the delete is skipped, since INSERT OR REPLACE overwrites that row
    // anyway.
    if (!oldBadgeID.isEmpty() && oldBadgeID != user.BadgeID) {
        QSqlQuery remove = Prepare(QStringLiteral("DELETE FROM users WHERE badgeid = ?"));
        remove.addBindValue(oldBadgeID);
        Exec(remove);
    }
    QSqlQuery put =
        Prepare(QStringLiteral("INSERT OR REPLACE INTO users (badgeid, qvname, qvname_key, record) "
                               "VALUES (?, ?, ?, ?)"));
    put.addBindValue(Text(user.BadgeID));
    put.addBindValue(Text(user.QVName));
    put.addBindValue(NameKey(user.QVName));
    put.addBindValue(Text(user.Record));
    Exec(put);
    transaction.Commit();
}

bool TBadgeStore::DeleteUser(const QString &badgeID)
{
    TTransaction transaction(*this);
    QSqlQuery remove = Prepare(QStringLiteral("DELETE FROM users WHERE badgeid = ?"));
    remove.addBindValue(Text(badgeID));
    Exec(remove);
    // badgeid is the primary key, so the count of removed rows is 0 or 1.
    const bool removed = remove.numRowsAffected() > 0;
    transaction.Commit();
    return removed;
}

bool TBadgeStore::UpdateUser(const QString &badgeID, const std::function<void(TUser &)> &change)
{
    TTransaction transaction(*this);
    // The read happens inside the write transaction, so no other writer can change the row between
    // FindUser and the UPDATE.
    std::optional<TUser> user = FindUser(badgeID);
    // Returning here leaves the transaction uncommitted, and its destructor rolls back a
    // transaction that changed nothing.
    if (!user)
        return false;
    change(*user);
    // Only qvname, its key and record are written, and the WHERE uses the original badgeID, so a
    // BadgeID altered by change() is not stored.
    QSqlQuery put = Prepare(QStringLiteral("UPDATE users SET qvname = ?, qvname_key = ?, record = ? "
                                           "WHERE badgeid = ?"));
    put.addBindValue(Text(user->QVName));
    put.addBindValue(NameKey(user->QVName));
    put.addBindValue(Text(user->Record));
    put.addBindValue(Text(badgeID));
    Exec(put);
    transaction.Commit();
    return true;
}

QList<TBadgeStore::TScheduleRow> TBadgeStore::AllSchedules()
{
    QSqlQuery query =
        Prepare(QStringLiteral("SELECT id, name, data, comment, last_set FROM schedules ORDER BY seq"));
    Exec(query);
    QList<TScheduleRow> schedules;
    while (query.next()) {
        TScheduleRow row{query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                         query.value(3).toString(), QDateTime()};
        // A NULL last_set, for a schedule whose text was never set, leaves LastSet invalid; a
        // stored value is parsed in the same ISO format that SetScheduleData writes.
        if (!query.value(4).isNull())
            row.LastSet = QDateTime::fromString(query.value(4).toString(), Qt::ISODateWithMs);
        schedules.append(row);
    }
    return schedules;
}

bool TBadgeStore::ScheduleExists(const QString &id)
{
    // "id = ?" compares with the column's NOCASE collation, so an ID in another letter case still
    // finds the schedule.
    QSqlQuery query = Prepare(QStringLiteral("SELECT 1 FROM schedules WHERE id = ?"));
    query.addBindValue(Text(id));
    Exec(query);
    return query.next();
}

void TBadgeStore::PutSchedule(const QString &id, const QString &name)
{
    TTransaction transaction(*this);
    // For a known ID the upsert changes only the name, keeping seq, data, comment and last_set; a
    // new schedule gets the column defaults and a NULL last_set.
    QSqlQuery put = Prepare(QStringLiteral("INSERT INTO schedules (id, name) VALUES (?, ?) "
                                           "ON CONFLICT (id) DO UPDATE SET name = excluded.name"));
    put.addBindValue(Text(id));
    put.addBindValue(Text(name));
    Exec(put);
    transaction.Commit();
}

bool TBadgeStore::DeleteSchedule(const QString &id)
{
    TTransaction transaction(*this);
    // The badge rows are deleted explicitly before the schedule. For an unknown ID both deletes
    // match nothing, and the result is false.
    QSqlQuery badges = Prepare(QStringLiteral("DELETE FROM schedule_badges WHERE schedule_id = ?"));
    badges.addBindValue(Text(id));
    Exec(badges);
    QSqlQuery remove = Prepare(QStringLiteral("DELETE FROM schedules WHERE id = ?"));
    remove.addBindValue(Text(id));
    Exec(remove);
    // The result comes from the schedules delete alone, not from how many badges went with it.
    const bool removed = remove.numRowsAffected() > 0;
    transaction.Commit();
    return removed;
}

bool TBadgeStore::SetScheduleComment(const QString &id, const QString &comment)
{
    TTransaction transaction(*this);
    QSqlQuery update = Prepare(QStringLiteral("UPDATE schedules SET comment = ? WHERE id = ?"));
    update.addBindValue(Text(comment));
    update.addBindValue(Text(id));
    Exec(update);
    // No affected row means no schedule has that ID; the same holds in SetScheduleData.
    const bool updated = update.numRowsAffected() > 0;
    transaction.Commit();
    return updated;
}

bool TBadgeStore::SetScheduleData(const QString &id, const QString &data, const QDateTime &lastSetUtc)
{
    TTransaction transaction(*this);
    QSqlQuery update = Prepare(QStringLiteral("UPDATE schedules SET data = ?, last_set = ? WHERE id = ?"));
    update.addBindValue(Text(data));
    // The time is converted to UTC before formatting, so a local-time argument is stored as the
    // same instant.
    update.addBindValue(lastSetUtc.toUTC().toString(Qt::ISODateWithMs));
    update.addBindValue(Text(id));
    Exec(update);
    const bool updated = update.numRowsAffected() > 0;
    transaction.Commit();
    return updated;
}

std::optional<QStringList> TBadgeStore::ScheduleBadges(const QString &id)
{
    // One read transaction, so the list belongs to the schedule just checked.
    ExecPlain(QStringLiteral("BEGIN"));
    struct TEnd
    {
        TBadgeStore &store;
        // TEnd is built only after BEGIN succeeded. It ends the read transaction on every way out:
        // the nullopt return, the normal return and a thrown Exception.
        ~TEnd()
        {
            QSqlQuery end(store.m_db);
            end.exec(QStringLiteral("COMMIT"));
        }
    } end{*this};
    if (!ScheduleExists(id))
        return std::nullopt;
    QSqlQuery query =
        Prepare(QStringLiteral("SELECT badgeid FROM schedule_badges WHERE schedule_id = ? ORDER BY seq"));
    query.addBindValue(Text(id));
    Exec(query);
    QStringList badges;
    while (query.next())
        badges.append(query.value(0).toString());
    return badges;
}

bool TBadgeStore::AddScheduleBadge(const QString &id, const QString &badgeID)
{
    TTransaction transaction(*this);
    if (!ScheduleExists(id))
        return false;
    // Inserting through a SELECT from schedules stores the ID as the schedule row spells it,
    // whatever case the caller used. A badge already attached is dropped by the UNIQUE rule, and
    // the call still returns true.
    QSqlQuery insert = Prepare(QStringLiteral("INSERT OR IGNORE INTO schedule_badges (schedule_id, badgeid) "
                                              "SELECT id, ? FROM schedules WHERE id = ?"));
    insert.addBindValue(Text(badgeID));
    insert.addBindValue(Text(id));
    Exec(insert);
    transaction.Commit();
    return true;
}

TBadgeStore::TDetach TBadgeStore::DeleteScheduleBadge(const QString &id, const QString &badgeID)
{
    TTransaction transaction(*this);
    // The three outcomes: no such schedule, a badge removed, or a known schedule without that
    // badge.
    if (!ScheduleExists(id))
        return TDetach::UnknownSchedule;
    QSqlQuery remove =
        Prepare(QStringLiteral("DELETE FROM schedule_badges WHERE schedule_id = ? AND badgeid = ?"));
    remove.addBindValue(Text(id));
    remove.addBindValue(Text(badgeID));
    Exec(remove);
    const bool removed = remove.numRowsAffected() > 0;
    transaction.Commit();
    return removed ? TDetach::Detached : TDetach::NotAttached;
}

bool TBadgeStore::IsEmpty()
{
    QSqlQuery query =
        Prepare(QStringLiteral("SELECT (SELECT COUNT(*) FROM users) + (SELECT COUNT(*) FROM schedules)"));
    Exec(query);
    return query.next() && query.value(0).toLongLong() == 0;
}
