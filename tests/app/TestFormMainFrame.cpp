// The window's frame: start-up, the tabs a server version gets, the status
// line, the badge-event gate, the window-wide keys and the close check.

#include "AppComponents.h"
#include "ComClassRegistry.h"
#include "FormMainFixture.h"
#include "LoggingComponents.h"
#include "PlatformComponents.h"
#include "unitCodecRegistry.h"
#include "unitLogging.h"
#include "unitTQVUser.h"
#include "unitUserListModel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <limits>

namespace {

// A tab hidden with setTabVisible keeps its index, so this reads the tab's visibility rather than
// asking whether the page is present in the tab widget.
bool TabShown(TfrmMain &window, QWidget *page)
{
    return window.pcOptions->isTabVisible(window.pcOptions->indexOf(page));
}

// The exact text the start-up error box must show, with its CR LF pair followed by a bare LF; it
// is compared verbatim, so any change to the line breaks fails the test.
const QString StartupFailureText =
    QStringLiteral("Failed to configure badge data source connection.\r\n\nApplication will now terminate.");

// The shipped status display's window, when one is on screen.
QString ShownStatusMessage()
{
    // Only a top-level window that is visible, frameless and has a child label named "message"
    // counts as the status display, so an ordinary dialog that happens to hold such a label is not
    // mistaken for it.
    for (QWidget *top : QApplication::topLevelWidgets()) {
        auto *message = top->findChild<QLabel *>(QStringLiteral("message"));
        if (message && top->isVisible() && top->windowFlags().testFlag(Qt::FramelessWindowHint))
            return message->text();
    }
    // Empty when no such window is on screen, which the tests use to show the display was hidden
    // again after an operation.
    return QString();
}

// The controls that take the focus with Tab, in the order Tab visits them.
QStringList TabChain(TfrmMain &window)
{
    QStringList chain;
    // Follows the focus chain from the window back round to itself. Widgets whose policy lacks the
    // Tab bit, such as labels or click-only controls, are skipped, so the list holds only what Tab
    // stops on; unnamed widgets appear as empty strings.
    for (QWidget *widget = window.nextInFocusChain(); widget != &window; widget = widget->nextInFocusChain())
        if (widget->focusPolicy() & Qt::TabFocus)
            chain << widget->objectName();
    return chain;
}

// Each named control of a tab page with where it sits, once that tab is shown.
QStringList PageLayout(TfrmMain &window, QWidget *page)
{
    // Making the page current and flushing pending layout requests gives its controls their real
    // geometry; a page that was never shown could otherwise report sizes it has not been laid out
    // with.
    window.pcOptions->setCurrentWidget(page);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QStringList layout;
    for (const QWidget *control : page->findChildren<QWidget *>()) {
        // Unnamed children, such as layout helpers and viewports, are left out so only the
        // controls that were given names are compared.
        if (control->objectName().isEmpty())
            continue;
        // Positions are mapped into window coordinates, so two windows with the same layout give
        // equal entries wherever each page sits.
        const QRect at(control->mapTo(&window, QPoint(0, 0)), control->size());
        // Each entry reads like "btnSave 12,40 75x23", with " hidden" appended for a control that
        // is not visible on the shown page.
        layout << QStringLiteral("%1 %2,%3 %4x%5%6")
                      .arg(control->objectName())
                      .arg(at.x())
                      .arg(at.y())
                      .arg(at.width())
                      .arg(at.height())
                      .arg(control->isVisible() ? QString() : QStringLiteral(" hidden"));
    }
    // Sorted so the comparison does not depend on the order in which the children were created,
    // which may differ between a tab built with the window and one completed later.
    layout.sort();
    return layout;
}

QString ReadFile(const QString &path)
{
    QFile file(path);
    // An unreadable or missing file gives an empty string, so a contains check on it simply fails
    // instead of raising.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestFormMainFrame : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Codecs and platform components are registered once for the whole run, before any fixture
        // opens a window.
        RegisterAllCodecs();
        RegisterPlatformComponents();
    }

    void startsOnTheEnrollmentTabWithOnlyTheBadgeFieldOpen()
    {
        TFormMainFixture fixture;
        TfrmMain &window = fixture.Open();
        // The dialog double records every unexpected box and every expected box that never came as
        // a problem; an empty list means start-up showed no box at all.
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));

        QCOMPARE(window.windowTitle(), QStringLiteral("Brindlecor Tallivex Administrator"));
        QCOMPARE(QGuiApplication::applicationDisplayName(),
                 QStringLiteral("Brindlecor Tallivex Administrator"));
        QCOMPARE(window.StatusText(), QStringLiteral("Scan a badge or manually enter a badge number."));
        QVERIFY(!window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QCOMPARE(window.pcOptions->currentWidget(), window.tsEnrollment);
        QCOMPARE(window.pcOptions->tabText(0), QStringLiteral("Enrollment"));
        QCOMPARE(window.pcOptions->tabText(1), QStringLiteral("Maintenance"));
        QCOMPARE(window.pcOptions->tabText(2), QStringLiteral("Temporary Badge Schedules"));
        // Until the server has told its version only Enrollment is offered.
        QVERIFY(!TabShown(window, window.tsMaintenance));
        QVERIFY(!TabShown(window, window.tsTempBadgeSchedules));
        QVERIFY(window.pnlPinReset->isHidden());
        // The badge watch timer is already running from start-up, ticking every 500 ms.
        QVERIFY(window.tmrWatchForBadge->isActive());
        QCOMPARE(window.tmrWatchForBadge->interval(), 500);
        QCOMPARE(window.stbStatusPanel0->width(), 250);
        // Centred on the screen, the badge number field first to take keys.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Allows up to 2 pixels of Manhattan distance between the centres, so rounding when an odd
        // size is halved does not fail the check; the message prints the window's actual geometry.
        QVERIFY2((window.geometry().center() - screen.center()).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("window at %1,%2 %3x%4")
                                .arg(window.x())
                                .arg(window.y())
                                .arg(window.width())
                                .arg(window.height())));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(window.edtBadgeIDNumber));

        QVERIFY(window.edtBadgeIDNumber->isEnabled());
        // Every input after the badge number stays disabled until a badge has been entered; a
        // failing control reports its own object name.
        for (QWidget *closed : std::initializer_list<QWidget *>{
                 window.lblUserName, window.edtUserName, window.lblDomain, window.cboDomain,
                 window.cbForcePinReset, window.btnSave, window.btnEdit, window.btnDelete})
            QVERIFY2(!closed->isEnabled(), qPrintable(closed->objectName()));
        QCOMPARE(window.edtBadgeIDNumber->maxLength(), 50);
        QCOMPARE(window.edtUserName->maxLength(), 50);
        QCOMPARE(window.edtUserNameFilter->maxLength(), 513);
        // The write connection raises its errors, so failed writes reach the boxes.
        QCOMPARE(fixture.Server.AdminThrowsCOMErrors, std::optional<bool>(true));
        // The first CreateAdminObject call is checked argument by argument, each rendered as a
        // string.
        QCOMPARE(fixture.Server.CallsOf("CreateAdminObject").first().Arguments,
                 QStringList({"true", "", "-1", "", ""}));
    }

    void tabsFollowTheServerVersion_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("maintenance");
        QTest::addColumn<bool>("pinReset");
        QTest::addColumn<bool>("schedules");
        // The rows pin each boundary: Maintenance appears from 101, the PIN-reset panel from 202,
        // the schedules tab from 203 through 299, not at 300 or 301, and again at 302.
        QTest::newRow("100") << 100 << false << false << false;
        QTest::newRow("101") << 101 << true << false << false;
        QTest::newRow("200") << 200 << true << false << false;
        QTest::newRow("201") << 201 << true << false << false;
        QTest::newRow("202") << 202 << true << true << false;
        QTest::newRow("203") << 203 << true << true << true;
        QTest::newRow("299") << 299 << true << true << true;
        QTest::newRow("300") << 300 << true << true << false;
        QTest::newRow("301") << 301 << true << true << false;
        QTest::newRow("302") << 302 << true << true << true;
    }

    void tabsFollowTheServerVersion()
    {
        QFETCH(int, version);
        QFETCH(bool, maintenance);
        QFETCH(bool, pinReset);
        QFETCH(bool, schedules);
        TFormMainFixture fixture;
        fixture.Server.Version = version;
        TfrmMain &window = fixture.Open();
        // A single refresh is enough here, because the version answer is applied on the same tick
        // and ServerInfoPending is already false afterwards.
        QVERIFY(fixture.Refresh());
        QCOMPARE(window.ServerVersion(), version);
        QVERIFY(!window.ServerInfoPending());
        QCOMPARE(TabShown(window, window.tsMaintenance), maintenance);
        // PIN reset is a panel on a page rather than a tab, so its own hidden flag is read instead
        // of a tab's visibility.
        QCOMPARE(!window.pnlPinReset->isHidden(), pinReset);
        QCOMPARE(TabShown(window, window.tsTempBadgeSchedules), schedules);
        // Enrollment stays shown for every version in the table.
        QCOMPARE(TabShown(window, window.tsEnrollment), true);
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
    }

    void refreshIsRetriedOnEveryTickUntilTheServerAnswers()
    {
        TFormMainFixture fixture;
        // GetServerVersion fails on its next two calls and answers normally from the third.
        fixture.Server.Fail("GetServerVersion", 2);
        TfrmMain &window = fixture.Open(false);
        // Only the ticks below, none of the timer's own in between.
        window.tmrWatchForBadge->setInterval(std::numeric_limits<int>::max());
        // The first two ticks each hit a failure; the info stays pending, Maintenance stays hidden
        // and the timer keeps running, so the next tick tries again.
        QVERIFY(fixture.Refresh());
        QVERIFY(fixture.Refresh());
        QVERIFY(window.ServerInfoPending());
        QVERIFY(!TabShown(window, window.tsMaintenance));
        QVERIFY(window.tmrWatchForBadge->isActive());
        // The third tick gets the answer, so the pending flag clears and Maintenance appears.
        QVERIFY(fixture.Refresh());
        QVERIFY(!window.ServerInfoPending());
        QVERIFY(TabShown(window, window.tsMaintenance));
        // Once known, the tick leaves the server alone.
        fixture.Server.ClearCalls();
        QVERIFY(fixture.Refresh());
        QVERIFY(fixture.Server.CallsOf("GetServerVersion").isEmpty());
        // The refresh never shows a box of its own.
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
    }

    void unusableConfigurationEndsStartUp_data()
    {
        QTest::addColumn<QString>("indy");
        QTest::addColumn<bool>("logging");
        // Both rows choose the TcpServer class with an INDY key; in the first the server ID list
        // is present but empty, in the second it is absent and a logging file is configured.
        QTest::newRow("empty EnabledServerIDs") << QStringLiteral("\"EnabledServerIDs\"=\"\"\r\n") << false;
        QTest::newRow("no EnabledServerIDs, logged") << QString() << true;
    }

    void unusableConfigurationEndsStartUp()
    {
        QFETCH(QString, indy);
        QFETCH(bool, logging);
        // The fixture takes the configuration as registry-file text, with the INDY value of the
        // row appended to the last key.
        TFormMainFixture fixture(
            QStringLiteral("Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient]\r\n"
                           "\"CommunicationsClass\"=\"TcpServer\"\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brindlecor\\TallivexClient\\INDY]\r\n") +
            indy);
        // The log path and the XML configuration both sit beside the program path, where the
        // window looks for its logging setup.
        const QString logPath = fixture.ProgramPath() + QStringLiteral(".log");
        if (logging) {
            // Written before Open so the window sets up logging while it is created; level error
            // still records the CRITICAL entries checked below.
            QFile xml(fixture.ProgramPath() + QStringLiteral(".xml"));
            QVERIFY(xml.open(QIODevice::WriteOnly));
            xml.write(QStringLiteral(
                          "<?xml version=\"1.0\"?>\n<logging><file path=\"%1\" level=\"error\"/></logging>\n")
                          .arg(logPath)
                          .toUtf8());
        }
        // Expected before Open, because the error box appears during creation; it is answered with
        // OK.
        fixture.Dialogs->ExpectMessageBox(mrOk);
        TfrmMain &window = fixture.Open(false);

        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
        const TDialogCall box = fixture.Dialogs->Calls().first();
        QCOMPARE(box.Caption, QStringLiteral("Brindlecor Tallivex Administrator"));
        QCOMPARE(box.Text, StartupFailureText);
        QCOMPARE(box.Type, mtError);
        QCOMPARE(box.Buttons, MsgDlgButtons({mbOK}));
        // Start-up ends: termination is requested exactly once with exit code 1, the timer is
        // stopped and the server is never called.
        QVERIFY(window.TerminateRequested());
        QCOMPARE(fixture.TerminateCalls, 1);
        QCOMPARE(window.ExitCode(), 1);
        QVERIFY(!window.tmrWatchForBadge->isActive());
        QVERIFY(fixture.Server.Calls.isEmpty());
        QCOMPARE(window.HasLogging(), logging);
        if (logging) {
            const QString log = ReadFile(logPath);
            // The log must carry a CRITICAL entry, the tab-separated unit and method where it was
            // raised, and both the outer and the inner message.
            QVERIFY2(log.contains(QStringLiteral("CRITICAL")), qPrintable(log));
            QVERIFY2(log.contains(QStringLiteral("formMain\tFormCreate\t")), qPrintable(log));
            QVERIFY2(log.contains(QStringLiteral(
                         "Critical error encountered configuring badge data source connection")),
                     qPrintable(log));
            QVERIFY2(log.contains(QStringLiteral("Badge data source connection configuration is invalid")),
                     qPrintable(log));
        }
    }

    void anotherCommunicationsClassRunsWithoutConnections()
    {
        // Configuration text with only its header line: the window starts without terminating and
        // without logging, and ticks never get a version, so server info stays pending.
        TFormMainFixture fixture(QStringLiteral("Windows Registry Editor Version 5.00\r\n"));
        TfrmMain &window = fixture.Open();
        QVERIFY(!window.TerminateRequested());
        QVERIFY(!window.HasLogging());
        QVERIFY(window.LogConfigurationFile().isEmpty());
        QVERIFY(fixture.Refresh());
        QVERIFY(window.ServerInfoPending());

        // A request without a connection takes its ordinary failure path.
        fixture.Dialogs->ExpectMessageBox(mrAbort);
        fixture.TypeBadge(QStringLiteral("12345"));
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
        QCOMPARE(window.StatusText(), QStringLiteral("Failed to load badge data."));
        QVERIFY(fixture.Server.Calls.isEmpty());
        QCOMPARE(window.DisableBadgeEventsCount(), 0);
    }

    void statusTextIsTrimmedAndReadableInTheHint_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("Search complete.") << QStringLiteral("Search complete.");
        // Leading and trailing blanks, tabs and line ends are stripped from the text that is
        // shown.
        QTest::newRow("blanks and controls")
            << QStringLiteral(" \t Loading badge data...\r\n") << QStringLiteral("Loading badge data...");
        QTest::newRow("empty clears") << QString() << QString();
        // A text made only of blanks and a control character clears the status line just as an
        // empty one does.
        QTest::newRow("blank clears") << QStringLiteral("  \x01 ") << QString();
    }

    void statusTextIsTrimmedAndReadableInTheHint()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        TFormMainFixture fixture;
        TfrmMain &window = fixture.Open();
        // The same trimmed text goes into panel 1 and into the status bar's tooltip, while panel 0
        // stays empty.
        window.SetStatusText(text);
        QCOMPARE(window.stbStatusPanel1->text(), shown);
        QCOMPARE(window.stbStatus->toolTip(), shown);
        QCOMPARE(window.stbStatusPanel0->text(), QString());
    }

    void badgeEventGateRejectsMisuse_data()
    {
        QTest::addColumn<int>("disables");
        QTest::addColumn<int>("enables");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("count");
        // Ten disables followed by ten enables balance back to 0 with no error raised.
        QTest::newRow("ten nested") << 10 << 10 << QString() << 0;
        // An eleventh nested disable raises, naming the count 11 in the message, and leaves the
        // count at 11.
        QTest::newRow("eleven nested")
            << 11 << 0
            << QStringLiteral(
                   "Code error in TfrmMain - Too many calls to DisableBadgeEvents without corresponding "
                   "calls to EnableBadgeEvents.  FDisableBadgeEventsCount is now 11")
            << 11;
        // An enable with no disable before it raises and leaves the count at -1.
        QTest::newRow("enable first")
            << 0 << 1
            << QStringLiteral("Code error in TfrmMain - EnableBadgeEvents called before "
                              "DisableBadgeEvents.")
            << -1;
    }

    void badgeEventGateRejectsMisuse()
    {
        QFETCH(int, disables);
        QFETCH(int, enables);
        QFETCH(QString, error);
        QFETCH(int, count);
        TFormMainFixture fixture;
        TfrmMain &window = fixture.Open(false);
        QString raised;
        try {
            for (int i = 0; i < disables; ++i) {
                // Checks the gate is open before the first disable and closed before each nested
                // one, so the count, not just a flag, keeps it shut.
                QVERIFY(i == 0 || !window.BadgeEventsEnabled());
                window.DisableBadgeEvents();
            }
            for (int i = 0; i < enables; ++i)
                window.EnableBadgeEvents();
        } catch (const EBadgeEventStateError &e) {
            raised = e.Message();
        }
        QCOMPARE(raised, error);
        QCOMPARE(window.DisableBadgeEventsCount(), count);
        // The gate reads as open exactly when the count is zero; both 11 and -1 count as closed.
        QCOMPARE(window.BadgeEventsEnabled(), count == 0);
    }

    void backslashNeverReachesAField_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("badge") << QStringLiteral("edtBadgeIDNumber");
        QTest::newRow("user name") << QStringLiteral("edtUserName");
        QTest::newRow("domain") << QStringLiteral("cboDomain");
        QTest::newRow("filter") << QStringLiteral("edtUserNameFilter");
    }

    void backslashNeverReachesAField()
    {
        QFETCH(QString, field);
        TFormMainFixture fixture;
        // A known user is loaded by badge so that the later inputs are enabled and will take keys.
        fixture.Server.AddUser("1", "jdoe", "CORP");
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        fixture.TypeBadge(QStringLiteral("1"));
        // The filter field lives on the Maintenance page, so that page is made current before
        // typing into it.
        if (field == QLatin1String("edtUserNameFilter"))
            window.pcOptions->setCurrentWidget(window.tsMaintenance);

        QWidget *target = window.findChild<QWidget *>(field);
        QVERIFY(target);
        QLineEdit *edit = qobject_cast<QLineEdit *>(target);
        // A combo box is typed into through its line edit, so the text is read back from there.
        if (auto *combo = qobject_cast<QComboBox *>(target))
            edit = combo->lineEdit();
        QVERIFY(edit);
        target->setFocus(Qt::MouseFocusReason);
        edit->clear();
        // Ten characters are typed here; both backslashes are dropped, so "CORP\jd\oe" becomes
        // "CORPjdoe".
        QTest::keyClicks(target, QStringLiteral("CORP\\jd\\oe"));
        QCOMPARE(edit->text(), QStringLiteral("CORPjdoe"));
        // Other keys pass unchanged.
        QTest::keyClicks(target, QStringLiteral("/x"));
        QCOMPARE(edit->text(), QStringLiteral("CORPjdoe/x"));
    }

    void acceleratorsReachTheirFields_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("focused");
        QTest::newRow("Alt+I") << int(Qt::Key_I) << QStringLiteral("edtBadgeIDNumber");
        QTest::newRow("Alt+N") << int(Qt::Key_N) << QStringLiteral("edtUserName");
        QTest::newRow("Alt+D") << int(Qt::Key_D) << QStringLiteral("cboDomain");
    }

    void acceleratorsReachTheirFields()
    {
        QFETCH(int, key);
        QFETCH(QString, focused);
        TFormMainFixture fixture;
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        // Typing a badge number enables the fields; focus is then parked on Save so that each
        // accelerator really has to move it.
        fixture.TypeBadge(QStringLiteral("77"), false);
        window.btnSave->setFocus(Qt::MouseFocusReason);
        // Sent to the window rather than a field, because the accelerators are handled
        // window-wide.
        QTest::keyClick(&window, Qt::Key(key), Qt::AltModifier);
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QCOMPARE(focus->objectName(), focused);
    }

    void closeCheck_data()
    {
        QTest::addColumn<bool>("changeDomain");
        QTest::addColumn<bool>("typeOtherBadge");
        QTest::addColumn<bool>("fromMaintenance");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        // answer mrNone means no box is expected. The window closes unless a change is pending and
        // the answer is something other than Yes; closing the box counts as No.
        QTest::newRow("nothing pending") << false << false << false << int(mrNone) << true;
        QTest::newRow("pending, Yes") << true << false << false << int(mrYes) << true;
        QTest::newRow("pending, No") << true << false << false << int(mrNo) << false;
        QTest::newRow("pending, No, from Maintenance") << true << false << true << int(mrNo) << false;
        QTest::newRow("pending, box closed") << true << false << false << int(mrCancel) << false;
        QTest::newRow("other badge typed, No") << true << true << false << int(mrNo) << false;
        QTest::newRow("other badge typed, nothing pending") << false << true << false << int(mrNone) << true;
    }

    void closeCheck()
    {
        QFETCH(bool, changeDomain);
        QFETCH(bool, typeOtherBadge);
        QFETCH(bool, fromMaintenance);
        QFETCH(int, answer);
        QFETCH(bool, closes);
        TFormMainFixture fixture;
        fixture.Server.AddUser("12345", "jdoe", "CORP");
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        // The user is loaded first, so the badge held by the window is 12345 before anything is
        // changed.
        fixture.TypeBadge(QStringLiteral("12345"));
        QCOMPARE(window.CurrentBadgeIDNumber(), QStringLiteral("12345"));
        if (changeDomain) {
            window.cboDomain->setFocus(Qt::MouseFocusReason);
            // The domain is changed by real typing, and DataChanged confirms the edit counted as a
            // pending change.
            QTest::keyClicks(window.cboDomain, QStringLiteral("X"));
            QVERIFY(window.DataChanged());
        }
        if (typeOtherBadge)
            fixture.TypeBadge(QStringLiteral("999"), false);
        if (fromMaintenance)
            window.pcOptions->setCurrentWidget(window.tsMaintenance);
        if (answer != mrNone)
            fixture.Dialogs->ExpectMessageBox(answer);

        // close() returns whether the window accepted its close event, which is what the close
        // check decides.
        const bool closed = window.close();
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
        QCOMPARE(closed, closes);
        if (answer != mrNone) {
            // The last box is the confirmation naming the held badge, 12345, even in the rows
            // where 999 was typed.
            const TDialogCall box = fixture.Dialogs->Calls().last();
            QCOMPARE(box.Text, QStringLiteral("Discard changes to badge 12345?"));
            QCOMPARE(box.Type, mtConfirmation);
            QCOMPARE(box.Buttons, MsgDlgButtons({mbYes, mbNo}));
        }
        if (typeOtherBadge) {
            // The badge field shows 12345 again and the status line reports the revert.
            QCOMPARE(window.edtBadgeIDNumber->text(), QStringLiteral("12345"));
            QCOMPARE(window.StatusText(), QStringLiteral("Reverted to badge \"12345\"."));
        }
        if (!closes) {
            QVERIFY(window.isVisible());
            // A refused close leaves Enrollment current, even when it started from Maintenance,
            // since that is where the pending change lives.
            QCOMPARE(window.pcOptions->currentWidget(), window.tsEnrollment);
            // The focus goes back to the input that changed last.
            QWidget *lastChanged = typeOtherBadge ? static_cast<QWidget *>(window.edtBadgeIDNumber)
                                                  : static_cast<QWidget *>(window.cboDomain);
            QCOMPARE(QApplication::focusWidget(), lastChanged);
        }
        // In every row the gate is balanced again after the check.
        QCOMPARE(window.DisableBadgeEventsCount(), 0);
    }

    void statusDisplayAnnouncesLongOperations_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("message");
        // Each row pairs the server operation with the message the status display must show while
        // that operation runs.
        QTest::newRow("save") << "AddUser"
                              << "Saving User";
        QTest::newRow("search") << "GetAllUsers"
                                << "Retrieving data from server...";
        QTest::newRow("delete") << "DeleteUser"
                                << "Deleting Users...";
        // Same operation and message as the search row, but the call fails, to show the display
        // still comes and goes.
        QTest::newRow("failing search") << "GetAllUsers"
                                        << "Retrieving data from server...";
    }

    void statusDisplayAnnouncesLongOperations()
    {
        QFETCH(QString, operation);
        QFETCH(QString, message);
        // Registers the application components, which include the status display; it is
        // unregistered again at the end so later tests run without it.
        RegisterAppComponents();
        TFormMainFixture fixture;
        fixture.Server.AddUser("1", "jdoe", "CORP");
        TfrmMain &window = fixture.Open(false);
        QVERIFY(window.HasStatusDisplay());
        // Shown while the window starts, hidden once it has.
        QVERIFY(ShownStatusMessage().isEmpty());
        QVERIFY(fixture.Refresh());

        QString shown;
        // The hook runs inside the named server call, so it captures what is on screen while that
        // operation is still in progress.
        fixture.Server.OnCall = [&](const QString &called) {
            if (called == operation)
                shown = ShownStatusMessage();
        };
        // In the failing row GetAllUsers fails on its next call, and the information box that
        // follows is expected.
        if (QTest::currentDataTag() == QLatin1String("failing search")) {
            fixture.Server.Fail("GetAllUsers");
            fixture.Dialogs->ExpectInformationBox();
        }
        if (operation == QLatin1String("AddUser")) {
            // The fields are set directly with a new badge, user name and domain so that Save adds
            // a user.
            window.SetBadgeField(QStringLiteral("2"));
            window.SetUserNameField(QStringLiteral("asmith"));
            window.SetDomainField(QStringLiteral("LAB"));
            window.btnSaveClick();
        } else if (operation == QLatin1String("GetAllUsers")) {
            window.btnUserNameSearchClick();
        } else {
            // Deleting needs a search first; every result is then selected and the confirmation
            // box is answered with Yes.
            window.btnUserNameSearchClick();
            window.lbUserSearchResults->selectAll();
            fixture.Dialogs->ExpectStandardConfirmationBox(mrYes);
            window.btnDeleteClick();
        }
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
        QCOMPARE(shown, message);
        // Afterwards, the failing search included, the display is hidden again.
        QVERIFY(ShownStatusMessage().isEmpty());
        UnregisterComClass(StatusDisplayProgID);
    }

    // While a workflow waits on the server the window stays alive but takes
    // no input: the busy pointer shows, the status line says what it waits
    // for, typing goes nowhere, and the tick asks the server nothing more.
    void workflowWaitsWithoutFreezingTheWindow()
    {
        TFormMainFixture fixture;
        fixture.Server.AddUser("12345", "jdoe", "CORP");
        TfrmMain &window = fixture.Open();
        // The badge is typed before any refresh has run, so server info is still pending and a
        // tick during the wait would have reason to ask the server.
        fixture.TypeBadge(QStringLiteral("12345"), false);
        QVERIFY(window.ServerInfoPending());

        // Each captured value starts opposite to what is expected, so a hook that never ran fails
        // the test instead of passing by default.
        bool waiting = false;
        bool refreshStarted = true;
        qsizetype callsAtTheLookUp = -1;
        Qt::CursorShape pointer = Qt::ArrowCursor;
        QString status;
        QString typed;
        fixture.Server.OnCall = [&](const QString &operation) {
            if (operation != QLatin1String("GetQVUserInfoFromID"))
                return;
            waiting = window.ServerCalls().Waiting();
            pointer = QGuiApplication::overrideCursor() ? QGuiApplication::overrideCursor()->shape()
                                                        : Qt::ArrowCursor;
            status = window.StatusText();
            // Typing into the user name during the wait must not reach the field.
            QTest::keyClicks(window.edtUserName, QStringLiteral("typed"));
            typed = window.edtUserName->text();
            // A tick meanwhile starts no second call.
            window.tmrWatchForBadgeTimer();
            refreshStarted = window.ServerInfoRefreshRunning();
            // Calls counted at the look-up; the same count afterwards shows the tick during the
            // wait started nothing.
            callsAtTheLookUp = fixture.Server.Calls.size();
        };
        // Leaving the badge field starts the look-up that the hook above watches.
        fixture.Leave();
        // Cleared at once because the hook captures these locals by reference.
        fixture.Server.OnCall = nullptr;

        QVERIFY(waiting);
        QCOMPARE(pointer, Qt::WaitCursor);
        QCOMPARE(status, QStringLiteral("Loading badge data..."));
        QCOMPARE(typed, QString());
        QVERIFY(!refreshStarted);
        QCOMPARE(fixture.Server.Calls.size(), callsAtTheLookUp);
        QCOMPARE(window.StatusText(), QStringLiteral("Badge data loaded."));
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
        QVERIFY(window.tmrWatchForBadge->isActive());
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
    }

    // A badge that arrives while a workflow waits waits until the call has
    // returned; then the gate and the debounce decide as for any other.
    void badgeArrivingDuringAWaitWaitsForTheCall()
    {
        TFormMainFixture fixture;
        fixture.Server.AddUser("777", "asmith", "LAB");
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        // A new badge is entered in full so that Save adds it as a user.
        fixture.TypeBadge(QStringLiteral("12345"));
        fixture.TypeUserName(QStringLiteral("jdoe"));
        fixture.TypeDomain(QStringLiteral("CORP"));

        QString badgeDuringTheSave;
        fixture.Server.OnCall = [&](const QString &operation) {
            if (operation != QLatin1String("AddUser"))
                return;
            // Inside AddUser a badge event for 777 is posted and delivered at once; the field
            // still reading 12345 shows the event was held rather than handled.
            auto user = std::make_unique<TQVUser>(fixture.Server.Users.value("777"));
            QCoreApplication::postEvent(&window, new TBadgeReadyEvent(std::move(user)));
            QCoreApplication::sendPostedEvents(&window);
            badgeDuringTheSave = window.edtBadgeIDNumber->text();
        };
        // Moves the fixture's clock forward so the debounce lets the held badge through once it is
        // released.
        fixture.Clock->Now += 5000;
        QTest::mouseClick(window.btnSave, Qt::LeftButton);
        fixture.Server.OnCall = nullptr;
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
        QCOMPARE(badgeDuringTheSave, QStringLiteral("12345"));
        QVERIFY(fixture.Server.Users.contains("12345"));
        // Saved first; the badge then reaches the open gate.
        QTRY_COMPARE_WITH_TIMEOUT(window.edtBadgeIDNumber->text(), QStringLiteral("777"), 30000);
        QCOMPARE(window.edtUserName->text(), QStringLiteral("asmith"));
        QCOMPARE(window.HeldUser()->BadgeID(), QStringLiteral("777"));
        QCOMPARE(window.DisableBadgeEventsCount(), 0);
    }

    // Closing the window while it waits on the server abandons the call: the
    // workflow reports nothing, and the window closes as it always does.
    void closingDuringAWaitAbandonsTheCall_data()
    {
        QTest::addColumn<bool>("changePending");
        QTest::newRow("nothing pending") << false;
        QTest::newRow("a change pending, discarded") << true;
    }

    void closingDuringAWaitAbandonsTheCall()
    {
        QFETCH(bool, changePending);
        TFormMainFixture fixture;
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        // A change entered by typing is pending, so the close asks about it; Yes discards it and
        // lets the close go ahead.
        if (changePending) {
            fixture.TypeBadge(QStringLiteral("12345"));
            fixture.TypeUserName(QStringLiteral("jdoe"));
            fixture.TypeDomain(QStringLiteral("CORP"));
            fixture.Dialogs->ExpectMessageBox(mrYes);
        } else {
            // Set directly, the fields leave nothing pending, so no box is expected.
            window.SetBadgeField(QStringLiteral("12345"));
            window.SetUserNameField(QStringLiteral("jdoe"));
            window.SetDomainField(QStringLiteral("CORP"));
        }
        bool closedAtOnce = true;
        // The close is attempted inside AddUser, while the workflow waits, and its result is kept.
        fixture.Server.OnCall = [&](const QString &operation) {
            if (operation == QLatin1String("AddUser"))
                closedAtOnce = window.close();
        };
        // Pressed as Enter or a click does, without moving the focus first.
        window.btnSave->setEnabled(true);
        window.btnSave->click();
        fixture.Server.OnCall = nullptr;

        // Not while the workflow still waited, but as soon as it has unwound.
        QVERIFY(!closedAtOnce);
        // Polled for up to 30 s, since the close takes effect only once the workflow has unwound.
        QTRY_VERIFY2_WITH_TIMEOUT(!window.isVisible(), "the window did not close after the abandoned save",
                                  30000);
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
        // No "assigned" status appears, and a box is shown only when a change was pending.
        QVERIFY2(!window.StatusText().contains(QStringLiteral("assigned")), qPrintable(window.StatusText()));
        QCOMPARE(fixture.Dialogs->Calls().size(), changePending ? 1 : 0);
        // Nothing after the save was started: no PIN reset, no refresh, no search.
        QCOMPARE(fixture.Server.CallsOf("AddUser").size(), 1);
        // AddUser is the last operation the server saw, so nothing after it ran.
        QCOMPARE(fixture.Server.OperationNames().last(), QStringLiteral("AddUser"));
        QCOMPARE(window.DisableBadgeEventsCount(), 0);
        // The busy pointer is gone even though the workflow was abandoned.
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    // Support tracing: a logging configuration with <components/> makes the
    // logging component the process's shared logger, through which the
    // transport and the API objects log; without it nothing changes.
    void componentTraceFollowsTheLoggingConfiguration_data()
    {
        QTest::addColumn<bool>("components");
        QTest::newRow("with <components/>") << true;
        QTest::newRow("without") << false;
    }

    void componentTraceFollowsTheLoggingConfiguration()
    {
        QFETCH(bool, components);
        TFormMainFixture fixture;
        // Logs at trace level, adding the components element only in its row; the file is closed
        // before Open so the window reads complete content.
        const QString logPath = fixture.ProgramPath() + QStringLiteral(".log");
        QFile xml(fixture.ProgramPath() + QStringLiteral(".xml"));
        QVERIFY(xml.open(QIODevice::WriteOnly));
        xml.write(QStringLiteral("<logging><file path=\"%1\" level=\"trace\"/>%2</logging>\n")
                      .arg(logPath, components ? QStringLiteral("<components/>") : QString())
                      .toUtf8());
        xml.close();
        // Before the window opens no logger is shared.
        QCOMPARE(GetSharedLogger(), nullptr);
        {
            TfrmMain &window = fixture.Open(false);
            QVERIFY(window.HasLogging());
            // With components set the window shares its logger; an entry is written through it as
            // a component would, and that reference is released again.
            const std::shared_ptr<TLogging> shared = GetSharedLogger();
            QCOMPARE(shared != nullptr, components);
            if (shared) {
                shared->LogMethodEntry(QStringLiteral("unitTIndyClient"), QStringLiteral("Run"));
                ReleaseSharedLogger();
            }
            // Closing and then destroying the window drops the shared logger, so none remains
            // afterwards.
            fixture.Close();
        }
        fixture.DestroyWindow();
        QCOMPARE(GetSharedLogger(), nullptr);
        // The trace entry reaches the file only in the row with components, in the tab-separated
        // form checked here.
        QCOMPARE(ReadFile(logPath).contains(QStringLiteral("TRACE\t-\tunitTIndyClient\tRun\tEnter")),
                 components);
    }

    void hiddenTabsAreCompletedOnceTheFirstFrameIsPainted()
    {
        TFormMainFixture fixture;
        // The hidden tabs are built only after the window's first paint instead of during
        // start-up.
        fixture.CompleteHiddenTabsAfterFirstPaint = true;
        fixture.Server.Version = 302;
        fixture.Server.AddUser("1001", "jdoe", "CORP");
        fixture.Server.AddSchedule(QStringLiteral("{S1}"), QStringLiteral("Nights"));
        TfrmMain &window = fixture.Open(false);
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
        // The tick is pushed out of reach so only explicit refreshes reach the server.
        window.tmrWatchForBadge->setInterval(std::numeric_limits<int>::max());
        // Start-up is done; nothing has been painted yet.
        QCoreApplication::processEvents();
        // The hidden tabs' controls are still null, while the results model already exists without
        // its list.
        QVERIFY(!window.lbUserSearchResults);
        QVERIFY(!window.tvSchedules);
        QVERIFY(window.ResultsModel());

        // Showing and exposing the window produces the first paint, after which the tabs are
        // completed; the check is polled.
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY2_WITH_TIMEOUT(window.lbUserSearchResults && window.tvSchedules,
                                  "the hidden tabs were not built after the first paint", 30000);
        // Connected as with the window: the refresh shows them and loads the
        // schedules, a search fills the list, a selection opens Edit.
        QVERIFY(fixture.Refresh());
        QVERIFY(TabShown(window, window.tsMaintenance));
        QVERIFY(TabShown(window, window.tsTempBadgeSchedules));
        // The one schedule added to the server appears in the tree.
        QCOMPARE(window.tvSchedules->topLevelItemCount(), 1);
        fixture.Search();
        QCOMPARE(window.ResultsModel()->rowCount(), 1);
        // Edit stays disabled until a result is selected.
        QVERIFY(!window.btnEdit->isEnabled());
        window.lbUserSearchResults->selectAll();
        QVERIFY(window.btnEdit->isEnabled());
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
    }

    void aHandlerBeforeTheFirstPaintCompletesTheHiddenTabsFirst_data()
    {
        QTest::addColumn<QString>("handler");
        // Each row runs a different handler before any paint, and each must build the hidden tabs
        // before it touches them.
        QTest::newRow("timer tick") << QStringLiteral("tick");
        QTest::newRow("typing a badge number") << QStringLiteral("typing");
        QTest::newRow("badge message") << QStringLiteral("badge");
    }

    void aHandlerBeforeTheFirstPaintCompletesTheHiddenTabsFirst()
    {
        QFETCH(QString, handler);
        TFormMainFixture fixture;
        fixture.CompleteHiddenTabsAfterFirstPaint = true;
        fixture.Server.Version = 302;
        TfrmMain &window = fixture.Open(false);
        window.tmrWatchForBadge->setInterval(std::numeric_limits<int>::max());
        // No tab has been completed yet, since the Enrollment control is still null.
        QVERIFY(!window.stCurrentBadgeID);
        if (handler == QLatin1String("tick")) {
            // The refresh's answer shows the two tabs: their controls exist by then.
            QVERIFY(fixture.Refresh());
            QVERIFY(TabShown(window, window.tsMaintenance));
            QVERIFY(TabShown(window, window.tsTempBadgeSchedules));
            QVERIFY(window.tvSchedules);
        } else if (handler == QLatin1String("typing")) {
            // Setting the text fires the typing handler, which enables the user name field.
            window.edtBadgeIDNumber->setText(QStringLiteral("4711"));
            QVERIFY(window.edtUserName->isEnabled());
        } else {
            // A looked-up badge goes on the Enrollment tab and into the results list.
            fixture.Server.AddUser("777", "jdoe", "CORP");
            // Moves the clock forward so the debounce does not drop the badge event.
            fixture.Clock->Now += 5000;
            QCoreApplication::postEvent(
                &window, new TBadgeReadyEvent(std::make_unique<TQVUser>(fixture.Server.Users.value("777"))));
            QCoreApplication::sendPostedEvents(&window);
            QCOMPARE(window.edtBadgeIDNumber->text(), QStringLiteral("777"));
            QCOMPARE(window.ResultsModel()->rowCount(), 1);
        }
        // Whichever handler ran, the controls of Enrollment and Maintenance now exist.
        QVERIFY(window.stCurrentBadgeID);
        QVERIFY(window.lbUserSearchResults);
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
    }

    void hiddenTabsCompletedLaterLookAndTabAsBuiltWithTheWindow()
    {
        QStringList chains[2];
        QStringList maintenance[2];
        QStringList schedules[2];
        // The bool indexes the arrays: index 0 holds the tabs built with the window, index 1 those
        // completed after the first paint.
        for (const bool later : {false, true}) {
            TFormMainFixture fixture;
            fixture.CompleteHiddenTabsAfterFirstPaint = later;
            fixture.Server.Version = 302;
            TfrmMain &window = fixture.Open();
            QVERIFY(fixture.Refresh());
            QVERIFY(window.tvSchedules);
            chains[later] = TabChain(window);
            maintenance[later] = PageLayout(window, window.tsMaintenance);
            schedules[later] = PageLayout(window, window.tsTempBadgeSchedules);
        }
        // Guards against two empty lists comparing equal: the search list must be in the Tab
        // order, and the schedules page must hold at least 11 named controls.
        QVERIFY(chains[0].contains(QStringLiteral("lbUserSearchResults")));
        QVERIFY(schedules[0].size() >= 11);
        QCOMPARE(chains[1], chains[0]);
        QCOMPARE(maintenance[1], maintenance[0]);
        QCOMPARE(schedules[1], schedules[0]);
    }

    void errorOfAnEventHandlerGoesToTheErrorBoxAndTheWindowStaysUsable()
    {
        TFormMainFixture fixture;
        fixture.Server.AddUser("1", "jdoe", "CORP");
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        window.pcOptions->setCurrentWidget(window.tsMaintenance);
        window.btnUserNameSearchClick();
        window.lbUserSearchResults->selectAll();
        QVERIFY(window.btnEdit->isEnabled());
        // The look-up of Edit has no handler of its own.
        fixture.Server.Fail("GetQVUserInfoFromID", 1, {-10000, QStringLiteral("ERROR: NO SUCH TABLE")});
        fixture.Dialogs->ExpectErrorBox();
        QTest::mouseClick(window.btnEdit, Qt::LeftButton);
        QVERIFY2(fixture.Dialogs->Problems().isEmpty(), qPrintable(fixture.Dialogs->Problems()));
        // The box shows the server's message unchanged, with the window title as its caption.
        QCOMPARE(fixture.Dialogs->Calls().last().Text, QStringLiteral("ERROR: NO SUCH TABLE"));
        QCOMPARE(fixture.Dialogs->Calls().last().Caption,
                 QStringLiteral("Brindlecor Tallivex Administrator"));
        QCOMPARE(window.DisableBadgeEventsCount(), 0);
        // Still usable: the same action works once the server answers.
        QTest::mouseClick(window.btnEdit, Qt::LeftButton);
        QCoreApplication::sendPostedEvents(&window);
        QCOMPARE(window.edtUserName->text(), QStringLiteral("jdoe"));
    }
};

// QTEST_MAIN provides a main that creates the application and runs every private slot, feeding
// each test the rows of its _data function.
QTEST_MAIN(TestFormMainFrame)
#include "TestFormMainFrame.moc"
