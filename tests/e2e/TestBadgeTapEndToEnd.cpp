// A badge tap end to end, on this test's private session bus: the reference
// badge server, tallivex-messaged, the real usernotification program and the
// window with its badge-tap thread. `tallivexctl reader tap` queues the scan
// as a reader would; the window shows the enrolled user; a disabled badge's
// notice reaches usernotification, which writes it to stderr (the private
// bus has no desktop notification service).

#include "BadgeScanFixture.h"
#include "E2EFixture.h"
#include "PlatformComponents.h"
#include "RegistryStore.h"
#include "ScriptedDialogProvider.h"
#include "formMain.h"
#include "unitBadgeRules.h"
#include "unitClientConfiguration.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int TimeoutMs = 20000;

// Runs tallivexctl; its exit code, with its output in output.
int Ctl(const QStringList &arguments, QString *output = nullptr)
{
    QProcess ctl;
    ctl.start(E2E::ProgramPath(QStringLiteral("tallivexctl")), arguments);
    if (!ctl.waitForFinished(TimeoutMs))
        return -1;
    if (output)
        *output = QString::fromUtf8(ctl.readAllStandardOutput() + ctl.readAllStandardError());
    return ctl.exitCode();
}

void WriteTapSettings()
{
    TRegistryStore client(RegistryRoot::LocalMachine);
    QVERIFY(client.OpenKey(ClientConfigurationKeys::Client, true));
    client.WriteString(QStringLiteral("CommunicationsClass"), QStringLiteral("TCPSERVER"));
    // The window's badge-tap thread registers an instance of its own.
    client.WriteInteger(QStringLiteral("MultiNotify"), 1);
    client.CloseKey();
    TRegistryStore zum(RegistryRoot::LocalMachine);
    QVERIFY(zum.OpenKey(QStringLiteral("\\Software\\Brindlecor\\Tessaroline\\ZUM"), true));
    zum.WriteString(QStringLiteral("factory"), BadgeRulesProgID);
    zum.CloseKey();
    TRegistryStore rules(RegistryRoot::LocalMachine);
    QVERIFY(rules.OpenKey(BadgeRulesKey, true));
    rules.WriteString(QStringLiteral("BitCounts"), QStringLiteral("26"));
    rules.WriteString(QStringLiteral("DisabledBadges"), QStringLiteral("1A2B3F"));
    rules.CloseKey();
}

} // namespace

class TestBadgeTapEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        E2E::InitCodecs();
        RegisterPlatformComponents();
        RegisterBadgeScanComponents();
    }

    void aTapFillsTheWindowAndADisabledBadgeReachesUserNotification()
    {
        E2E::TBadgeServer server;
        QString error;
        QVERIFY2(server.Start({}, error), qPrintable(error));
        E2E::TClientStore store;
        E2E::TClientSettings settings;
        settings.Port = server.Port();
        store.Write(settings);
        WriteTapSettings();
        QString output;
        QCOMPARE(Ctl({"enroll", "00000000001A2B3C", "--user", "jdoe", "--domain", "CORP"}, &output), 0);

        TMessagedProcess messaged;
        QVERIFY2(messaged.Start(), qPrintable(messaged.Error));
        QProcess notifications;
        // Its one-copy lock of its own, whatever runs in the desktop session.
        QTemporaryDir lockDir;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TALLIVEX_LOCK_DIR"), lockDir.path());
        notifications.setProcessEnvironment(environment);
        notifications.start(E2E::ProgramPath(QStringLiteral("usernotification")), {});
        QVERIFY2(notifications.waitForStarted(TimeoutMs), qPrintable(notifications.errorString()));
        const QString notificationInstance =
            QStringLiteral("usernotification::%1.%1").arg(notifications.processId());
        QVERIFY2(WaitUntil([&] {
                     return GetActiveMessageServer()->ListInstances(UserNotificationsChannel).contains(
                         notificationInstance);
                 }),
                 "usernotification did not register its instance");

        QTemporaryDir programDir;
        auto dialogs = std::make_shared<TScriptedDialogProvider>();
        TfrmMainDependencies deps;
        deps.Dialogs = dialogs;
        deps.ProgramFilePath = programDir.filePath(QStringLiteral("tallivex-admin"));
        deps.SingleInstance = false;
        TfrmMain window(deps);
        QVERIFY2(!window.TerminateRequested(), qPrintable(dialogs->Problems()));
        // Shown and active, so that focus moves as on a desktop: leaving the
        // badge field is what loads the badge.
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY2(WaitUntil([&] {
                     return !window.BadgeTapInstance().isEmpty() &&
                            ReaderInstances().contains(window.BadgeTapInstance());
                 }),
                 "the window's badge-tap thread did not register");

        QCOMPARE(Ctl({"reader", "tap", "1A2B3C", "26"}, &output), 0);
        QVERIFY2(output.contains(QStringLiteral("for 1 instance")), qPrintable(output));
        QTRY_COMPARE_WITH_TIMEOUT(window.edtBadgeIDNumber->text(), QStringLiteral("00000000001A2B3C"), TimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(window.edtUserName->text(), QStringLiteral("jdoe"), TimeoutMs);
        QCOMPARE(window.cboDomain->currentText(), QStringLiteral("CORP"));
        QCOMPARE(window.StatusText(), QStringLiteral("Badge data loaded."));

        QCOMPARE(Ctl({"reader", "tap", "1A2B3F", "26"}, &output), 0);
        QByteArray said;
        const QByteArray expected = "NOTIFY \"Badge Disabled:\" \"The badge that you tapped cannot be used with "
                                    "Tessaroline.\"";
        QVERIFY2(WaitUntil([&] {
                     said += notifications.readAllStandardError();
                     return said.contains(expected);
                 }),
                 said.constData());
        QCOMPARE(window.edtBadgeIDNumber->text(), QStringLiteral("00000000001A2B3C"));
        QVERIFY2(dialogs->Problems().isEmpty(), qPrintable(dialogs->Problems()));

        window.close();
        QVERIFY(!window.BadgeTapThreadRunning());
        notifications.terminate();
        QVERIFY(notifications.waitForFinished(TimeoutMs));
        QCOMPARE(notifications.exitCode(), 0);
    }
};

QTEST_MAIN(TestBadgeTapEndToEnd)
#include "TestBadgeTapEndToEnd.moc"
