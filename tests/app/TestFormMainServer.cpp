// The window against tallivex-badge-server through the real TCP objects:
// the workflows of the Enrollment and Maintenance tabs end to end, for the
// server versions and pipelines that change what travels.

#include "BadgeServerFixture.h"
#include "FormMainFixture.h"
#include "PlatformComponents.h"
#include "formSchedule.h"
#include "unitAPICommands.h"
#include "unitAPIManagementTCP.h"
#include "unitCodecRegistry.h"
#include "unitDataSourceFactory.h"
#include "unitScheduleTable.h"
#include "unitTQVUser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Time-outs in seconds: 2 per connect attempt and 10 for a reply, unless given.
QString MachineReg(quint16 port, const QString &encryption, const QString &compression,
                   int connectionTimeout = 2, int replyTimeout = 10)
{
    // Builds the machine settings as .reg text with CRLF line ends. The numeric `.arg` calls
    // render as eight lowercase hex digits, zero-filled: port 5000 becomes 00001388 and a reply
    // time-out of 10 becomes 0000000a. The order of the `.arg` calls matters because each fills
    // the lowest placeholder still open: the port takes %1, the two class names take %2 and %3,
    // and the two time-outs take %4 and %5.
    return QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient]\r\n"
                          "\"CommunicationsClass\"=\"TCPSERVER\"\r\n"
                          "\"ConnectionTimeout\"=dword:%4\r\n"
                          "\"ReplyTimeout\"=dword:%5\r\n\r\n"
                          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient\\INDY]\r\n"
                          "\"EnabledServerIDs\"=\"MAIN\"\r\n"
                          "\"MAIN\"=\"127.0.0.1\"\r\n"
                          "\"Port\"=dword:%1\r\n"
                          "\"EncryptionClass\"=\"%2\"\r\n"
                          "\"CompressionClass\"=\"%3\"\r\n")
        .arg(port, 8, 16, QLatin1Char('0'))
        .arg(encryption, compression)
        .arg(connectionTimeout, 8, 16, QLatin1Char('0'))
        .arg(replyTimeout, 8, 16, QLatin1Char('0'));
}

// Reads the display text of every column of one row of the search results, in column order, so a
// row can be compared as a list such as {"12345", "jdoe", "CORP"}.
QStringList Row(TfrmMain &window, int row)
{
    QStringList cells;
    const QAbstractItemModel *model = window.lbUserSearchResults->model();
    for (int column = 0; column < model->columnCount(); ++column)
        cells.append(model->index(row, column).data().toString());
    return cells;
}

// Every row in model order. Callers compare the whole list only when one row is expected, because
// the order of several results is not relied on.
QList<QStringList> Rows(TfrmMain &window)
{
    QList<QStringList> rows;
    for (int row = 0; row < window.lbUserSearchResults->model()->rowCount(); ++row)
        rows.append(Row(window, row));
    return rows;
}

// The serialized user record that `AddUser` takes, produced by `TQVUser` from the three fields.
QString Record(const QString &badge, const QString &name, const QString &domain)
{
    TQVUser user;
    user.SetBadgeID(badge);
    user.SetNTName(name);
    user.SetNTDomain(domain);
    return user.GetQVUserInfo();
}

// One reference server with its own database, and the window's store
// pointing at it.
class TServerSession
{
public:
    // Keeps the version and the pipeline so that `Restart` can start the same kind of server
    // again. The default pipeline is RIJNDAEL256 with VCLZIP.
    bool Start(const QString &serverVersion, const QString &encryption = QStringLiteral("RIJNDAEL256"),
               const QString &compression = QStringLiteral("VCLZIP"))
    {
        m_encryption = encryption;
        m_compression = compression;
        m_version = serverVersion;
        return Restart();
    }

    // A new server process on the same database (on a new port, written
    // into the store, which the client reads anew for every request).
    bool Restart()
    {
        // The database file lives in `m_db`, which lasts as long as the session, so a restarted
        // server still sees every earlier record.
        QString error;
        if (!Server.Start({QStringLiteral("--db"), m_db.filePath(QStringLiteral("badges.sqlite")),
                           QStringLiteral("--server-version"), m_version, QStringLiteral("--quiet")},
                          error)) {
            // On failure the store is left untouched and the caller's `QVERIFY` reports the
            // failure.
            qWarning("%s", qPrintable(error));
            return false;
        }
        // The port is read only after `Start`, so each restart writes the port that the new
        // process actually listens on.
        Fixture.WriteMachineReg(MachineReg(Server.Port(), m_encryption, m_compression));
        return true;
    }

    // Points the window's store at another port, with the same methods.
    void PointStoreAt(quint16 port)
    {
        // Keeps the session's encryption and compression and falls back to the default time-outs
        // of 2 and 10 seconds.
        Fixture.WriteMachineReg(MachineReg(port, m_encryption, m_compression));
    }

    TfrmMain &Open()
    {
        // The factory is set before `Open`, so the window created there talks through the TCP
        // objects.
        Fixture.DataSources = CreateTCPDataSourceFactory();
        TfrmMain &window = Fixture.Open();
        // A failed refresh only warns, so each test still makes and reports its own checks on the
        // version and the tabs.
        if (!Fixture.Refresh())
            qWarning("the window did not learn the server's version");
        return window;
    }

    // Stores users as another administrator would.
    void Enrol(const QString &badge, const QString &name, const QString &domain)
    {
        // This admin object is separate from the window's own, so the window learns of the user
        // only through the server.
        TTCPAdminObject admin(true, QString(), -1, QString(), QString());
        admin.AddUser(Record(badge, name, domain));
    }

    // Tests use the process directly to stop it, read its port or restart it.
    TServerProcess Server;
    TFormMainFixture Fixture;

private:
    // Removed, together with the database inside it, when the session is destroyed.
    QTemporaryDir m_db;
    QString m_version;
    QString m_encryption;
    QString m_compression;
};

// A loopback peer that is no badge server: it accepts and writes what it is
// given (possibly nothing). Then it keeps the connection open until it stops
// or, as a server that dies between request and reply, reads the request
// line and closes without a reply. Every wait is bounded.
class TRoguePeer
{
public:
    // Chooses what a connection does once the answer has been written.
    enum class TAfterAnswer
    {
        // Holds the connection in `m_connections` until the peer is destroyed, and never reads
        // from it.
        StayOpen,
        // Reads up to the first newline, counts it as a request, and closes without replying.
        CloseAfterRequest,
    };

    // Owns its listening socket and its serving thread from construction until destruction.
    explicit TRoguePeer(QByteArray answer, TAfterAnswer after = TAfterAnswer::StayOpen)
        : m_answer(std::move(answer)), m_after(after)
    {
        // Binds to loopback with port 0 so the system picks a free port, which `getsockname` then
        // reads back into `m_port`.
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(m_listener, 16);
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        // The thread starts last, so `Serve` only ever sees a listener that is already bound and
        // listening.
        m_thread = std::thread([this] { Serve(); });
    }

    // The order is required: shutting down the listening socket makes the `accept` blocked in
    // `Serve` return a negative result, so `Serve` returns and `join` can finish.
    ~TRoguePeer()
    {
        m_stop = true;
        shutdown(m_listener, SHUT_RDWR);
        close(m_listener);
        // The thread is joined before the held connections are closed, because `Serve` appends to
        // `m_connections` without a lock.
        m_thread.join();
        for (const int connection : m_connections)
            close(connection);
    }

    // The loopback port chosen at construction, for writing into the store.
    quint16 Port() const { return m_port; }
    // The request lines read so far (CloseAfterRequest only).
    int Requests() const { return m_requests; }

private:
    // Serves one connection at a time, in accept order. The answer is written at once on accept,
    // before anything is read, as a greeting would be.
    void Serve()
    {
        while (!m_stop) {
            const int connection = accept(m_listener, nullptr, nullptr);
            // This is the only way out once the listener has been shut down by the destructor.
            if (connection < 0)
                return;
            // An empty answer makes a silent peer. The write result is discarded, and the
            // `(void)!` form keeps a warn-on-unused-result warning quiet.
            if (!m_answer.isEmpty())
                (void)!write(connection, m_answer.constData(), size_t(m_answer.size()));
            if (m_after == TAfterAnswer::StayOpen) {
                m_connections.push_back(connection);
                // Goes straight back to `accept`, so a client that reconnects gets the same answer
                // again.
                continue;
            }
            QByteArray request;
            char chunk[4096];
            pollfd waiter{connection, POLLIN, 0};
            // Each wait for more data is bounded to 30 s. A request that arrives in pieces is
            // gathered until a newline appears or the client closes.
            while (!request.contains('\n') && poll(&waiter, 1, 30000) > 0) {
                const ssize_t got = recv(connection, chunk, sizeof chunk, 0);
                // Zero means the client closed and a negative value means an error. Either way, a
                // partial line is dropped uncounted.
                if (got <= 0)
                    break;
                request.append(chunk, got);
            }
            // Only a complete line counts. For example, a request "ADD ...\r\n" arriving in two
            // chunks counts once.
            if (request.contains('\n'))
                ++m_requests;
            close(connection);
        }
    }

    QByteArray m_answer;
    TAfterAnswer m_after;
    int m_listener = -1;
    quint16 m_port = 0;
    // Set by the destructor's thread and read by the serving thread, hence atomic.
    std::atomic<bool> m_stop{false};
    // Written by the serving thread while the test thread reads it through `Requests`.
    std::atomic<int> m_requests{0};
    std::thread m_thread;
    // Touched only by the serving thread until `join`, and then closed by the destructor.
    std::vector<int> m_connections;
};

// The window through the TCP objects against a peer that is no badge server.
TfrmMain &OpenAgainstPeer(TFormMainFixture &fixture, const TRoguePeer &peer, int connectionTimeout,
                          int replyTimeout)
{
    // Uses the NONE encryption and compression classes with the caller's time-outs, so each test
    // picks how long the client waits on the peer.
    fixture.WriteMachineReg(MachineReg(peer.Port(), QStringLiteral("NONE"), QStringLiteral("NONE"),
                                       connectionTimeout, replyTimeout));
    // The factory is set before `Open`, as in `TServerSession::Open`.
    fixture.DataSources = CreateTCPDataSourceFactory();
    return fixture.Open();
}

// Passes only when the fixture's dialog stub recorded no problems, and prints the recorded
// problems text as the failure message.
#define VERIFY_NO_SURPRISES(fixture)                                                                         \
    QVERIFY2((fixture).Dialogs->Problems().isEmpty(), qPrintable((fixture).Dialogs->Problems()))

} // namespace

// Each test builds its own session or peer and fixture as locals, so nothing carries over from one
// test to the next.
class TestFormMainServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Codecs and components are registered once, before any test opens a window.
        RegisterAllCodecs();
        RegisterPlatformComponents();
        // Without the server binary every server test would fail, so the run stops here with the
        // expected path as the message.
        QVERIFY2(QFile::exists(TServerProcess::Binary()), qPrintable(TServerProcess::Binary()));
    }

    // Maps each announced version to the protocol number the window reports and to the tabs that
    // follow from it. For example, 2.7 gives 203 and is the only row with the schedules tab, while
    // 3.0 gives 300 with maintenance and PIN reset but no schedules.
    void tabsFollowTheAnnouncedVersion_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<int>("protocol");
        QTest::addColumn<bool>("maintenance");
        QTest::addColumn<bool>("pinReset");
        QTest::addColumn<bool>("schedules");
        QTest::newRow("1.0") << "1.0" << 100 << false << false << false;
        QTest::newRow("1.9") << "1.9" << 101 << true << false << false;
        QTest::newRow("2.0") << "2.0" << 200 << true << false << false;
        QTest::newRow("2.2") << "2.2" << 202 << true << true << false;
        QTest::newRow("2.7") << "2.7" << 203 << true << true << true;
        QTest::newRow("3.0") << "3.0" << 300 << true << true << false;
    }

    void tabsFollowTheAnnouncedVersion()
    {
        QFETCH(QString, serverVersion);
        QFETCH(int, protocol);
        QFETCH(bool, maintenance);
        QFETCH(bool, pinReset);
        QFETCH(bool, schedules);
        TServerSession session;
        QVERIFY(session.Start(serverVersion));
        TfrmMain &window = session.Open();
        VERIFY_NO_SURPRISES(session.Fixture);
        QCOMPARE(window.ServerVersion(), protocol);
        QCOMPARE(window.pcOptions->isTabVisible(window.pcOptions->indexOf(window.tsMaintenance)),
                 maintenance);
        // `isHidden` reads the panel's own flag, so the check holds even when a parent is not
        // visible.
        QCOMPARE(!window.pnlPinReset->isHidden(), pinReset);
        QCOMPARE(window.pcOptions->isTabVisible(window.pcOptions->indexOf(window.tsTempBadgeSchedules)),
                 schedules);
    }

    // Covers a plain pipeline and several encryption and compression pairs across three server
    // versions.
    void enrolSearchEditAndSave_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QString>("encryption");
        QTest::addColumn<QString>("compression");
        QTest::newRow("3.0, plain pipeline") << "3.0"
                                             << "NONE"
                                             << "NONE";
        QTest::newRow("3.0, RIJNDAEL256 and VCLZIP") << "3.0"
                                                     << "RIJNDAEL256"
                                                     << "VCLZIP";
        QTest::newRow("2.2, BLOWFISH and VCLZIP") << "2.2"
                                                  << "BLOWFISH"
                                                  << "VCLZIP";
        QTest::newRow("2.7, SERPENT") << "2.7"
                                      << "SERPENT"
                                      << "NONE";
    }

    void enrolSearchEditAndSave()
    {
        QFETCH(QString, serverVersion);
        QFETCH(QString, encryption);
        QFETCH(QString, compression);
        TServerSession session;
        QVERIFY(session.Start(serverVersion, encryption, compression));
        // Enrolled before the window opens, so the window sees this user only through the server.
        session.Enrol(QStringLiteral("4711"), QStringLiteral("asmith"), QStringLiteral("LAB"));
        TfrmMain &window = session.Open();
        TFormMainFixture &fixture = session.Fixture;

        // The last domain comes from a loaded badge; a new badge gets it.
        fixture.TypeBadge(QStringLiteral("4711"));
        QCOMPARE(window.StatusText(), QStringLiteral("Badge data loaded."));
        QCOMPARE(window.edtUserName->text(), QStringLiteral("asmith"));
        fixture.TypeBadge(QStringLiteral("12345"));
        QCOMPARE(window.StatusText(), QStringLiteral("New badge."));
        QCOMPARE(window.cboDomain->currentText(), QStringLiteral("LAB"));
        fixture.TypeUserName(QStringLiteral("jdoe"));
        fixture.TypeDomain(QStringLiteral("CORP"));
        // A new badge goes out as an ADD.
        QTest::mouseClick(window.btnSave, Qt::LeftButton);
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(window.StatusText(), QStringLiteral("Badge \"12345\" assigned to \"jdoe/CORP\""));

        // This filter must match only the new record, not asmith/LAB.
        fixture.Search(QStringLiteral("co*rp/j"));
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(Rows(window), QList<QStringList>({{"12345", "jdoe", "CORP"}}));
        fixture.Search();
        // With no filter both records come back, asmith and jdoe.
        QCOMPARE(window.lbUserSearchResults->model()->rowCount(), 2);

        // Edit the row of 12345: the look-up makes it the held record, and
        // the save sends EDIT.
        const int row = Row(window, 0).first() == QLatin1String("12345") ? 0 : 1;
        fixture.EditRow(row);
        // Editing a row switches to the Enrollment tab and loads that badge.
        QCOMPARE(window.pcOptions->currentWidget(), window.tsEnrollment);
        QCOMPARE(window.edtUserName->text(), QStringLiteral("jdoe"));
        QCOMPARE(window.StatusText(), QStringLiteral("Badge data loaded."));
        fixture.TypeDomain(QStringLiteral("SALES"));
        QTest::mouseClick(window.btnSave, Qt::LeftButton);
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(window.StatusText(), QStringLiteral("Badge \"12345\" assigned to \"jdoe/SALES\""));
        fixture.Search(QStringLiteral("*jdoe"));
        QCOMPARE(Rows(window), QList<QStringList>({{"12345", "jdoe", "SALES"}}));
    }

    // The 2.0 server cannot edit, so a save of a loaded record is refused and the window shows an
    // information box.
    void editOnA20ServerSaysItCannot()
    {
        TServerSession session;
        QVERIFY(session.Start(QStringLiteral("2.0")));
        session.Enrol(QStringLiteral("12345"), QStringLiteral("jdoe"), QStringLiteral("CORP"));
        TfrmMain &window = session.Open();
        TFormMainFixture &fixture = session.Fixture;
        // Its user list comes protected.
        fixture.Search();
        QCOMPARE(Rows(window), QList<QStringList>({{"12345", "jdoe", "CORP"}}));
        fixture.EditRow(0);
        QCOMPARE(window.edtUserName->text(), QStringLiteral("jdoe"));
        fixture.TypeDomain(QStringLiteral("SALES"));
        // The expectation is queued before the click, since the box appears during the click.
        fixture.Dialogs->ExpectInformationBox();
        QTest::mouseClick(window.btnSave, Qt::LeftButton);
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(fixture.Dialogs->Calls().last().Text,
                 QStringLiteral("This version of the server does not support editing users"));
        // The status line still reads as assigned. The search below is what shows that the server
        // left the record unchanged.
        QCOMPARE(window.StatusText(), QStringLiteral("Badge \"12345\" assigned to \"jdoe/SALES\""));
        // The server kept the record: it cannot edit.
        fixture.Search();
        QCOMPARE(Rows(window), QList<QStringList>({{"12345", "jdoe", "CORP"}}));
    }

    // 2.2 is the first version in the table with the PIN reset panel, so the save carries the
    // forced reset.
    void pinResetFrom22()
    {
        TServerSession session;
        QVERIFY(session.Start(QStringLiteral("2.2")));
        TfrmMain &window = session.Open();
        TFormMainFixture &fixture = session.Fixture;
        QVERIFY(!window.pnlPinReset->isHidden());
        fixture.TypeBadge(QStringLiteral("4711"));
        fixture.TypeUserName(QStringLiteral("jdoe"));
        fixture.TypeDomain(QStringLiteral("CORP"));
        window.cbForcePinReset->setChecked(true);
        QTest::mouseClick(window.btnSave, Qt::LeftButton);
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(window.StatusText(), QStringLiteral("Badge \"4711\" assigned to \"jdoe/CORP\""));
    }

    // Deleting three selected badges when the server refuses one of them.
    void deleteWithOneRefusedBadge()
    {
        TServerSession session;
        QVERIFY(session.Start(QStringLiteral("3.0")));
        for (const char *badge : {"1", "2", "3"})
            session.Enrol(QString::fromLatin1(badge), QStringLiteral("user") + QString::fromLatin1(badge),
                          QStringLiteral("CORP"));
        TfrmMain &window = session.Open();
        TFormMainFixture &fixture = session.Fixture;
        fixture.Search();
        QCOMPARE(window.lbUserSearchResults->model()->rowCount(), 3);
        // Badge 2 goes away behind the window's back: its DELETE is refused.
        TTCPAdminObject(true, QString(), -1, QString(), QString()).DeleteUser(QStringLiteral("2"));
        // Selects all three rows, so the single delete covers badges 1, 2 and 3.
        window.lbUserSearchResults->selectAll();
        // The confirmation is answered Yes; the information box that follows lists the failures.
        fixture.Dialogs->ExpectStandardConfirmationBox(mrYes);
        fixture.Dialogs->ExpectInformationBox();
        QTest::mouseClick(window.btnDelete, Qt::LeftButton);
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(fixture.Dialogs->Calls().last().Text,
                 QStringLiteral("The following badge IDs could not be removed:\r\n2\r\n"));
        // The list is emptied even though one delete was refused.
        QCOMPARE(window.lbUserSearchResults->model()->rowCount(), 0);
    }

    void peerThatIsNoServerEndsInTheBoxes_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("everyRequest");
        // A silent peer accepts and sends nothing.
        QTest::newRow("silent") << QByteArray() << false;
        QTest::newRow("garbage welcome") << QByteArray("\x01\xff garbage \x00 here\r\n") << false;
        // 4 × 1024 × 1024 = 4194304 bytes of 'x' with no line end.
        QTest::newRow("endless line") << QByteArray(4 * 1024 * 1024, 'x') << false;
        // Fails fast, so every kind of request is tried on it.
        QTest::newRow("welcome of three fields") << QByteArray("a;b;c\r\n") << true;
    }

    void peerThatIsNoServerEndsInTheBoxes()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, everyRequest);
        // The peer stays open after writing, so the client's failures come from its own time-outs
        // or from what it reads.
        TRoguePeer peer(answer);
        TFormMainFixture fixture;
        // A short budget: the client's attempts last a few connect time-outs.
        TfrmMain &window = OpenAgainstPeer(fixture, peer, 1, 1);

        // The failed look-up raises a message box, answered Abort.
        fixture.Dialogs->ExpectMessageBox(mrAbort);
        fixture.TypeBadge(QStringLiteral("12345"));
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(window.StatusText(), QStringLiteral("Failed to load badge data."));
        // Checked after each failure, so a failed request leaves the count at zero.
        QCOMPARE(window.DisableBadgeEventsCount(), 0);
        if (!everyRequest)
            return;

        // The refresh fails quietly and is tried again on the next tick.
        QVERIFY(fixture.Refresh());
        QVERIFY(window.ServerInfoPending());
        QVERIFY(!window.pcOptions->isTabVisible(window.pcOptions->indexOf(window.tsMaintenance)));

        fixture.TypeUserName(QStringLiteral("jdoe"));
        fixture.TypeDomain(QStringLiteral("CORP"));
        fixture.Dialogs->ExpectMessageBox(mrAbort);
        QTest::mouseClick(window.btnSave, Qt::LeftButton);
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(window.StatusText(), QStringLiteral("Failed to save badge data."));

        fixture.Dialogs->ExpectInformationBox();
        // Calls the search handler directly; its failure ends in an information box rather than
        // the Abort/Retry box.
        window.btnUserNameSearchClick();
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(fixture.Dialogs->Calls().last().Text,
                 QStringLiteral(
                     "Unable to contact the server, or the server returned an error.  Please try again."));
        QCOMPARE(window.DisableBadgeEventsCount(), 0);
    }

    // A Save the server does not acknowledge, because it is down or because
    // it takes the ADD and closes before its reply, reaches the retry box
    // instead of passing for success; never "assigned".
    void saveThatTheServerDoesNotAcknowledge_data()
    {
        // Selects between a stopped server and a peer that reads the ADD and closes without
        // replying.
        QTest::addColumn<bool>("closesBeforeReply");
        QTest::addColumn<int>("answer");
        QTest::newRow("down, Abort") << false << int(mrAbort);
        QTest::newRow("down, Retry once the server is back") << false << int(mrRetry);
        QTest::newRow("closes before replying, Abort") << true << int(mrAbort);
        QTest::newRow("closes before replying, Retry against the server again") << true << int(mrRetry);
    }

    void saveThatTheServerDoesNotAcknowledge()
    {
        QFETCH(bool, closesBeforeReply);
        QFETCH(int, answer);
        TServerSession session;
        QVERIFY(session.Start(QStringLiteral("3.0")));
        TfrmMain &window = session.Open();
        TFormMainFixture &fixture = session.Fixture;
        fixture.TypeBadge(QStringLiteral("12345"));
        fixture.TypeUserName(QStringLiteral("jdoe"));
        fixture.TypeDomain(QStringLiteral("CORP"));
        // Optional, so a peer exists only in the closing rows and lives until the end of the test.
        std::optional<TRoguePeer> peer;
        if (closesBeforeReply) {
            // The peer sends this fixed greeting, then reads one request line and closes without a
            // reply.
            peer.emplace("X,3.0,{A439AF92-98CD-4C20-83AC-5FD12308F51A},abc\r\n",
                         TRoguePeer::TAfterAnswer::CloseAfterRequest);
            // Only the store moves to the peer; the real server keeps running, so a Retry can be
            // pointed back at it.
            session.PointStoreAt(peer->Port());
        } else {
            // `Stop` must return 0 before the save is tried against the stopped server.
            QCOMPARE(session.Server.Stop(), 0);
        }
        // Runs when the box appears, before its answer is returned, so a retried ADD already finds
        // a reachable server. A failed `QVERIFY` in here records the failure and leaves only the
        // lambda.
        fixture.Dialogs->ExpectMessageBox(answer, [&] {
            if (answer != mrRetry)
                return;
            if (closesBeforeReply)
                session.PointStoreAt(session.Server.Port());
            else
                QVERIFY(session.Restart());
        });
        QTest::mouseClick(window.btnSave, Qt::LeftButton);
        VERIFY_NO_SURPRISES(fixture);
        // The peer read exactly one request line, whether the answer was Abort or Retry; a retry
        // goes to the real server.
        if (peer)
            QCOMPARE(peer->Requests(), 1);
        // The first dialog is the retry box; a retry that succeeds adds nothing after it that the
        // test checks.
        QCOMPARE(
            fixture.Dialogs->Calls().first().Text,
            QStringLiteral("Failed to save badge data.\r\nThe network may be down or the badge server may "
                           "be unavailable."));
        if (answer == mrAbort) {
            QCOMPARE(window.StatusText(), QStringLiteral("Failed to save badge data."));
            // After Abort the entered fields are kept, so the user can save again.
            QCOMPARE(window.edtUserName->text(), QStringLiteral("jdoe"));
        } else {
            QCOMPARE(window.StatusText(), QStringLiteral("Badge \"12345\" assigned to \"jdoe/CORP\""));
            fixture.Search(QStringLiteral("jdoe"));
            // After Retry the record reached the real server and a search finds it.
            QCOMPARE(Rows(window), QList<QStringList>({{"12345", "jdoe", "CORP"}}));
        }
    }

    // The schedules tab through the whole pipeline: what the window writes
    // is what the server, and tallivexctl after it, reads back.
    void schedulesEndToEnd()
    {
        TServerSession session;
        QVERIFY(session.Start(QStringLiteral("2.7")));
        TTCPAdminObject admin(true, QString(), -1, QString(), QString());
        const QString nightsID = QStringLiteral("{6F0A2C1E-3B5D-4E7F-9A81-C2D3E4F50617}");
        const QString auditID = QStringLiteral("{9C3D5F41-6E80-41A2-8DB4-F50617283940}");
        // `setFrom` and `setUntil` bracket the rule and comment calls with one second of slack on
        // each side.
        const QDateTime setFrom = QDateTime::currentDateTime().addSecs(-1);
        admin.AddSchedule(nightsID, QStringLiteral("Night shift"));
        admin.SetSchedule(nightsID, QStringLiteral("K=1,T=44,I=4,\"D=1,2,3,4,5\""));
        admin.SetScheduleComment(nightsID, QStringLiteral("Ward 4, week nights"));
        admin.AddBadgeIDToSchedule(nightsID, QStringLiteral("10006"));
        const QDateTime setUntil = QDateTime::currentDateTime().addSecs(1);
        // Never given a rule: the server knows no time for it.
        admin.AddSchedule(auditID, QStringLiteral("Audit"));

        TfrmMain &window = session.Open();
        TFormMainFixture &fixture = session.Fixture;
        VERIFY_NO_SURPRISES(fixture);
        QVERIFY(window.pcOptions->isTabVisible(window.pcOptions->indexOf(window.tsTempBadgeSchedules)));
        window.pcOptions->setCurrentWidget(window.tsTempBadgeSchedules);
        // Both schedules appear as top-level items, Audit first.
        QCOMPARE(window.tvSchedules->topLevelItemCount(), 2);
        QCOMPARE(window.tvSchedules->topLevelItem(0)->text(0), QStringLiteral("Audit"));
        // The same table is used again after the edits, to read the new schedule's ID.
        const TScheduleTable &table = *window.ScheduleTable();
        // The server's UTC time, written in the regional form, read as local time.
        const QDateTime nightsSet =
            table.Row(*table.FindByName(QStringLiteral("Night shift"))).ScheduleLastSet;
        // The Night shift time must fall inside the bracket around the calls that set it.
        QVERIFY2(nightsSet >= setFrom && nightsSet <= setUntil, qPrintable(nightsSet.toString(Qt::ISODate)));
        const QDateTime auditSet = table.Row(*table.FindByName(QStringLiteral("Audit"))).ScheduleLastSet;
        // `setUntil` is one second after the last set call, so this bound is one second before
        // that call returned.
        QVERIFY2(auditSet >= setUntil.addSecs(-2), qPrintable(auditSet.toString(Qt::ISODate)));

        // The badge of the Enrollment tab, then the schedule by keyboard.
        fixture.TypeBadge(QStringLiteral("4711"), false);
        // `TypeBadge` works on the Enrollment tab, so the schedules tab is made current again
        // before the keyboard steps.
        window.pcOptions->setCurrentWidget(window.tsTempBadgeSchedules);
        window.tvSchedules->setFocus(Qt::TabFocusReason);
        // End selects the last item, Night shift, which loads its badge list and comment.
        QTest::keyClick(window.tvSchedules, Qt::Key_End);
        // The one badge shown is 10006, added by the admin object.
        QCOMPARE(window.lbBadgeIDs->count(), 1);
        QCOMPARE(window.memDescription->toPlainText(), QStringLiteral("Ward 4, week nights"));
        QVERIFY(window.sbAddBadgeToSchedule->isEnabled());
        QTest::mouseClick(window.sbAddBadgeToSchedule, Qt::LeftButton);
        window.lbBadgeIDs->item(0)->setSelected(true);
        // After 4711 is added, item 0 is 10006. Removing it leaves only 4711, which the server
        // check below confirms.
        QTest::mouseClick(window.sbRemoveCardsFromSchedule, Qt::LeftButton);
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(APIText::ReadScheduleBadgeList(admin.GetAllBadgesInSchedule(nightsID)),
                 QStringList({"4711"}));

        // Edited: the rule and the comment.
        fixture.Dialogs->ExpectForm([](QDialog &dialog) {
            auto &form = dynamic_cast<TfrmSchedule &>(dialog);
            form.cbStartTime->setCurrentIndex(45);
            form.SetComment(QStringLiteral("Ward 4, nights\r\nfrom 10:30 PM"));
            form.btnOKClick();
        });
        // Opens the edit form for the selected schedule, Night shift.
        window.tvSchedulesDblClick();
        // Added: a monthly schedule.
        fixture.Dialogs->ExpectInputBox(true, QStringLiteral("Month-end close"));
        fixture.Dialogs->ExpectForm([](QDialog &dialog) {
            auto &form = dynamic_cast<TfrmSchedule &>(dialog);
            form.rbMonthly->setChecked(true);
            // The days are selected out of order; the listed rule at the end holds them in
            // ascending order.
            form.lbDays->item(27)->setSelected(true);
            form.lbDays->item(0)->setSelected(true);
            form.btnOKClick();
        });
        QTest::mouseClick(window.sbAddNewSchedule, Qt::LeftButton);
        // Deleted: Audit.
        window.tvSchedules->setFocus(Qt::TabFocusReason);
        // Home selects the first item, Audit.
        QTest::keyClick(window.tvSchedules, Qt::Key_Home);
        QCOMPARE(window.tvSchedules->selectedItems().first()->text(0), QStringLiteral("Audit"));
        QTest::mouseClick(window.sbDeleteSelectedSchedule, Qt::LeftButton);
        VERIFY_NO_SURPRISES(fixture);

        // What tallivexctl lists is what the window wrote.
        QProcess ctl;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Points tallivexctl at the fixture's configuration directory, so it reaches the same
        // server the window used.
        environment.insert(QStringLiteral("TALLIVEX_CONFIG_DIR"), fixture.ConfigDir());
        ctl.setProcessEnvironment(environment);
        ctl.start(QStringLiteral(TALLIVEX_BIN_DIR "/tallivexctl"), {"schedules", "list", "--json"});
        // Bounded to 60 s, so a hung tool fails the test rather than stalling it.
        QVERIFY2(ctl.waitForFinished(60000), "tallivexctl schedules list did not finish within 60 s");
        QCOMPARE(ctl.exitCode(), 0);
        // Keyed by name; the map's sorted keys give a fixed order to compare.
        QMap<QString, QJsonObject> listed;
        for (const QJsonValue &value : QJsonDocument::fromJson(ctl.readAllStandardOutput()).array())
            listed.insert(value[QStringLiteral("name")].toString(), value.toObject());
        // Audit is gone and Month-end close has been added.
        QCOMPARE(listed.keys(), QStringList({"Month-end close", "Night shift"}));
        QCOMPARE(listed[QStringLiteral("Night shift")][QStringLiteral("rule")].toString(),
                 QStringLiteral("K=1,T=45,I=4,\"D=1,2,3,4,5\""));
        QCOMPARE(listed[QStringLiteral("Night shift")][QStringLiteral("comment")].toString(),
                 QStringLiteral("Ward 4, nights\r\nfrom 10:30 PM"));
        const QJsonObject monthEnd = listed[QStringLiteral("Month-end close")];
        QCOMPARE(monthEnd[QStringLiteral("rule")].toString(), QStringLiteral("K=2,T=0,I=0,\"M=01,28\""));
        // The server keeps the ID that the window's table holds for the schedule the window
        // created.
        QCOMPARE(monthEnd[QStringLiteral("id")].toString(),
                 table.Row(*table.FindByName(QStringLiteral("Month-end close"))).SchedID);

        // A reload shows each schedule once, as the server holds them.
        window.RefreshServerInfo();
        QCOMPARE(window.tvSchedules->topLevelItemCount(), 2);
        QCOMPARE(window.tvSchedules->topLevelItem(0)->text(0), QStringLiteral("Month-end close"));
    }

    // The tick's refresh against a server that accepts and never answers
    // leaves the window fully usable, and the window still closes at once.
    void refreshAgainstASilentServerNeverHoldsTheWindow()
    {
        TRoguePeer peer{QByteArray()};
        TFormMainFixture fixture;
        // Long time-outs: the refresh would hold a window that waited for it for a minute.
        TfrmMain &window = OpenAgainstPeer(fixture, peer, 60, 60);
        // Calls the timer handler directly to start the background refresh of server information.
        window.tmrWatchForBadgeTimer();
        QVERIFY(window.ServerInfoRefreshRunning());

        bool handled = false;
        // A zero-delay timer runs only when the event loop turns, so `handled` proves the loop
        // keeps running while the refresh waits.
        QTimer::singleShot(0, &window, [&handled] { handled = true; });
        QTRY_VERIFY2_WITH_TIMEOUT(handled, "the window handled no event while the refresh ran", 30000);
        // Keyboard input reaches the badge field while the refresh is still running.
        QTest::keyClicks(window.edtBadgeIDNumber, QStringLiteral("42"));
        QCOMPARE(window.edtBadgeIDNumber->text(), QStringLiteral("42"));
        QVERIFY(window.ServerInfoRefreshRunning());
        QVERIFY(window.ServerInfoPending());

        // Times both the close and the destruction of the window against the 30 s bound.
        QElapsedTimer clock;
        clock.start();
        QVERIFY(window.close());
        fixture.DestroyWindow();
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    }

    // Closing the window while a save waits on a silent server: the save is
    // abandoned, nothing is reported as saved, and the window closes.
    void closingWhileASaveWaitsOnASilentServer()
    {
        TRoguePeer peer{QByteArray()};
        TFormMainFixture fixture;
        // A 2 s connect time-out and a 60 s reply wait, so the save is left waiting on a reply
        // that never comes.
        TfrmMain &window = OpenAgainstPeer(fixture, peer, 2, 60);
        window.SetBadgeField(QStringLiteral("12345"));
        window.SetUserNameField(QStringLiteral("jdoe"));
        window.SetDomainField(QStringLiteral("CORP"));

        QTimer closer;
        // Polls every 10 ms and closes the window only once it reports a waiting server call, so
        // the close happens during the save's wait.
        QObject::connect(&closer, &QTimer::timeout, &window, [&window] {
            if (window.ServerCalls().Waiting())
                window.close();
        });
        closer.start(10);
        QElapsedTimer clock;
        clock.start();
        // `click` does nothing on a disabled button, so the button is enabled first.
        window.btnSave->setEnabled(true);
        window.btnSave->click();
        // `click` returns within 30 s, well under the 60 s reply time-out, so the wait ended
        // because the window closed.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY2_WITH_TIMEOUT(!window.isVisible(), "the window did not close after the abandoned save",
                                  30000);
        VERIFY_NO_SURPRISES(fixture);
        // The abandoned save must not report the badge as assigned.
        QVERIFY2(!window.StatusText().contains(QStringLiteral("assigned")), qPrintable(window.StatusText()));
        QCOMPARE(window.DisableBadgeEventsCount(), 0);
        fixture.DestroyWindow();
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    }

    // Support tracing end to end: with <components/> in the logging
    // configuration, a look-up leaves the command client's lines in the log.
    void componentTraceReachesTheLog()
    {
        TServerSession session;
        QVERIFY(session.Start(QStringLiteral("3.0")));
        // The log and its XML configuration sit next to the fixture's program path.
        const QString logPath = session.Fixture.ProgramPath() + QStringLiteral(".log");
        QFile xml(session.Fixture.ProgramPath() + QStringLiteral(".xml"));
        QVERIFY(xml.open(QIODevice::WriteOnly));
        // Writes a trace-level file logger with `<components/>` before the window opens.
        xml.write(QStringLiteral("<logging><file path=\"%1\" level=\"trace\"/><components/></logging>\n")
                      .arg(logPath)
                      .toUtf8());
        xml.close();
        session.Open();
        // A look-up through the command client, which should leave trace lines in the log.
        session.Fixture.TypeBadge(QStringLiteral("4711"));
        VERIFY_NO_SURPRISES(session.Fixture);
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString lines = QString::fromUtf8(log.readAll());
        // Each expected entry is tab-separated as unit, method and event, covering the user
        // look-up, the TCP client's run and the version query.
        for (const char *expected :
             {"\tunitAPIUserTCP\tGetQVUserInfoFromID\tEnter", "\tunitTIndyClient\tRun\t",
              "\tunitAPIManagementTCP\tGetServerVersion\tEnter"})
            QVERIFY2(lines.contains(QString::fromLatin1(expected)), expected);
    }
};

// Creates the application and runs the tests. The moc include is needed because the `Q_OBJECT`
// class is defined in this .cpp file.
QTEST_MAIN(TestFormMainServer)
#include "TestFormMainServer.moc"
