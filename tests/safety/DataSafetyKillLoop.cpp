// tallivex-data-safety: proves that the reference server loses no change it
// acknowledged. Eight clients enrol, edit and delete badges in parallel while
// the server is killed with SIGKILL at random moments and restarted on the
// same database and port. Afterwards every badge must hold what its last
// acknowledged change left (or, where the last request got no answer, one of
// the states that request could have left), and the database must pass
// SQLite's integrity check, which is also run after every kill.
//
//   tallivex-data-safety [--kills N] [--clients N] [--seed N]
//
// Prints a verdict line ("data-safety: PASS ..." or "data-safety: FAIL ...")
// and exits 0 only on PASS. Talks to loopback only.

#include "TBadgeServerProcess.h"
#include "unitAPICommands.h"
#include "unitCodecRegistry.h"
#include "unitIndyEncryptor.h"
#include "unitTIndyClient.h"
#include "unitTQVUser.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// With up to 9 clients, one digit of client number plus three digits of index keep every badge ID
// the same length and distinct.
constexpr int BadgesPerClient = 25;
// The clients and the final reader all use this same encryption and compression pair.
const QString Encryption = QStringLiteral("RIJNDAEL256");
const QString Compression = QStringLiteral("VCLZIP");

// One state of a badge on the server: absent, or present with this record.
using TBadgeState = std::optional<QString>;

// What a badge may hold on the server: the state its last acknowledged change
// left, plus every state a later change that got no answer could have left.
struct TBadgeModel
{
    QString BadgeID;
    // Starts as the single absent state, so a new badge is Certain and its first change is always
    // an ADD.
    std::vector<TBadgeState> Possible{TBadgeState()};

    bool Certain() const { return Possible.size() == 1; }
    // An acknowledged change collapses every possibility to its own result.
    void Acknowledged(const TBadgeState &state) { Possible = {state}; }
    // An unanswered change only adds a state. For example, {absent} plus an unanswered ADD of r1
    // gives {absent, r1}, and a later acknowledged ADD of r2 gives {r2}.
    void Unanswered(const TBadgeState &state) { Possible.push_back(state); }
    bool Allows(const TBadgeState &state) const
    {
        return std::find(Possible.cbegin(), Possible.cend(), state) != Possible.cend();
    }
};

// Builds the whole record text that ADD and EDIT send; the final check compares what GET returns
// with these texts.
QString Record(const QString &badgeID, const QString &name)
{
    TQVUser user;
    user.SetBadgeID(badgeID);
    user.SetNTName(name);
    user.SetNTDomain(QStringLiteral("SAFETY"));
    user.SetBitCount(26);
    return user.GetQVUserInfo();
}

class TClient
{
public:
    TClient(int number, const std::atomic<quint16> &port, const std::atomic<bool> &stop)
        : m_number(number), m_port(port), m_stop(stop)
    {
        for (int k = 0; k < BadgesPerClient; ++k)
            m_badges.push_back({QStringLiteral("7%1%2").arg(number).arg(k, 3, 10, QLatin1Char('0')), {}});
    }

    // Enrols, edits and deletes its own badges until told to stop.
    void Run()
    {
        // The seed depends on the client number, so clients pick different badges and actions from
        // one another.
        QRandomGenerator random(quint32(0x5AFE0000u + m_number));
        int sequence = 0;
        while (!m_stop) {
            // Each client touches only its own m_badges, and main reads them only after the
            // threads are joined.
            TBadgeModel &badge = m_badges[random.bounded(BadgesPerClient)];
            const QString record =
                Record(badge.BadgeID, QStringLiteral("c%1n%2").arg(m_number).arg(++sequence));
            QString command;
            QString parameters;
            TBadgeState after;
            // A badge of unknown state is enrolled anew: ADD is right in every state.
            const int choice = badge.Certain() && badge.Possible.front() ? int(random.bounded(3)) : 0;
            if (choice == 0) {
                command = APICommands::Add;
                parameters = record;
                after = record;
            } else if (choice == 1) {
                command = APICommands::Edit;
                parameters = APIText::EditParams(*badge.Possible.front(), record);
                after = record;
            } else {
                // For DELETE, after stays an empty optional, which is the absent state.
                command = APICommands::Delete;
                parameters = badge.BadgeID;
            }
            try {
                // A fresh connection is made for each request; the port never changes, because
                // restarts pass the same --listen address.
                TIndyClient client(QStringLiteral("tallivex-data-safety"), nullptr,
                                   QStringLiteral("127.0.0.1"), m_port.load(), Encryption, Compression);
                client.SendCommand(command, parameters);
                // A change counts as acknowledged only once SendCommand returns. Any Exception,
                // including a refused connection while the server is down, is treated as
                // unanswered, and the model only widens.
                badge.Acknowledged(after);
                ++m_acknowledged;
            } catch (const Exception &) {
                badge.Unanswered(after);
                ++m_unanswered;
            }
        }
    }

    const std::vector<TBadgeModel> &Badges() const { return m_badges; }
    int Acknowledged() const { return m_acknowledged; }
    int Unanswered() const { return m_unanswered; }
    std::atomic<int> &AcknowledgedCounter() { return m_acknowledged; }

private:
    int m_number;
    const std::atomic<quint16> &m_port;
    const std::atomic<bool> &m_stop;
    std::vector<TBadgeModel> m_badges;
    std::atomic<int> m_acknowledged{0};
    std::atomic<int> m_unanswered{0};
};

// SQLite's own check of the file; "ok" when the database is sound.
QString IntegrityCheck(const QString &path)
{
    // Each call opens under a new connection name, and the inner braces drop db before
    // removeDatabase, which is needed to remove a connection by that name.
    static int opened = 0;
    const QString name = QStringLiteral("integrity-%1").arg(++opened);
    QString verdict;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open()) {
            verdict = QStringLiteral("cannot open: ") + db.lastError().text();
        } else {
            QSqlQuery query(db);
            // A failed query records the reason, and the result rows are joined with "; ", so a
            // sound file yields exactly "ok".
            if (!query.exec(QStringLiteral("PRAGMA integrity_check")))
                verdict = QStringLiteral("check failed: ") + query.lastError().text();
            while (query.next())
                verdict += (verdict.isEmpty() ? QString() : QStringLiteral("; ")) + query.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return verdict;
}

int Fail(const QString &why)
{
    // Prints the verdict line; the 1 it returns becomes main's exit code.
    std::printf("data-safety: FAIL: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Kills the reference server under load and checks that no "
                       "acknowledged change is lost."));
    parser.addHelpOption();
    const QCommandLineOption killsOption(QStringLiteral("kills"), QStringLiteral("Kills (default 20)."),
                                         QStringLiteral("N"), QStringLiteral("20"));
    const QCommandLineOption clientsOption(QStringLiteral("clients"), QStringLiteral("Clients (default 8)."),
                                           QStringLiteral("N"), QStringLiteral("8"));
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Seed of the kill moments."),
                                        QStringLiteral("N"), QStringLiteral("1"));
    parser.addOptions({killsOption, clientsOption, seedOption});
    parser.process(app);
    const int kills = parser.value(killsOption).toInt();
    const int clientCount = parser.value(clientsOption).toInt();
    QRandomGenerator random(parser.value(seedOption).toUInt());
    // At most 9 clients, because the badge IDs hold a one-digit client number.
    if (kills < 1 || clientCount < 1 || clientCount > 9)
        return Fail(QStringLiteral("--kills must be 1 or more, --clients 1 to 9"));

    RegisterAllCodecs();
    InitTransportEncoder();
    QTemporaryDir folder;
    if (!folder.isValid())
        return Fail(QStringLiteral("no temporary folder"));
    // The clients read their time-outs from a store of their own.
    qputenv("TALLIVEX_CONFIG_DIR", QFile::encodeName(folder.path()));
    QFile machine(folder.filePath(QStringLiteral("machine.reg")));
    // write returns -1 on failure, so a negative result fails the run.
    if (!machine.open(QIODevice::WriteOnly) ||
        machine.write("Windows Registry Editor Version 5.00\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient]\r\n"
                      "\"ConnectionTimeout\"=dword:00000001\r\n"
                      "\"ReplyTimeout\"=dword:0000000a\r\n") < 0)
        return Fail(QStringLiteral("cannot write the clients' store"));
    machine.close();

    const QString database = folder.filePath(QStringLiteral("badges.sqlite"));
    TBadgeServerProcess server(TBadgeServerProcess::ErrorOutput::Discard);
    QString error;
    const QStringList arguments{QStringLiteral("--db"), database, QStringLiteral("--quiet")};
    if (!server.Start(TBadgeServerProcess::BuiltBinary(), arguments, error))
        return Fail(QStringLiteral("the server does not start: ") + error);
    // The port chosen at the first start; each restart passes it back through --listen, so clients
    // reconnect to the same address.
    std::atomic<quint16> port{server.Port()};
    const QStringList sameAddress =
        arguments + QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port.load())};

    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<TClient>> clients;
    std::vector<std::thread> threads;
    for (int i = 0; i < clientCount; ++i)
        clients.push_back(std::make_unique<TClient>(i + 1, port, stop));
    for (auto &client : clients)
        threads.emplace_back([&client] { client->Run(); });
    auto acknowledged = [&] {
        int sum = 0;
        for (const auto &client : clients)
            sum += client->Acknowledged();
        return sum;
    };
    auto stopClients = [&] {
        stop = true;
        for (std::thread &thread : threads)
            thread.join();
        threads.clear();
    };

    for (int kill = 1; kill <= kills; ++kill) {
        // Let the clients get some changes through, then pick the moment.
        const int before = acknowledged();
        // Waits for at least one more acknowledgement per client since the last kill, up to 60 s,
        // so each kill lands while the server is serving.
        for (QDeadlineTimer deadline(60000); acknowledged() < before + clientCount && !deadline.hasExpired();)
            QThread::msleep(10);
        if (acknowledged() < before + clientCount) {
            stopClients();
            return Fail(QStringLiteral("no change was acknowledged within 60 s before kill %1").arg(kill));
        }
        // Sleeps 50 to 799 ms. The kill moments depend only on --seed, though what the clients are
        // doing at that moment does not.
        QThread::msleep(random.bounded(50, 800));
        ::kill(pid_t(server.ProcessId()), SIGKILL);
        server.Stop();

        // The check runs while the server is down, so it sees the file exactly as the kill left
        // it. Clients keep sending meanwhile, and their failed requests count as unanswered.
        const QString integrity = IntegrityCheck(database);
        if (integrity != QStringLiteral("ok")) {
            stopClients();
            return Fail(QStringLiteral("integrity check after kill %1: %2").arg(kill).arg(integrity));
        }
        bool restarted = false;
        // Start is retried until it succeeds or 30 s pass; error keeps the last failure for the
        // verdict.
        for (QDeadlineTimer deadline(30000); !restarted && !deadline.hasExpired();)
            restarted = server.Start(TBadgeServerProcess::BuiltBinary(), sameAddress, error);
        if (!restarted) {
            stopClients();
            return Fail(QStringLiteral("the server does not restart after kill %1: %2").arg(kill).arg(error));
        }
        std::printf("kill %2d of %d: %d changes acknowledged so far\n", kill, kills, acknowledged());
        std::fflush(stdout);
    }
    // Joining the threads makes the models final and visible to this thread before they are
    // compared.
    stopClients();

    // Every badge, read back through the product's own client.
    int checked = 0;
    QStringList lost;
    for (const auto &client : clients) {
        for (const TBadgeModel &badge : client->Badges()) {
            TBadgeState state;
            try {
                TIndyClient reader(QStringLiteral("tallivex-data-safety"), nullptr,
                                   QStringLiteral("127.0.0.1"), port.load(), Encryption, Compression);
                const QString record = reader.SendCommand(APICommands::Get, badge.BadgeID);
                // An empty GET reply is taken as the absent state.
                if (!record.isEmpty())
                    state = record;
            } catch (const Exception &readError) {
                return Fail(
                    QStringLiteral("badge %1 cannot be read: %2").arg(badge.BadgeID, readError.Message()));
            }
            ++checked;
            // Possible {r5, absent} after an unanswered DELETE accepts r5 or nothing, but fails a
            // badge still holding an older r3.
            if (!badge.Allows(state))
                lost << QStringLiteral("%1 holds %2")
                            .arg(badge.BadgeID,
                                 state ? QString(*state).replace(QStringLiteral("\r\n"), QStringLiteral(" "))
                                       : QStringLiteral("nothing"));
        }
    }
    // After the read-back the server is stopped normally, and it must exit with code 0.
    if (server.Stop() != 0)
        return Fail(QStringLiteral("the server did not stop cleanly at the end"));
    const QString integrity = IntegrityCheck(database);
    if (integrity != QStringLiteral("ok"))
        return Fail(QStringLiteral("integrity check at the end: ") + integrity);
    if (!lost.isEmpty())
        return Fail(QStringLiteral("%1 badges lost an acknowledged change: %2")
                        .arg(lost.size())
                        .arg(lost.mid(0, 5).join(QStringLiteral("; "))));

    int unanswered = 0;
    for (const auto &client : clients)
        unanswered += client->Unanswered();
    // Printed only when every check has passed, and main then exits with 0.
    std::printf("data-safety: PASS: %d kills, %d clients, %d changes acknowledged and kept, %d requests "
                "unanswered, %d badges checked, integrity ok\n",
                kills, clientCount, acknowledged(), unanswered, checked);
    return 0;
}
