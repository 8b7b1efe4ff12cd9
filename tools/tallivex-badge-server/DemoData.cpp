/*
 * Fills an empty store with sample content, using only the public TBadgeStore calls. Each user is
 * built as a TQVUser, and its GetQVUserInfo text is stored as the record next to its badge ID and
 * product user name. SeedDemoData writes fixed users and three schedules, each with its text,
 * comment and attached badges. SeedSyntheticUsers generates any number of users and stores them
 * with a single PutUsers call.
 */
#include "DemoData.h"

#include "BadgeStore.h"
#include "unitTQVUser.h"

#include <QDateTime>
#include <iterator>

namespace {

// One fixed demo user: badge ID, NT domain, NT account and the value passed to SetBitCount.
struct TDemoUser
{
    const char *badgeID;
    const char *domain;
    const char *account;
    int bitCount;
};

constexpr TDemoUser Users[] = {
    {"10001", "CORP", "jsmith", 26},    {"10002", "CORP", "mgarcia", 26},
    {"10003", "CORP", "lchen", 26},     {"10004", "LAB", "akowalski", 35},
    {"10005", "LAB", "pnguyen", 35},    {"10006", "WARD4", "nightdesk", 26},
    {"10007", "WARD4", "rmueller", 26}, {"20001", "CONTRACT", "tempcover", 37},
};

struct TDemoSchedule
{
    const char *id;
    const char *name;
    const char *text;
    const char *comment;
    // Badge IDs attached to the schedule, in this order.
    std::initializer_list<const char *> badges;
};

const TDemoSchedule Schedules[] = {
    {"{6F0A2C1E-3B5D-4E7F-9A81-C2D3E4F50617}",
     "Night shift",
     "K=1,T=44,I=4,\"D=1,2,3,4,5\"",
     "Ward 4, week nights",
     {"10006", "10007"}},
    {"{7A1B3D2F-4C6E-4F80-8B92-D3E4F5061728}",
     "Weekend cover",
     "K=1,T=16,I=4,\"D=0,6\"",
     "Contractors",
     {"20001"}},
    {"{8B2C4E30-5D7F-4091-9CA3-E4F506172839}",
     "Month-end close",
     "K=2,T=18,I=3,\"M=28,29,30,31\"",
     "Finance team\r\nsecond line of the comment",
     {"10002", "10003"}},
};

constexpr const char *SyntheticDomains[] = {"CORP", "LAB", "WARD4", "CONTRACT", "CLINIC-EAST"};
constexpr const char *SyntheticSurnames[] = {"smith",   "garcia", "chen",     "kowalski", "nguyen",
                                             "mueller", "okafor", "rossi",    "tanaka",   "silva",
                                             "novak",   "haddad", "lindqvist"};
constexpr char SyntheticInitials[] = "abcdefghijklmnoprstw";

} // namespace

bool SeedSyntheticUsers(TBadgeStore &store, int count)
{
    // Only the user table is checked, so existing schedules do not stop this seed.
    if (store.UserCount() != 0)
        return false;
    constexpr int surnames = int(std::size(SyntheticSurnames));
    // std::size counts the closing NUL of the string literal, so one is subtracted, leaving 20
    // letters.
    constexpr int initials = int(std::size(SyntheticInitials)) - 1;
    QList<TBadgeStore::TUser> users;
    users.reserve(count);
    for (int i = 0; i < count; ++i) {
        TQVUser user;
        user.SetBadgeID(QString::number(1000000 + i));
        user.SetNTDomain(QString::fromLatin1(SyntheticDomains[i % int(std::size(SyntheticDomains))]));
        // The number keeps the account names distinct however many there are.
        user.SetNTName(QLatin1Char(SyntheticInitials[i % initials]) +
                       QLatin1StringView(SyntheticSurnames[(i / initials) % surnames]) + QString::number(i));
        // Every fourth user gets 35 and the rest 26. Every third user gets a pin time whose minute
        // is i % 60 padded to two digits, e.g. i = 3 gives "03".
        user.SetBitCount(i % 4 == 0 ? 35 : 26);
        if (i % 3 == 0)
            user.SetPinTime(QStringLiteral("5/1/24 10:%1:00 AM").arg(i % 60, 2, 10, QLatin1Char('0')));
        const QString record = user.GetQVUserInfo();
        users.append(TBadgeStore::TUser{user.BadgeID(), user.QVName(), record});
    }
    store.PutUsers(users);
    return true;
}

bool SeedDemoData(TBadgeStore &store)
{
    // IsEmpty covers users and schedules, so either one stops the demo seed.
    if (!store.IsEmpty())
        return false;
    for (const TDemoUser &demo : Users) {
        TQVUser user;
        user.SetBadgeID(QString::fromLatin1(demo.badgeID));
        user.SetNTDomain(QString::fromLatin1(demo.domain));
        user.SetNTName(QString::fromLatin1(demo.account));
        user.SetBitCount(demo.bitCount);
        const QString record = user.GetQVUserInfo();
        store.PutUser(TBadgeStore::TUser{user.BadgeID(), user.QVName(), record});
    }
    // One timestamp serves as the last-set time of every demo schedule.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const TDemoSchedule &demo : Schedules) {
        const QString id = QString::fromLatin1(demo.id);
        store.PutSchedule(id, QString::fromLatin1(demo.name));
        // The result flags of these calls are not checked because PutSchedule has just created the
        // schedule.
        store.SetScheduleData(id, QString::fromLatin1(demo.text), now);
        store.SetScheduleComment(id, QString::fromLatin1(demo.comment));
        for (const char *badge : demo.badges)
            store.AddScheduleBadge(id, QString::fromLatin1(badge));
    }
    return true;
}
