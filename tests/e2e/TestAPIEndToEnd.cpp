// The API objects against the real tallivex-badge-server, announcing each
// server version through several cipher and compression pairs: the user
// commands and the schedule commands, with the protected replies of the old
// versions opened as the callers open them.

#include "AnsiCodePage.h"
#include "E2EFixture.h"
#include "unitAPICommands.h"
#include "unitAPIManagementTCP.h"
#include "unitAPIUserTCP.h"
#include "unitProtectedText.h"
#include "unitSharedSchedule.h"
#include "unitTQVUser.h"

#include <QTest>
#include <algorithm>

namespace {

// The exact Source string expected on errors raised by the admin object for rejected commands.
const QString AdminSource = QStringLiteral("unitAPIManagementTCPTTCPAdminObject");
// Kept as int32_t so it compares directly with Failure::code.
constexpr int32_t Unexpected = static_cast<int32_t>(0x8000FFFFu);

// In the rows, these are protocols 100 (version 1.0) and 101 (versions 1.9 and 2.1). Their GET
// replies must be unprotected before TQVUser can parse them.
bool GetReplyProtected(int protocol)
{
    return protocol == 100 || protocol == 101;
}
// User lists are protected only at 101 and 200. At 202 and above they are plain, and at 100 the
// list is never read.
bool UserListProtected(int protocol)
{
    return protocol == 101 || protocol == 200;
}
// Among the rows, only protocols 202, 203 and 300 accept an edit. The others expect the
// not-supported error.
bool CanEdit(int protocol)
{
    return protocol != 100 && protocol != 101 && protocol != 200;
}

// Builds the record text through TQVUser, so the test never formats a record by hand. A bit count
// of 0 and an empty PIN are the defaults.
QString record(const QString &badge, const QString &domain, const QString &account, int bitCount = 0,
               const QString &pin = QString())
{
    TQVUser user;
    user.SetBadgeID(badge);
    user.SetNTDomain(domain);
    user.SetNTName(account);
    user.SetBitCount(bitCount);
    user.SetPinData(pin);
    return user.GetQVUserInfo();
}

// What the caller of the given protocol reads from a GET reply.
TQVUser lookUp(IRFUsers &users, const QString &badge, int protocol)
{
    const QString reply = users.GetQVUserInfoFromID(badge);
    // A protected reply is turned back into bytes through the ANSI code page before UnprotectText.
    // This mirrors Write, which stores one character per protected byte.
    return TQVUser(GetReplyProtected(protocol) ? UnprotectText(AnsiCodePage::FromUnicode(reply)) : reply);
}

// The badge IDs of a user search, sorted.
QStringList search(IRFAdmin &admin, const QString &searchText, int protocol)
{
    const QString xml = admin.GetAllUsers(APIText::UserSearchFilter(searchText));
    // Stays empty unless the protocol protects the list.
    APIText::TUnprotectFunction unprotect;
    if (UserListProtected(protocol))
        unprotect = [](const QByteArray &text) { return UnprotectText(text); };
    QStringList badges;
    for (const QString &text : APIText::ReadUserList(xml, unprotect))
        badges << TQVUser(text).BadgeID();
    // Sorted so the comparisons do not depend on the order the server returns.
    badges.sort();
    return badges;
}

// Result of failureOf. When the work returns normally, failed stays false and the other fields
// stay empty.
struct Failure
{
    bool failed = false;
    int32_t code = 0;
    QString message;
    QString source;
};

// Catches only EOleException. Any other exception propagates and fails the test.
template<typename Work>
Failure failureOf(Work &&work)
{
    Failure failure;
    try {
        work();
    } catch (const EOleException &error) {
        // Copies the code, message and source, so each test can check all three.
        failure = {true, error.ErrorCode(), error.Message(), error.Source()};
    }
    return failure;
}

// Linear search by ID. The returned pointer points into list and is valid only while list is
// neither changed nor destroyed.
const APIText::TScheduleInfo *findSchedule(const QList<APIText::TScheduleInfo> &list, const QString &id)
{
    const auto found = std::find_if(list.cbegin(), list.cend(), [&id](const APIText::TScheduleInfo &info) {
        return info.ScheduleID == id;
    });
    // Returns nullptr when no schedule has that ID.
    return found == list.cend() ? nullptr : &*found;
}

} // namespace

class TestAPIEndToEnd : public QObject
{
    Q_OBJECT

private:
    // Constructed with the test object, so TALLIVEX_CONFIG_DIR is set before initTestCase. Each
    // row rewrites the store.
    E2E::TClientStore m_store;
    // Shared by all rows. Each Start stops the previous server and creates a new database, so rows
    // do not see each other's users or schedules.
    E2E::TBadgeServer m_server;

    // One server version, one method pair, one hash and optionally a shared
    // transport key on both sides.
    static void addVariants()
    {
        // Column names must match the QFETCH calls in startVariant and in the tests.
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<QString>("hash");
        QTest::addColumn<QString>("encryption");
        QTest::addColumn<QString>("compression");
        QTest::addColumn<QString>("transportKey");

        QTest::newRow("1.0 RIJNDAEL NONE") << "1.0" << 100 << "MD5"
                                           << "RIJNDAEL"
                                           << "NONE"
                                           << "";
        QTest::newRow("1.9 RIJNDAEL VCLZIP, stored key") << "1.9" << 101 << "WHIRLPOOL"
                                                         << "RIJNDAEL"
                                                         << "VCLZIP"
                                                         << "s3cret shared key";
        QTest::newRow("2.0 BLOWFISH NONE") << "2.0" << 200 << "MD5"
                                           << "BLOWFISH"
                                           << "NONE"
                                           << "";
        // A non-ASCII key checks that the key survives the code-page round trip on both sides.
        // This row uses protocol 101, so its replies are unprotected.
        QTest::newRow("2.1 TWOFISH VCLZIP, stored key")
            << "2.1" << 101 << "MD5"
            << "TWOFISH"
            << "VCLZIP" << QStringLiteral("cl\u00e9 partag\u00e9e");
        QTest::newRow("2.2 SERPENT NONE") << "2.2" << 202 << "WHIRLPOOL"
                                          << "SERPENT"
                                          << "NONE"
                                          << "";
        QTest::newRow("2.7 RIJNDAEL128 VCLZIP") << "2.7" << 203 << "MD5"
                                                << "RIJNDAEL128"
                                                << "VCLZIP"
                                                << "";
        QTest::newRow("3.0 RIJNDAEL256 VCLZIP") << "3.0" << 300 << "MD5"
                                                << "RIJNDAEL256"
                                                << "VCLZIP"
                                                << "";
        QTest::newRow("3.0 BLOWFISH256 NONE") << "3.0" << 300 << "WHIRLPOOL"
                                              << "BLOWFISH256"
                                              << "NONE"
                                              << "";
        QTest::newRow("3.0 NONE NONE") << "3.0" << 300 << "MD5"
                                       << "NONE"
                                       << "NONE"
                                       << "";
    }

    // Starts the server of the current row and writes the client store to
    // match it.
    bool startVariant()
    {
        QFETCH(QString, version);
        QFETCH(QString, hash);
        QFETCH(QString, encryption);
        QFETCH(QString, compression);
        QFETCH(QString, transportKey);
        // The version and hash are always passed. The key is passed only when the row has one,
        // which matches Write storing Key only for a non-empty key.
        QStringList arguments{"--quiet", "--server-version", version, "--hash", hash};
        if (!transportKey.isEmpty())
            arguments << "--transport-key" << transportKey;
        QString error;
        if (!m_server.Start(arguments, error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        E2E::TClientSettings settings;
        // The port is known only after Start, because the server binds port 0 and the system
        // chooses the port.
        settings.Port = m_server.Port();
        settings.Encryption = encryption;
        settings.Compression = compression;
        settings.TransportKey = transportKey;
        // Written after Start because the client needs the server's port.
        m_store.Write(settings);
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_store.IsValid());
        // Registers the codecs once, before any row runs.
        E2E::InitCodecs();
    }
    void cleanup()
    {
        // Prints the server's stderr only when the test failed, to help diagnose it.
        if (QTest::currentTestFailed())
            qWarning("server stderr: %s", m_server.StandardError().constData());
        // The server must have lived through the test and stop cleanly.
        if (m_server.Port() != 0) {
            // A non-zero port means this row started a server. It must still be running, not
            // crashed, and must exit with code 0.
            QVERIFY(m_server.IsRunning());
            QCOMPARE(m_server.Stop(), 0);
        }
    }

    void users_data() { addVariants(); }
    void users()
    {
        QFETCH(int, protocol);
        QVERIFY(startVariant());
        TTCPUserObject users;
        const std::shared_ptr<IRFAdmin> admin =
            std::make_shared<TTCPAdminObject>(true, QString(), -1, QString(), QString());
        // Both objects report 0 before any exchange. The version is learned from a reply.
        QCOMPARE(users.ProtocolVersion(), 0);
        QCOMPARE(admin->ProtocolVersion(), 0);

        // ADD; a blank and non-ASCII letters in a record too.
        const QString smith = record("4711", "CORP", "jsmith", 26, "1234");
        admin->AddUser(smith);
        admin->AddUser(record("4712", "CORP", "JDoe"));
        admin->AddUser(record("4713", "LAB", QStringLiteral("Ren\u00e9 Smithers")));
        // The admin object now knows the server's protocol. The user object stays at 0 until its
        // own first request at the GET below.
        QCOMPARE(admin->ProtocolVersion(), protocol);

        // GET, opened as the callers of this version open it.
        const TQVUser found = lookUp(users, "4711", protocol);
        QCOMPARE(users.ProtocolVersion(), protocol);
        QCOMPARE(found.BadgeID(), QStringLiteral("4711"));
        QCOMPARE(found.NTName(), QStringLiteral("jsmith"));
        QCOMPARE(found.NTDomain(), QStringLiteral("CORP"));
        QCOMPARE(found.QVName(), QStringLiteral("CORP/jsmith"));
        QCOMPARE(found.BitCount(), 26);
        QCOMPARE(found.PinData(), QStringLiteral("1234"));
        QCOMPARE(lookUp(users, "4713", protocol).NTName(), QStringLiteral("Ren\u00e9 Smithers"));
        // An unknown badge gives a record whose BadgeID is empty, not an exception.
        QCOMPARE(lookUp(users, "9999", protocol).BadgeID(), QString());

        // GETALL: the pattern without regard to case against the user name.
        if (protocol == 100) {
            // Not supported: the reply is not read, and nothing fails.
            admin->GetAllUsers(APIText::UserSearchFilter("smi"));
            QCOMPARE(admin->ProtocolVersion(), 100);
        } else {
            // "SMI" matches jsmith and René Smithers regardless of case. "*doe*" matches JDoe, an
            // empty pattern matches all three, and "lab/renÉ" matches the domain/name form with an
            // accented letter of different case.
            QCOMPARE(search(*admin, "SMI", protocol), (QStringList{"4711", "4713"}));
            QCOMPARE(search(*admin, "*doe*", protocol), QStringList{"4712"});
            QCOMPARE(search(*admin, "", protocol), (QStringList{"4711", "4712", "4713"}));
            QCOMPARE(search(*admin, "lab/ren\u00c9", protocol), QStringList{"4713"});
            QCOMPARE(search(*admin, "nobody", protocol), QStringList{});
        }

        // EDIT, or the not-supported error after the exchange.
        const QString renamed = record("4711", "CORP", "jsmith2", 26, "1234");
        // EditUser takes the old record and the new one. Only the account name changes here.
        const Failure edit = failureOf([&] { admin->EditUser(smith, renamed); });
        QCOMPARE(edit.failed, !CanEdit(protocol));
        if (edit.failed) {
            QCOMPARE(edit.code, -21000);
            QCOMPARE(edit.message, QStringLiteral("Error Message"));
            // After a rejected edit, the stored record still has the old name.
            QCOMPARE(lookUp(users, "4711", protocol).NTName(), QStringLiteral("jsmith"));
        } else {
            QCOMPARE(lookUp(users, "4711", protocol).NTName(), QStringLiteral("jsmith2"));
            // The new name is also visible to search, not only to GET.
            QCOMPARE(search(*admin, "smith2", protocol), QStringList{"4711"});
        }

        // SP: the PIN reset empties the PIN and sets bit count and time.
        const QString when = QStringLiteral("5/1/2024 10:00 AM");
        // Builds the PIN-reset record for badge 4711 with the given time.
        admin->SetPinData(APIText::PinResetRecord("4711", when));
        const TQVUser reset = lookUp(users, "4711", protocol);
        QCOMPARE(reset.PinData(), QString());
        QCOMPARE(reset.BitCount(), 0);
        QCOMPARE(reset.PinTime(), when);
        // The domain is unchanged, so the reset touches only the PIN fields.
        QCOMPARE(reset.NTDomain(), QStringLiteral("CORP"));

        // DELETE, and DELETE of a badge that is not enrolled (passing).
        admin->DeleteUser("4712");
        QCOMPARE(lookUp(users, "4712", protocol).BadgeID(), QString());
        // The second delete is rejected and raised, even though error raising applies only to
        // classified errors elsewhere.
        const Failure again = failureOf([&] { admin->DeleteUser("4712"); });
        QVERIFY(again.failed);
        QCOMPARE(again.code, Unexpected);
        QCOMPARE(again.message, QStringLiteral("Badge 4712 is not enrolled"));
        // Skipped at protocol 100, where the list reply is never read.
        if (protocol != 100)
            QCOMPARE(search(*admin, "", protocol), (QStringList{"4711", "4713"}));

        // The same object also serves IServerAdmin. It reports the protocol number, for example
        // 203 for the 2.7 row.
        const auto server = std::dynamic_pointer_cast<IServerAdmin>(admin);
        QVERIFY(server);
        QCOMPARE(server->GetServerVersion(), uint32_t(protocol));
    }

    void schedules_data() { addVariants(); }
    void schedules()
    {
        QFETCH(int, protocol);
        QVERIFY(startVariant());
        const std::shared_ptr<IRFAdmin> admin =
            std::make_shared<TTCPAdminObject>(true, QString(), -1, QString(), QString());
        // The admin object also implements ISchedAdmin. The schedule calls below go through this
        // cast.
        const auto schedules = std::dynamic_pointer_cast<ISchedAdmin>(admin);
        QVERIFY(schedules);

        const QString nights = APIText::NewScheduleID();
        const QString unnamed = APIText::NewScheduleID();
        // The rule contains quotes and a comma inside "D=1,3", and the comment contains CRLF and
        // quotes. Reading the list back must keep this nested comma text whole.
        const QString rule = QStringLiteral("K=1,T=16,I=2,\"D=1,3\"");
        const QString comment = QStringLiteral("Ward 4, nights\r\n\"quiet\" please");
        schedules->AddSchedule(nights, "Nights");
        schedules->SetSchedule(nights, rule);
        schedules->SetScheduleComment(nights, comment);
        schedules->AddSchedule(unnamed, "");
        // Schedule commands alone are enough for the admin object to learn the protocol.
        QCOMPARE(admin->ProtocolVersion(), protocol);

        // GS: three levels of comma text come back whole.
        QList<APIText::TScheduleInfo> list = APIText::ReadScheduleList(schedules->GetAllSchedules());
        // Exactly two schedules: "nights" and the unnamed one.
        QCOMPARE(list.size(), 2);
        const APIText::TScheduleInfo *info = findSchedule(list, nights);
        QVERIFY(info);
        QCOMPARE(info->Name, QStringLiteral("Nights"));
        QCOMPARE(info->ScheduleText, rule);
        QCOMPARE(info->Comment, comment);
        QVERIFY(!info->LastSet.isEmpty());
        TSchedule schedule;
        // Parsing the rule: K=1 gives ikWeekly, T=16 the time, I=2 the interval, and "D=1,3" days
        // 1 and 3 but not day 2.
        schedule.FromString(info->ScheduleText);
        QCOMPARE(schedule.Kind(), ikWeekly);
        QCOMPARE(schedule.Time(), 16);
        QCOMPARE(schedule.Interval(), 2);
        QVERIFY(schedule.Day(1) && schedule.Day(3) && !schedule.Day(2));
        const APIText::TScheduleInfo *other = findSchedule(list, unnamed);
        QVERIFY(other);
        QCOMPARE(other->Name, QString());
        // LastSet is empty for the unnamed schedule. "nights", which had SetSchedule called, has
        // one.
        QCOMPARE(other->LastSet, QString());

        // ABS, GBS in order, DBS.
        schedules->AddBadgeIDToSchedule(nights, "4711");
        schedules->AddBadgeIDToSchedule(nights, "4713");
        // Badges come back in the order they were added.
        QCOMPARE(APIText::ReadScheduleBadgeList(schedules->GetAllBadgesInSchedule(nights)),
                 (QStringList{"4711", "4713"}));
        QCOMPARE(APIText::ReadScheduleBadgeList(schedules->GetAllBadgesInSchedule(unnamed)), QStringList{});
        schedules->DeleteBadgeIDFromSchedule(nights, "4711");
        QCOMPARE(APIText::ReadScheduleBadgeList(schedules->GetAllBadgesInSchedule(nights)),
                 QStringList{"4713"});

        // With error raising on, a rejected command is raised classified.
        const Failure detach = failureOf([&] { schedules->DeleteBadgeIDFromSchedule(nights, "4711"); });
        // The rejected detach comes back as -10000 with the admin Source. Its message is upper
        // case with the schedule ID appended.
        QVERIFY(detach.failed);
        QCOMPARE(detach.code, -10000);
        QCOMPARE(detach.source, AdminSource);
        QCOMPARE(detach.message, QStringLiteral("BADGE 4711 IS NOT ATTACHED TO SCHEDULE ") + nights);

        // DS.
        schedules->DeleteSchedule(nights);
        list = APIText::ReadScheduleList(schedules->GetAllSchedules());
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().ScheduleID, unnamed);
        schedules->DeleteSchedule(unnamed);
        // With no schedules left, the reply is an empty string rather than an empty list text.
        QCOMPARE(schedules->GetAllSchedules(), QString());

        // With error raising off, the same rejections look like success.
        const auto quiet = std::make_shared<TTCPAdminObject>(false, QString(), -1, QString(), QString());
        // "nights" no longer exists, so these calls are rejected. With raising off, none of them
        // throws, and the query returns an empty string.
        QCOMPARE(quiet->GetAllBadgesInSchedule(nights), QString());
        quiet->AddBadgeIDToSchedule(nights, "4711");
        quiet->SetSchedule(nights, rule);
        // The three calls above leave the version at 0. Only the GetAllSchedules reply sets it.
        QCOMPARE(quiet->ProtocolVersion(), 0);
        QCOMPARE(quiet->GetAllSchedules(), QString());
        QCOMPARE(quiet->ProtocolVersion(), protocol);
    }

    // A client whose stored key differs from the server's: the server cannot
    // read the request, and the failure is reported, not a wrong record
    // stored.
    void mismatchedTransportKey()
    {
        QString error;
        // Not data-driven: a fixed 2.2 server with its own key, which the client below does not
        // share.
        QVERIFY2(m_server.Start({"--quiet", "--server-version", "2.2", "--transport-key", "the server's key"},
                                error),
                 qPrintable(error));
        E2E::TClientSettings settings;
        settings.Port = m_server.Port();
        // The client asks for a method pair different from any row, with a different key.
        settings.Encryption = QStringLiteral("RIJNDAEL256");
        settings.Compression = QStringLiteral("VCLZIP");
        settings.TransportKey = QStringLiteral("another key");
        m_store.Write(settings);

        const auto admin = std::make_shared<TTCPAdminObject>(true, QString(), -1, QString(), QString());
        // The add fails as a classified error with code -10000 and the admin Source, rather than
        // storing a garbled record.
        const Failure add = failureOf([&] { admin->AddUser(record("4711", "CORP", "jsmith")); });
        QVERIFY(add.failed);
        QCOMPARE(add.code, -10000);
        QCOMPARE(add.source, AdminSource);
        // The delete also fails, with the Unexpected code. Only a non-empty message is required,
        // since its exact text is not fixed.
        const Failure remove = failureOf([&] { admin->DeleteUser("4711"); });
        QVERIFY(remove.failed);
        QCOMPARE(remove.code, Unexpected);
        QVERIFY2(!remove.message.isEmpty(), qPrintable(remove.message));
    }
};

// Runs the tests under a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(TestAPIEndToEnd)
#include "TestAPIEndToEnd.moc"
