#pragma once

#include "Exceptions.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <functional>
#include <optional>

// The server's database: enrolled users keyed by badge ID, temporary badge
// schedules and the badges attached to them, in SQLite (WAL mode, so readers
// never wait for a writer). One store per thread: a Qt SQL connection may only
// be used by the thread that opened it. Every change runs in one transaction.
class TBadgeStore
{
public:
    struct TUser
    {
        QString BadgeID;
        QString QVName;
        QString Record;
    };

    struct TScheduleRow
    {
        QString ID;
        QString Name;
        QString Data;
        QString Comment;
        QDateTime LastSet; // UTC; invalid when the schedule text was never set
    };

    // Creates the file, its folder and the tables when missing. Throws
    // Exception when the database cannot be opened or is not ours.
    explicit TBadgeStore(const QString &path);
    ~TBadgeStore();
    TBadgeStore(const TBadgeStore &) = delete;
    TBadgeStore &operator=(const TBadgeStore &) = delete;

    std::optional<TUser> FindUser(const QString &badgeID);
    // The product user name and record of every user, ordered by product
    // user name (case folded), then badge ID, one call of visit() per user.
    void ForEachUser(const std::function<void(const QString &qvName, const QString &record)> &visit);
    // Stores the user, replacing the one with the same badge ID.
    void PutUser(const TUser &user);
    // Stores many users in one transaction, each replacing the one with its
    // badge ID.
    void PutUsers(const QList<TUser> &users);
    qint64 UserCount();
    // Removes the user of oldBadgeID (when not empty and not the new ID) and
    // stores the new one, in one transaction.
    void ReplaceUser(const QString &oldBadgeID, const TUser &user);
    // False when no user has that badge ID.
    bool DeleteUser(const QString &badgeID);
    // Reads the stored user, lets change() edit it and stores it again, in
    // one transaction. False when no user has that badge ID.
    bool UpdateUser(const QString &badgeID, const std::function<void(TUser &)> &change);

    // Schedules in the order they were added.
    QList<TScheduleRow> AllSchedules();
    bool ScheduleExists(const QString &id);
    // Adds the schedule, or renames it when the ID is known already.
    void PutSchedule(const QString &id, const QString &name);
    // False when the schedule is unknown. Removes its badges too.
    bool DeleteSchedule(const QString &id);
    bool SetScheduleComment(const QString &id, const QString &comment);
    bool SetScheduleData(const QString &id, const QString &data, const QDateTime &lastSetUtc);

    // Badges of a schedule in the order they were attached; nullopt for an
    // unknown schedule.
    std::optional<QStringList> ScheduleBadges(const QString &id);
    // False when the schedule is unknown. A badge attached twice stays once.
    bool AddScheduleBadge(const QString &id, const QString &badgeID);
    enum class TDetach
    {
        Detached,
        UnknownSchedule,
        NotAttached,
    };
    TDetach DeleteScheduleBadge(const QString &id, const QString &badgeID);

    // True when the database holds neither users nor schedules.
    bool IsEmpty();

private:
    class TTransaction;

    QSqlQuery Prepare(const QString &sql);
    void Exec(QSqlQuery &query);
    void ExecPlain(const QString &sql);
    void CreateSchema();

    QString m_connectionName;
    QSqlDatabase m_db;
    // The look-up by badge ID runs on every GET: prepared once per store.
    std::optional<QSqlQuery> m_findUser;
};
