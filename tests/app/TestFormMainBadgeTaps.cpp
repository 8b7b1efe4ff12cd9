// Badge taps in the window: what CardRead logs, tells the user and looks up
// for every answer of the badge-check component, the components that cannot
// be had, the notices' way to the notification program's instances through
// the real tallivex-messaged (on this test's private bus), and the badge-tap
// thread itself: a tap queued for its instance reaches the Enrollment tab,
// and the thread is gone when the window has closed.

#include "BadgeScanFixture.h"
#include "FormMainFixture.h"
#include "PlatformComponents.h"
#include "unitBadgeRules.h"
#include "unitCodecRegistry.h"
#include "unitTQVUser.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <atomic>
#include <thread>
#include <unistd.h>

namespace {

const QString ServerDownPayload = QStringLiteral("\"Error\",\"The server is unavailable.  Please try again later.\"");
const QString DisabledPayload =
    QStringLiteral("\"Badge Disabled:\",\"The badge that you tapped cannot be used with Tessaroline.\"");
// The notices as Notices() lists them.
const QString ServerDownNotice = QStringLiteral("SVRDWN ") + ServerDownPayload;
const QString DisabledNotice = QStringLiteral("NOTIFY ") + DisabledPayload;

// The notification program, as the window finds it: this test's own process,
// with its instance registered on both notice channels.
const QString NoticeInstance = QStringLiteral("usernotification::%1.1").arg(getpid());

QList<TProcessEntry> ThisProcessAsTheNotificationProgram()
{
    return {{getpid(), QStringLiteral("usernotification"), true}};
}

QString Quoted(const QString &text)
{
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('\\'), QStringLiteral("\\\\")) +
           QLatin1Char('"');
}

// The store: the fixture's server, the badge-check component and what else
// a test needs.
QString MachineReg(const QString &factory, const QString &more = QString())
{
    return TFormMainFixture::DefaultMachineReg() +
           QStringLiteral("\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Tessaroline\\ZUM]\r\n\"factory\"=%1\r\n")
               .arg(Quoted(factory)) +
           QStringLiteral("\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Sample.BadgeCheck]\r\n\"Library\"=%1\r\n")
               .arg(Quoted(QStringLiteral(SAMPLE_BADGE_CHECK))) +
           more;
}

// Everything queued for the notice instance on the channel, as "KIND payload".
QStringList Notices(const QString &channel)
{
    QStringList notices;
    const auto server = GetActiveMessageServer();
    for (;;) {
        const TFetchedMessage message = server->FetchMessage(channel, NoticeInstance);
        if (message.Kind.isEmpty())
            return notices;
        notices << message.Kind + QLatin1Char(' ') + message.Params;
    }
}

// The window's log, as "LEVEL text" of the lines of one unit and method.
class TWindowLog
{
public:
    explicit TWindowLog(const TFormMainFixture &fixture)
        : m_path(QDir(fixture.ConfigDir()).filePath(QStringLiteral("window.log")))
    {
        QFile configuration(fixture.ProgramPath() + QStringLiteral(".xml"));
        if (!configuration.open(QIODevice::WriteOnly))
            qFatal("cannot write the logging configuration");
        configuration.write(QStringLiteral("<logging><file path=\"%1\" level=\"trace\"/></logging>")
                                .arg(m_path)
                                .toUtf8());
    }

    QStringList Lines(const QString &method = QStringLiteral("CardRead")) const
    {
        QFile file(m_path);
        QStringList lines;
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
            if (fields.size() == 7 && fields[4] == QLatin1String("formMain") && fields[5] == method)
                lines << fields[2] + QLatin1Char(' ') + fields[6];
        }
        return lines;
    }

    void Clear() const { QFile(m_path).resize(0); }

private:
    QString m_path;
};

// A tap as the badge-tap thread makes it: CardRead on a thread of its own,
// while this thread goes on serving the fake server and the window; then the
// window handles what it posted. Answers what CardRead raised.
QString Tap(TFormMainFixture &fixture, int32_t bitCount, uint64_t cardID)
{
    fixture.Clock->Now += 5000; // well past the previous badge
    QString failure;
    std::atomic<bool> done{false};
    std::thread tapThread([&] {
        try {
            fixture.Window().CardRead(bitCount, cardID);
        } catch (const Exception &error) {
            failure = error.Message();
        } catch (const std::exception &error) {
            failure = QString::fromLocal8Bit(error.what());
        }
        done = true;
    });
    const bool ended = WaitUntil([&] { return done.load(); });
    tapThread.join();
    if (!ended)
        return QStringLiteral("CardRead did not return within 20 s");
    QCoreApplication::sendPostedEvents(&fixture.Window());
    return failure;
}

QStringList Debug(const QStringList &texts)
{
    QStringList lines;
    for (const QString &text : texts)
        lines << QStringLiteral("DEBUG ") + text;
    return lines;
}

// The lines of a tap whose status reads value, with what it logs in between.
QStringList StatusLines(int value, const QStringList &between)
{
    return Debug(QStringList{"Get Prox Data", QStringLiteral("Check Prox Status...Value: %1").arg(value),
                             "Check Prox Status...start"} +
                 between + QStringList{"Check Prox Status...end"});
}

} // namespace

class TestFormMainBadgeTaps : public QObject
{
    Q_OBJECT

    TMessagedProcess m_messaged;

    // A fixture whose notices find this process as the notification program.
    static void FindUsAsTheNotificationProgram(TFormMainFixture &fixture)
    {
        fixture.Notices.ProcessSnapshot = &ThisProcessAsTheNotificationProgram;
    }

private Q_SLOTS:
    void initTestCase()
    {
        RegisterAllCodecs();
        RegisterPlatformComponents();
        RegisterBadgeScanComponents();
    }

    void init()
    {
        QVERIFY2(m_messaged.Start(), qPrintable(m_messaged.Error));
        const auto server = GetActiveMessageServer();
        server->RegisterInstance(UserNotificationsChannel, NoticeInstance, QString());
        server->RegisterInstance(AppNotificationsChannel, NoticeInstance, QString());
    }
    void cleanup() { QVERIFY(m_messaged.Stop()); }

    // Every answer of the badge-check component (the sample library's, by the
    // card's last digit): the log, the notice and whether the badge is looked up.
    void everyAnswerOfTheComponent_data()
    {
        QTest::addColumn<int>("digit");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("userNotices");
        QTest::addColumn<QStringList>("appNotices");
        QTest::addColumn<bool>("lookedUp");
        auto notice = [](const char *message) {
            return QStringList{QStringLiteral("NOTIFY \" \",\"%1\"").arg(QString::fromLatin1(message))};
        };
        QTest::newRow("0: unregistered") << 0 << StatusLines(0, {"Unregistered badge tapped"}) << QStringList()
                                         << QStringList() << true;
        QTest::newRow("1: unauthenticated") << 1 << StatusLines(1, {"Have UNAUTHENTICATED Badge"})
                                            << QStringList() << QStringList() << true;
        QTest::newRow("2: authenticated") << 2 << StatusLines(2, {"Have AUTHENTICATED Badge"}) << QStringList()
                                          << QStringList() << true;
        QTest::newRow("3: disabled")
            << 3 << StatusLines(3, {"Disabled Badge - sending notice", "Disabled Badge - done sending notice"})
            << QStringList{DisabledNotice} << QStringList() << false;
        QTest::newRow("4") << 4 << StatusLines(4, {}) << QStringList() << QStringList() << true;
        QTest::newRow("5: invalid range")
            << 5 << StatusLines(5, {"Invalid ID - sending notice", "Invalid ID - done sending notice"})
            << notice("This badge cannot be used to login because it falls outside of the valid ID number "
                      "range.")
            << QStringList() << false;
        QTest::newRow("6: invalid facility")
            << 6
            << StatusLines(6, {"Invalid Facility - sending notice", "Invalid Facility - done sending notice"})
            << notice("This badge cannot be used to login because its facility code is invalid.") << QStringList()
            << false;
        QTest::newRow("7: invalid bit count")
            << 7
            << StatusLines(7, {"Invalid Bitcount - sending notice", "Invalid Bitcount - done sending notice"})
            << notice("This badge cannot be used to login because it is not the right type of badge for use "
                      "with this badge reader.")
            << QStringList() << false;
        QTest::newRow("8: invalid parity")
            << 8 << StatusLines(8, {"Invalid Parity - sending notice", "Invalid Parity - done sending notice"})
            << notice("This badge cannot be used to login because it may have been damaged or tampered with.")
            << QStringList() << false;
        QTest::newRow("9: outside the known values") << 9 << StatusLines(9, {}) << QStringList()
                                                     << QStringList() << true;
        const QString locked = QStringLiteral("Error received looking up prox card: The sample badge list is locked");
        QTest::newRow("A: the look-up raises")
            << 0xA << QStringList{"DEBUG Get Prox Data", QString("DEBUG " + locked), QString("CRITICAL " + locked)} << QStringList()
            << QStringList{ServerDownNotice} << false;
        const QString offline =
            QStringLiteral("Error received looking up prox card: The sample badge list is offline");
        QTest::newRow("B: a non-zero code")
            << 0xB
            << QStringList{"DEBUG Get Prox Data", QString("DEBUG " + offline), QString("DEBUG " + offline), QString("CRITICAL " + offline)}
            << QStringList() << QStringList{ServerDownNotice} << false;
        const QString unreadable = QStringLiteral("Prox Status Error: The sample status is unreadable");
        QTest::newRow("C: the status cannot be read")
            << 0xC
            << QStringList{"DEBUG Get Prox Data", QString("DEBUG " + unreadable), QString("DEBUG " + unreadable),
                           QString("CRITICAL " + unreadable)}
            << QStringList() << QStringList() << false;
        const QString none = QStringLiteral("Prox Status Error: The badge-check component returned no status.");
        QTest::newRow("D: no status")
            << 0xD << QStringList{"DEBUG Get Prox Data", QString("DEBUG " + none), QString("DEBUG " + none), QString("CRITICAL " + none)}
            << QStringList() << QStringList() << false;
    }
    void everyAnswerOfTheComponent()
    {
        QFETCH(int, digit);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, userNotices);
        QFETCH(QStringList, appNotices);
        QFETCH(bool, lookedUp);
        TFormMainFixture fixture(MachineReg(QStringLiteral("Sample.BadgeCheck")));
        FindUsAsTheNotificationProgram(fixture);
        const TWindowLog log(fixture);
        const uint64_t card = 0x1A2B30 + uint64_t(digit);
        const QString badge = QStringLiteral("00000000001A2B3") + QString::number(digit, 16).toUpper();
        fixture.Server.AddUser(badge, QStringLiteral("jdoe"), QStringLiteral("CORP"));
        TfrmMain &window = fixture.Open();

        QCOMPARE(Tap(fixture, 26, card), QString());
        QCOMPARE(log.Lines(), lines);
        QCOMPARE(Notices(UserNotificationsChannel), userNotices);
        QCOMPARE(Notices(AppNotificationsChannel), appNotices);
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
        const QList<TFakeCall> lookups = fixture.Server.CallsOf(QStringLiteral("GetQVUserInfoFromID"));
        if (lookedUp) {
            QCOMPARE(lookups.size(), 1);
            QCOMPARE(lookups[0].Arguments, QStringList{badge});
            QCOMPARE(window.edtBadgeIDNumber->text(), badge);
            QCOMPARE(window.edtUserName->text(), QStringLiteral("jdoe"));
            QCOMPARE(window.HeldUser()->BitCount(), 0);
        } else {
            QVERIFY(lookups.isEmpty());
            QCOMPARE(window.edtBadgeIDNumber->text(), QString());
            QVERIFY(!window.HeldUser());
        }
    }

    // The numbers of the user notices follow the process's notice counter.
    void userNoticesAreNumbered()
    {
        TFormMainFixture fixture(MachineReg(QStringLiteral("Sample.BadgeCheck")));
        FindUsAsTheNotificationProgram(fixture);
        fixture.Open();
        SetNoticeCounterForTesting(41);
        QCOMPARE(Tap(fixture, 26, 0x13), QString());
        QCOMPARE(Tap(fixture, 26, 0x15), QString());
        const auto server = GetActiveMessageServer();
        QCOMPARE(server->FetchMessage(UserNotificationsChannel, NoticeInstance).MessageNumber, 42);
        QCOMPARE(server->FetchMessage(UserNotificationsChannel, NoticeInstance).MessageNumber, 43);
    }

    // Instances left behind by a notification program that has ended (or
    // that runs for another session) get nothing; the running one's get it.
    void staleInstancesGetNothing()
    {
        const QString stale = QStringLiteral("usernotification::999999999.1");
        GetActiveMessageServer()->RegisterInstance(UserNotificationsChannel, stale, QString());
        TFormMainFixture fixture(MachineReg(QStringLiteral("Sample.BadgeCheck")));
        FindUsAsTheNotificationProgram(fixture);
        fixture.Open();
        QCOMPARE(Tap(fixture, 26, 0x13), QString());
        QCOMPARE(Notices(UserNotificationsChannel), QStringList{DisabledNotice});
        QCOMPARE(GetActiveMessageServer()->PendingCount(UserNotificationsChannel, stale), 0);
    }

    // Without the notification program on this desktop nothing is queued; a
    // server-down notice that reaches no one is logged as a warning.
    void noNotificationProgramOnTheDesktop()
    {
        TFormMainFixture fixture(MachineReg(QStringLiteral("Sample.BadgeCheck")));
        fixture.Notices.ProcessSnapshot = [] { return QList<TProcessEntry>{}; };
        const TWindowLog log(fixture);
        fixture.Open();
        QCOMPARE(Tap(fixture, 26, 0x13), QString());
        QCOMPARE(Tap(fixture, 26, 0x1A), QString());
        QVERIFY(Notices(UserNotificationsChannel).isEmpty());
        QVERIFY(Notices(AppNotificationsChannel).isEmpty());
        QCOMPARE(log.Lines(QStringLiteral("SendServerNotice")),
                 QStringList{"WARNING No instances of user notification to send server down message to"});
    }

    // The message server gone: the tap is still judged and logged, nothing
    // is sent, and the window neither hangs nor changes.
    void withoutAMessageServer()
    {
        QVERIFY(m_messaged.Stop());
        TFormMainFixture fixture(MachineReg(QStringLiteral("Sample.BadgeCheck")));
        FindUsAsTheNotificationProgram(fixture);
        const TWindowLog log(fixture);
        TfrmMain &window = fixture.Open();
        QCOMPARE(Tap(fixture, 26, 0x13), QString());
        QCOMPARE(log.Lines(),
                 StatusLines(3, {"Disabled Badge - sending notice", "Disabled Badge - done sending notice"}));
        QCOMPARE(Tap(fixture, 26, 0x1A), QString());
        QCOMPARE(window.edtBadgeIDNumber->text(), QString());
        QVERIFY(fixture.Server.CallsOf(QStringLiteral("GetQVUserInfoFromID")).isEmpty());
    }

    // A component that cannot be had ends the tap before anything is logged
    // or sent; the error goes back to the badge-tap thread, which drops it.
    void componentsThatCannotBeHad_data()
    {
        QTest::addColumn<QString>("machineReg");
        QTest::addColumn<QString>("error");
        QTest::newRow("none configured") << TFormMainFixture::DefaultMachineReg() << "Invalid class string";
        QTest::newRow("an unknown one") << MachineReg(QStringLiteral("Nobody.BadgeCheck")) << "Invalid class string";
        QTest::newRow("a missing library")
            << MachineReg(QStringLiteral("Missing.BadgeCheck"),
                          QStringLiteral("\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Missing.BadgeCheck]\r\n"
                                         "\"Library\"=\"/nonexistent/libbadgecheck.so\"\r\n"))
            << "DLL for class not found";
    }
    void componentsThatCannotBeHad()
    {
        QFETCH(QString, machineReg);
        QFETCH(QString, error);
        TFormMainFixture fixture(machineReg);
        FindUsAsTheNotificationProgram(fixture);
        const TWindowLog log(fixture);
        fixture.Open();
        const QString failure = Tap(fixture, 26, 0x1A2B3C);
        QVERIFY2(failure.startsWith(error), qPrintable(failure));
        QVERIFY(log.Lines().isEmpty());
        QVERIFY(Notices(UserNotificationsChannel).isEmpty());
        QVERIFY(Notices(AppNotificationsChannel).isEmpty());
        QVERIFY(fixture.Server.CallsOf(QStringLiteral("GetQVUserInfoFromID")).isEmpty());
    }

    // Our own component with the rules of the store: the card ID is shown as
    // 16 hexadecimal digits; a disabled badge tells the user and leaves the
    // window as it was.
    void theRuleBasedComponent()
    {
        TFormMainFixture fixture(MachineReg(
            BadgeRulesProgID,
            QStringLiteral("\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\Tessaroline\\ZUM\\BadgeRules]\r\n"
                           "\"BitCounts\"=\"26\"\r\n\"FacilityCodes\"=\"13\"\r\n"
                           "\"DisabledBadges\"=\"1A2B3F\"\r\n")));
        FindUsAsTheNotificationProgram(fixture);
        fixture.Server.AddUser(QStringLiteral("00000000001A2B3C"), QStringLiteral("jdoe"), QStringLiteral("CORP"));
        TfrmMain &window = fixture.Open();
        QCOMPARE(Tap(fixture, 26, 0x1A2B3C), QString());
        QCOMPARE(window.edtBadgeIDNumber->text(), QStringLiteral("00000000001A2B3C"));
        QCOMPARE(window.edtUserName->text(), QStringLiteral("jdoe"));
        QCOMPARE(window.StatusText(), QStringLiteral("Badge data loaded."));

        QCOMPARE(Tap(fixture, 26, 0x1A2B3F), QString());
        QCOMPARE(Notices(UserNotificationsChannel), QStringList{DisabledNotice});
        QCOMPARE(window.edtBadgeIDNumber->text(), QStringLiteral("00000000001A2B3C"));
        QCOMPARE(window.HeldUser()->BadgeID(), QStringLiteral("00000000001A2B3C"));
        QCOMPARE(fixture.Server.CallsOf(QStringLiteral("GetQVUserInfoFromID")).size(), 1);
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
    }

    // While the "Failed to save badge data" box is open a tap is looked up on
    // the server, but the window keeps what the administrator typed.
    void aTapWhileTheSaveFailureBoxIsOpen()
    {
        TFormMainFixture fixture(MachineReg(BadgeRulesProgID));
        fixture.Server.AddUser(QStringLiteral("00000000001A2B3C"), QStringLiteral("asmith"), QStringLiteral("LAB"));
        TfrmMain &window = fixture.Open();
        fixture.TypeBadge(QStringLiteral("12345"));
        fixture.TypeUserName(QStringLiteral("jdoe"));
        fixture.TypeDomain(QStringLiteral("CORP"));
        fixture.Server.Fail(QStringLiteral("AddUser"));
        QString tapFailure;
        fixture.Dialogs->ExpectMessageBox(mrAbort, [&] { tapFailure = Tap(fixture, 26, 0x1A2B3C); });
        QTest::mouseClick(window.btnSave, Qt::LeftButton);
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
        QCOMPARE(tapFailure, QString());
        QCOMPARE(fixture.Server.CallsOf(QStringLiteral("GetQVUserInfoFromID")).last().Arguments,
                 QStringList{"00000000001A2B3C"});
        QCOMPARE(window.edtBadgeIDNumber->text(), QStringLiteral("12345"));
        QCOMPARE(window.edtUserName->text(), QStringLiteral("jdoe"));
    }

    // The real badge-tap thread: it registers an instance of its own (with
    // MultiNotify), a scan queued for it reaches the Enrollment tab, and the
    // window's close waits for its end, after which the instance is gone.
    void aTapQueuedForTheWindowsInstance_data()
    {
        QTest::addColumn<bool>("closed"); // closed, or torn down without a close query
        QTest::newRow("closed") << true;
        QTest::newRow("torn down") << false;
    }
    void aTapQueuedForTheWindowsInstance()
    {
        QFETCH(bool, closed);
        TFormMainFixture fixture(MachineReg(
            BadgeRulesProgID, QStringLiteral("\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient]\r\n"
                                             "\"MultiNotify\"=dword:00000001\r\n")));
        fixture.BadgeTaps = true;
        fixture.Server.AddUser(QStringLiteral("00000000001A2B3C"), QStringLiteral("jdoe"), QStringLiteral("CORP"));
        TfrmMain &window = fixture.Open();
        QVERIFY(window.BadgeTapThreadRunning());
        QVERIFY2(WaitUntil([&] { return ReaderInstances().contains(window.BadgeTapInstance()); }),
                 "the badge-tap thread did not register its instance within 20 s");
        fixture.Clock->Now += 5000;
        QueueReaderMessage(window.BadgeTapInstance(), ScanUserKind, QStringLiteral("1A2B3C|26"));
        QTRY_COMPARE_WITH_TIMEOUT(window.edtBadgeIDNumber->text(), QStringLiteral("00000000001A2B3C"), 20000);
        QCOMPARE(window.edtUserName->text(), QStringLiteral("jdoe"));

        if (closed) {
            fixture.Close();
            QVERIFY(!window.BadgeTapThreadRunning());
            QVERIFY(window.BadgeTapInstance().isEmpty());
        } else {
            fixture.DestroyWindow();
        }
        QCOMPARE(ReaderInstances(), QStringList());
    }
};

QTEST_MAIN(TestFormMainBadgeTaps)
#include "TestFormMainBadgeTaps.moc"
