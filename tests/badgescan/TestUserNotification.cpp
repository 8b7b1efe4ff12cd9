// usernotification, the real program, on this test's private session bus with
// the real tallivex-messaged: what it registers, how it shows each notice
// through a desktop notification service (played by this test process) or on
// stderr without one, and how it starts and ends.

#include "BadgeScanFixture.h"
#include "unitNotifyUserSender.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>
#include <csignal>

namespace {

// Used both by the process wrapper and by the second copy started directly in
// oneCopyAndAnOrderlyEnd.
const QString ProgramPath = QStringLiteral(TALLIVEX_BIN_DIR "/usernotification");

// org.freedesktop.Notifications as a desktop offers it, recording every call.
class TFakeNotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One Notify call as received; Urgency stays -1 when the call carried no urgency hint.
    struct TShown
    {
        uint Id = 0;
        uint Replaces = 0;
        QString Application;
        QString Summary;
        QString Body;
        int Urgency = -1;
    };
    // In call order; tests check the notices by position.
    QList<TShown> Shown;
    // Ids passed to CloseNotification, in call order.
    QList<uint> Closed;
    // Starts with "body" alone; markupIsEscapedWhereTheServiceReadsIt appends "body-markup" before
    // it starts the program.
    QStringList Capabilities{QStringLiteral("body")};

public Q_SLOTS:
    // A nonzero replaces keeps that id; otherwise the id comes from m_nextId. Three new notices
    // get 7, 8 and 9, and a fourth that replaces 9 is returned as 9 again.
    uint Notify(const QString &application, uint replaces, const QString &, const QString &summary,
                const QString &body, const QStringList &, const QVariantMap &hints, int)
    {
        TShown shown;
        shown.Id = replaces != 0 ? replaces : m_nextId++;
        shown.Replaces = replaces;
        shown.Application = application;
        shown.Summary = summary;
        shown.Body = body;
        shown.Urgency = hints.contains(QStringLiteral("urgency")) ? hints.value(QStringLiteral("urgency")).toInt()
                                                                  : -1;
        Shown.append(shown);
        return shown.Id;
    }
    void CloseNotification(uint id) { Closed.append(id); }
    QStringList GetCapabilities() { return Capabilities; }

private:
    // Starts above zero, because a replaces value of zero means a new notification and ids are
    // compared against it.
    uint m_nextId = 7;
};

// One usernotification process with a one-copy lock of its own.
class TUserNotificationProcess
{
public:
    // Each object has its own lock directory through TALLIVEX_LOCK_DIR, so copies started by
    // different tests never see each other's lock; the directory is removed with the object.
    TUserNotificationProcess()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TALLIVEX_LOCK_DIR"), m_lockDir.path());
        m_process.setProcessEnvironment(environment);
    }
    // kill is issued even when the process has already ended; then it waits up to 10 s.
    ~TUserNotificationProcess()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
    }

    // Returns once the process has started, not once it has registered; WaitForInstance covers
    // that.
    bool Start(const QStringList &arguments = {})
    {
        m_process.start(ProgramPath, arguments);
        return m_process.waitForStarted(10000);
    }
    // Its instance once registered on both channels (or empty after 20 s).
    QString WaitForInstance()
    {
        // The same process id fills both places, "usernotification::<pid>.<pid>".
        const QString instance = QStringLiteral("usernotification::%1.%1").arg(m_process.processId());
        const bool registered = WaitUntil([&] {
            // The lookup throws EOleException while no server can be reached, for example while
            // the bus is still starting one; the poll then simply tries again.
            try {
                const auto server = GetActiveMessageServer();
                // Counts as registered only when the instance is listed on both channels.
                return server->ListInstances(UserNotificationsChannel).split(QLatin1Char('\n')).contains(instance) &&
                       server->ListInstances(AppNotificationsChannel).split(QLatin1Char('\n')).contains(instance);
            } catch (const EOleException &) {
                return false;
            }
        });
        return registered ? instance : QString();
    }
    // Waits until its stderr so far holds the text.
    bool WaitForStderr(const QByteArray &text)
    {
        // m_stderr keeps everything read so far, so text that arrives split across reads still
        // matches.
        return WaitUntil([&] {
            m_stderr += m_process.readAllStandardError();
            return m_stderr.contains(text);
        });
    }
    QByteArray Stderr()
    {
        m_stderr += m_process.readAllStandardError();
        return m_stderr;
    }
    QProcess &Process() { return m_process; }

private:
    QTemporaryDir m_lockDir;
    QProcess m_process;
    QByteArray m_stderr;
};

// Queues one message for one instance with the shared MessageLifetimeSeconds.
void Queue(const QString &channel, const QString &instance, const QString &kind, const QString &params)
{
    GetActiveMessageServer()->QueueMessage(channel, instance, kind, params, 1, MessageLifetimeSeconds);
}

} // namespace

class TestUserNotification : public QObject
{
    Q_OBJECT

    TMessagedProcess m_messaged;
    // Null in tests that want no notification service; cleanup uses that to decide what to
    // withdraw.
    std::unique_ptr<TFakeNotificationService> m_service;

    // Exports every slot at the standard object path and takes the well-known name on the session
    // bus; the tests call it before they start the program.
    void OfferNotificationService()
    {
        m_service = std::make_unique<TFakeNotificationService>();
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), m_service.get(),
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

private Q_SLOTS:
    // A fresh message server for each test, since itStartsTheMessageServerOnDemand stops the
    // running one.
    void init() { QVERIFY2(m_messaged.Start(), qPrintable(m_messaged.Error)); }
    // The bus name and object are withdrawn before the service object is destroyed, so no call is
    // dispatched to a deleted object; then the per-test server is stopped.
    void cleanup()
    {
        if (m_service) {
            QDBusConnection bus = QDBusConnection::sessionBus();
            bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
            bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
            m_service.reset();
        }
        QVERIFY(m_messaged.Stop());
    }

    // User notices as normal notifications; a server-down notice critical and
    // in the place of the one before; "SRVUP" withdraws it, once.
    void noticesBecomeDesktopNotifications()
    {
        OfferNotificationService();
        TUserNotificationProcess program;
        QVERIFY(program.Start());
        const QString instance = program.WaitForInstance();
        QVERIFY2(!instance.isEmpty(), program.Stderr().constData());

        // Three notices: one with a summary, one with an empty summary and one with an empty
        // payload; only the first two may be shown.
        Queue(UserNotificationsChannel, instance, NotifyKind,
              UserNoticePayload(-1, QStringLiteral("Badge Disabled:"),
                                QStringLiteral("The badge that you tapped cannot be used with Tessaroline.")));
        Queue(UserNotificationsChannel, instance, NotifyKind, UserNoticePayload(-1, QString(), QStringLiteral("Hello")));
        Queue(UserNotificationsChannel, instance, NotifyKind, QString()); // nothing to tell
        // Polls for up to 20 s, since the notices travel through the server and the program.
        QTRY_COMPARE_WITH_TIMEOUT(m_service->Shown.size(), 2, 20000);
        QCOMPARE(m_service->Shown[0].Application, QStringLiteral("Brindlecor Tallivex"));
        QCOMPARE(m_service->Shown[0].Summary, QStringLiteral("Badge Disabled:"));
        QCOMPARE(m_service->Shown[0].Body, QStringLiteral("The badge that you tapped cannot be used with Tessaroline."));
        QCOMPARE(m_service->Shown[0].Urgency, 1);
        // With an empty summary, the application name is used as the summary.
        QCOMPARE(m_service->Shown[1].Summary, QStringLiteral("Brindlecor Tallivex"));
        QCOMPARE(m_service->Shown[1].Body, QStringLiteral("Hello"));

        // A server-up notice before any server-down notice has nothing to withdraw, so Closed must
        // stay empty.
        Queue(AppNotificationsChannel, instance, ServerUpKind, QStringLiteral("0")); // nothing shown yet
        Queue(AppNotificationsChannel, instance, ServerDownKind,
              ServerDownPayload(QString(), QStringLiteral("The server is unavailable.  Please try again later.")));
        QTRY_COMPARE_WITH_TIMEOUT(m_service->Shown.size(), 3, 20000);
        QCOMPARE(m_service->Shown[2].Summary, QStringLiteral("Error"));
        // On the desktop notification scale, 1 is normal and 2 is critical.
        QCOMPARE(m_service->Shown[2].Urgency, 2);
        QCOMPARE(m_service->Shown[2].Replaces, 0u);
        QVERIFY(m_service->Closed.isEmpty());

        Queue(AppNotificationsChannel, instance, ServerDownKind, ServerDownPayload(QString(), QStringLiteral("Still down.")));
        QTRY_COMPARE_WITH_TIMEOUT(m_service->Shown.size(), 4, 20000);
        // Ids so far are 7, 8 and 9, so the second server-down notice is sent with replaces 9
        // instead of opening a new notification.
        QCOMPARE(m_service->Shown[3].Replaces, m_service->Shown[2].Id);

        // Two server-up notices: the first closes id 9, the second finds nothing left to close.
        Queue(AppNotificationsChannel, instance, ServerUpKind, QStringLiteral("0"));
        Queue(AppNotificationsChannel, instance, ServerUpKind, QStringLiteral("0"));
        QTRY_COMPARE_WITH_TIMEOUT(m_service->Closed, QList<uint>{m_service->Shown[2].Id}, 20000);
        // Both server-up notices are taken; only the first had something to withdraw.
        QTRY_COMPARE_WITH_TIMEOUT(GetActiveMessageServer()->PendingCount(AppNotificationsChannel, instance), 0, 20000);
        // Checked only after the queue is empty, so the second notice has certainly been handled.
        QCOMPARE(m_service->Closed.size(), 1);
    }

    // A service that reads markup gets the text escaped, so a notice shows
    // as written.
    void markupIsEscapedWhereTheServiceReadsIt()
    {
        OfferNotificationService();
        // Appended before the program starts, so the service offers markup from the first notice
        // on.
        m_service->Capabilities << QStringLiteral("body-markup");
        TUserNotificationProcess program;
        QVERIFY(program.Start());
        const QString instance = program.WaitForInstance();
        QVERIFY2(!instance.isEmpty(), program.Stderr().constData());
        Queue(UserNotificationsChannel, instance, NotifyKind,
              UserNoticePayload(-1, QStringLiteral("T"), QStringLiteral("<b>A & B</b>")));
        QTRY_COMPARE_WITH_TIMEOUT(m_service->Shown.size(), 1, 20000);
        // <, > and & are escaped, so the service shows the tags as text.
        QCOMPARE(m_service->Shown[0].Body, QStringLiteral("&lt;b&gt;A &amp; B&lt;/b&gt;"));
    }

    // Without a notification service each notice is a line on stderr.
    void withoutAServiceNoticesGoToStderr()
    {
        // No service is offered, so the program writes each notice to its stderr.
        TUserNotificationProcess program;
        QVERIFY(program.Start());
        const QString instance = program.WaitForInstance();
        QVERIFY2(!instance.isEmpty(), program.Stderr().constData());
        Queue(UserNotificationsChannel, instance, NotifyKind,
              UserNoticePayload(3, QStringLiteral("Badge Disabled:"), QStringLiteral("Not here.")));
        QVERIFY2(program.WaitForStderr("NOTIFY \"Badge Disabled:\" \"Not here.\"\n"), program.Stderr().constData());
        Queue(AppNotificationsChannel, instance, ServerDownKind, ServerDownPayload(QString(), QStringLiteral("Down.")));
        QVERIFY2(program.WaitForStderr("SVRDWN (critical) \"Error\" \"Down.\"\n"), program.Stderr().constData());
        Queue(AppNotificationsChannel, instance, ServerUpKind, QStringLiteral("0"));
        QVERIFY2(program.WaitForStderr("SRVUP: the server-down notice is withdrawn\n"), program.Stderr().constData());
        // The missing service is reported once, not once per notice.
        QCOMPARE(program.Stderr().count("no desktop notification service"), 1);
    }

    // The bus starts the message server for it when none runs yet.
    void itStartsTheMessageServerOnDemand()
    {
        // The test's server is stopped so that the bus has to start one; a non-empty instance
        // proves the program reached it.
        QVERIFY(m_messaged.Stop());
        TUserNotificationProcess program;
        QVERIFY(program.Start());
        QVERIFY2(!program.WaitForInstance().isEmpty(), program.Stderr().constData());
        // Ends the server the bus started, so that the next test starts its own.
        const uint pid = QDBusConnection::sessionBus().interface()->servicePid(MessageServerProgID).value();
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGTERM);
        // Waits until the lookup throws, meaning the started server has gone, so the next test can
        // start its own.
        QVERIFY(WaitUntil([] {
            try {
                GetActiveMessageServer();
                return false;
            } catch (const EOleException &) {
                return true;
            }
        }));
        // Restarted so that cleanup has a server to stop.
        QVERIFY(m_messaged.Start());
    }

    // One copy per session: a second ends at once; SIGTERM ends the first,
    // which takes its instance off both channels.
    void oneCopyAndAnOrderlyEnd()
    {
        // The second copy gets the first's environment, lock directory included, so it finds the
        // first copy's lock and exits 0 at once.
        TUserNotificationProcess first;
        QVERIFY(first.Start());
        const QString instance = first.WaitForInstance();
        QVERIFY2(!instance.isEmpty(), first.Stderr().constData());

        QProcess second;
        second.setProcessEnvironment(first.Process().processEnvironment());
        second.start(ProgramPath, {});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.readAllStandardError().contains("already running in this session"));

        // SIGTERM must give a normal exit with code 0 and remove the instance from both channels.
        first.Process().terminate();
        QVERIFY(first.Process().waitForFinished(20000));
        QCOMPARE(first.Process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.Process().exitCode(), 0);
        const auto server = GetActiveMessageServer();
        QVERIFY(!server->ListInstances(UserNotificationsChannel).contains(instance));
        QVERIFY(!server->ListInstances(AppNotificationsChannel).contains(instance));
    }
};

QTEST_GUILESS_MAIN(TestUserNotification)
#include "TestUserNotification.moc"
