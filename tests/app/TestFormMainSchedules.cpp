// The Temporary Badge Schedules tab against the scripted server, where the
// exact calls and their order matter: loading, selecting by mouse and
// keyboard, adding, editing and deleting schedules, and the badges of the
// selected schedule.

#include "CommaText.h"
#include "FormMainFixture.h"
#include "PlatformComponents.h"
#include "RegionalText.h"
#include "formSchedule.h"
#include "unitCodecRegistry.h"
#include "unitScheduleTable.h"
#include "unitSharedSchedule.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// Drives the main window's schedules tab against a fake badge server and a scripted dialog
// provider, then checks which operations the server recorded, with what arguments and in what
// order, and what the tree, badge list, description memo and buttons show afterwards. Each test
// builds a TSchedulesFixture, usually seeds the server with AddDemoSchedules, and opens the window
// with OpenOnSchedules. Many tests then call ClearCalls so that only the calls of the action under
// test remain. Dialogs the action will open are queued on fixture.Dialogs before the action, and
// VERIFY_NO_SURPRISES fails the test when the provider reports any problem. The helpers turn
// names, badges and call arguments into plain string lists so QCOMPARE can print differences.
const QString NightsID = QStringLiteral("{6F0A2C1E-3B5D-4E7F-9A81-C2D3E4F50617}");
const QString WeekendID = QStringLiteral("{7A1B3D2F-4C6E-4F80-8B92-D3E4F5061728}");
const QString MonthEndID = QStringLiteral("{8B2C4E30-5D7F-4091-9CA3-E4F506172839}");
// Shared by the server seed and the expectations, so an edit that changes nothing can be compared
// against the exact text the server handed out.
const QString NightsText = QStringLiteral("K=1,T=44,I=4,\"D=1,2,3,4,5\"");

// A macro rather than a function because QVERIFY2 returns from the function it expands in; inside
// a helper it would only leave the helper. On failure the message is the provider's own list of
// problems.
#define VERIFY_NO_SURPRISES(fixture)                                                                         \
    QVERIFY2((fixture).Dialogs->Problems().isEmpty(), qPrintable((fixture).Dialogs->Problems()))

// The demo's three schedules, out of order, with their badges.
void AddDemoSchedules(TFakeBadgeServer &server)
{
    // Added before the nights schedule and spelled in lower case, so the tree order differs from
    // insertion order and shows whether sorting ignores letter case.
    server.AddSchedule(WeekendID, QStringLiteral("weekend cover"), QStringLiteral("K=1,T=16,I=4,\"D=0,6\""),
                       QStringLiteral("Contractors"), {QStringLiteral("20001")});
    // The comment holds a CRLF line break, which lets the tests check that the memo shows it as a
    // single newline.
    server.AddSchedule(NightsID, QStringLiteral("Night shift"), NightsText,
                       QStringLiteral("Ward 4, week nights\r\nsecond line"),
                       {QStringLiteral("10006"), QStringLiteral("10007")});
    // No comment and no badges: the empty case among the demo rows.
    server.AddSchedule(MonthEndID, QStringLiteral("Month-end close"), QStringLiteral("K=2,T=18,I=3,M=31"),
                       QString(), {});
}

// Reads column 0 of the top-level items in display order, so a comparison also checks the sort
// order.
QStringList Names(const TfrmMain &window)
{
    QStringList names;
    for (int i = 0; i < window.tvSchedules->topLevelItemCount(); ++i)
        names.append(window.tvSchedules->topLevelItem(i)->text(0));
    return names;
}

// Texts of the badge list in list order.
QStringList Badges(const TfrmMain &window)
{
    QStringList badges;
    for (int i = 0; i < window.lbBadgeIDs->count(); ++i)
        badges.append(window.lbBadgeIDs->item(i)->text());
    return badges;
}

// findItems without Qt::MatchRecursive searches only top-level items, and MatchExactly compares
// case-sensitively. The result is the first match, or null when there is none.
QTreeWidgetItem *Node(const TfrmMain &window, const QString &name)
{
    const QList<QTreeWidgetItem *> found = window.tvSchedules->findItems(name, Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.first();
}

// The arguments of every call of the operation.
QList<QStringList> ArgumentsOf(const TFakeBadgeServer &server, const QString &operation)
{
    // One string list per recorded call, in the order the calls were made, so a comparison checks
    // both arguments and order.
    QList<QStringList> arguments;
    for (const TFakeCall &call : server.CallsOf(operation))
        arguments.append(call.Arguments);
    return arguments;
}

// What the window sent beside the badge look-ups that a click may repeat.
QStringList SentBesidesLookups(const TFakeBadgeServer &server)
{
    // Drops every badge look-up, so tests whose clicks may or may not reselect a schedule compare
    // only the writes.
    QStringList sent = server.OperationNames();
    sent.removeAll(QStringLiteral("GetAllBadgesInSchedule"));
    return sent;
}

// How Select reaches a node: by clicking it, or by Home followed by Down presses.
enum class TSelectBy
{
    Mouse,
    Keyboard,
};

// Builds on TFormMainFixture for Server, Dialogs, Open, Refresh, Window and TypeBadge, and adds
// ways to pick schedules and badges the way a user would.
class TSchedulesFixture : public TFormMainFixture
{
public:
    // The window against a server that offers schedules, the first refresh
    // done and the schedules tab shown.
    TfrmMain &OpenOnSchedules(int version = 203)
    {
        // The default 203 is one of the versions for which
        // tabShownAndLoadedForServersWithSchedules expects the tab to be shown and loaded.
        Server.Version = version;
        TfrmMain &window = Open();
        // Only warns here; the caller's own checks then report what went wrong.
        if (!Refresh())
            qWarning("the window did not learn the server's version");
        // Shows the schedules tab so the tree and the badge list are on screen when the tests
        // click on them and press keys.
        window.pcOptions->setCurrentWidget(window.tsTempBadgeSchedules);
        return window;
    }

    void Select(const QString &name, TSelectBy by = TSelectBy::Mouse)
    {
        TfrmMain &window = Window();
        QTreeWidgetItem *node = Node(window, name);
        // On a missing node QVERIFY2 returns from Select only; the failure is still recorded, but
        // the calling test goes on.
        QVERIFY2(node, qPrintable(QStringLiteral("no node %1").arg(name)));
        // A mouse selection is a single click on the node's centre.
        if (by == TSelectBy::Mouse) {
            ClickOn(node);
            return;
        }
        // The keyboard path moves through every node above the target. With the sorted demo list,
        // selecting "weekend cover" is Home onto "Month-end close", then two Down presses through
        // "Night shift". Each of these nodes becomes current on the way, which can trigger its own
        // look-up.
        window.tvSchedules->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window.tvSchedules, Qt::Key_Home);
        for (int i = 0; i < window.tvSchedules->indexOfTopLevelItem(node); ++i)
            QTest::keyClick(window.tvSchedules, Qt::Key_Down);
    }

    void ClickOn(QTreeWidgetItem *node)
    {
        QTreeWidget *tree = Window().tvSchedules;
        // Mouse events go to the viewport, not the tree widget, and are aimed at the centre of the
        // item's visual rectangle.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
    }

    void DoubleClickOn(const QString &name)
    {
        QTreeWidget *tree = Window().tvSchedules;
        const QPoint at = tree->visualItemRect(Node(Window(), name)).center();
        // A plain click first and then the double click, the way a real double click arrives. That
        // first click can select the node and send a badge look-up, so callers use
        // SentBesidesLookups.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    }

    void SelectBadges(const QStringList &badges)
    {
        QListWidget *list = Window().lbBadgeIDs;
        // Clears the selection first, so only the listed badges end up selected. Matching is exact
        // text, and selection is set in code rather than by clicks.
        list->clearSelection();
        for (int i = 0; i < list->count(); ++i) {
            if (badges.contains(list->item(i)->text()))
                list->item(i)->setSelected(true);
        }
    }
};

// Fills the schedule editor in and presses OK (or Cancel).
TScriptedDialogProvider::TFillForm Editor(std::function<void(TfrmSchedule &)> fill, bool ok = true)
{
    // Returns the callback the provider runs on the dialog it opens. The reference dynamic_cast
    // throws std::bad_cast if that dialog is not a TfrmSchedule.
    return [fill = std::move(fill), ok](QDialog &dialog) {
        auto &form = dynamic_cast<TfrmSchedule &>(dialog);
        // An empty fill leaves the editor as it opened, which the tests use to cancel without
        // changes.
        if (fill)
            fill(form);
        // OK is pressed by calling the handler directly, so the form's own OK handling runs;
        // Cancel is a plain reject.
        if (ok)
            form.btnOKClick();
        else
            form.reject();
    };
}

} // namespace

// Each private slot is one test. A slot named with _data supplies the rows for the slot of the
// same name without it, and QFETCH reads the current row.
class TestFormMainSchedules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Runs once before all tests. It registers the codecs and platform components the window
        // and the tables use.
        RegisterAllCodecs();
        RegisterPlatformComponents();
    }

    void tabShownAndLoadedForServersWithSchedules_data()
    {
        // Versions 203, 299 and 302 are expected to show the tab; 202, 300 and 301 are not. The
        // rows fix those boundaries on both sides.
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("shown");
        QTest::newRow("202") << 202 << false;
        QTest::newRow("203") << 203 << true;
        QTest::newRow("299") << 299 << true;
        QTest::newRow("300") << 300 << false;
        QTest::newRow("301") << 301 << false;
        QTest::newRow("302") << 302 << true;
    }

    void tabShownAndLoadedForServersWithSchedules()
    {
        QFETCH(int, version);
        QFETCH(bool, shown);
        TSchedulesFixture fixture;
        AddDemoSchedules(fixture.Server);
        fixture.Server.Version = version;
        TfrmMain &window = fixture.Open();
        // Before the first refresh the tab is hidden, whatever the version.
        QVERIFY(!window.pcOptions->isTabVisible(window.pcOptions->indexOf(window.tsTempBadgeSchedules)));
        QVERIFY(fixture.Refresh());
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(window.pcOptions->isTabVisible(window.pcOptions->indexOf(window.tsTempBadgeSchedules)),
                 shown);
        // The schedule list is requested only for versions that show the tab, and the table opens
        // only then.
        QCOMPARE(fixture.Server.OperationNames().contains(QStringLiteral("GetAllSchedules")), shown);
        QCOMPARE(window.ScheduleTable()->IsOpen(), shown);
    }

    void loadAndReload()
    {
        TSchedulesFixture fixture;
        AddDemoSchedules(fixture.Server);
        TfrmMain &window = fixture.OpenOnSchedules();
        VERIFY_NO_SURPRISES(fixture);
        // Opening sends exactly these three operations in this order; no badge look-up happens
        // before a schedule is selected.
        QCOMPARE(fixture.Server.OperationNames(),
                 QStringList({"CreateAdminObject", "GetServerVersion", "GetAllSchedules"}));
        // Sorted by name, letter case aside.
        QCOMPARE(Names(window), QStringList({"Month-end close", "Night shift", "weekend cover"}));
        const TScheduleTable &table = *window.ScheduleTable();
        QCOMPARE(table.Count(), 3);
        // The name is given in mixed case, so finding the row proves that FindByName ignores case.
        const TScheduleRow &nights = table.Row(*table.FindByName(QStringLiteral("night SHIFT")));
        QCOMPARE(nights.SchedID, NightsID);
        QCOMPARE(nights.ScheduleInfo, NightsText);
        QCOMPARE(nights.Comment, QStringLiteral("Ward 4, week nights\r\nsecond line"));
        // With nothing selected, the delete button stays disabled.
        QVERIFY(!window.sbDeleteSelectedSchedule->isEnabled());

        fixture.Select(QStringLiteral("Night shift"));
        QCOMPARE(Badges(window), QStringList({"10006", "10007"}));
        // Selecting a badge in code is enough to enable the remove button; the reload below must
        // disable it again.
        window.lbBadgeIDs->item(0)->setSelected(true);
        QVERIFY(window.sbRemoveCardsFromSchedule->isEnabled());

        // Every refresh after a save or a deletion loads again; each schedule
        // shows once, and nothing of the previous selection stays.
        fixture.Server.AddSchedule(QStringLiteral("{9C3D5F41-6E80-41A2-8DB4-F50617283940}"),
                                   QStringLiteral("Audit"));
        // Two refreshes in a row: four names rather than eight shows that each reload replaces the
        // tree and table instead of adding to them.
        window.RefreshServerInfo();
        window.RefreshServerInfo();
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(Names(window), QStringList({"Audit", "Month-end close", "Night shift", "weekend cover"}));
        QCOMPARE(window.ScheduleTable()->Count(), 4);
        QVERIFY(window.tvSchedules->selectedItems().isEmpty());
        QVERIFY(Badges(window).isEmpty());
        QVERIFY(window.memDescription->toPlainText().isEmpty());
        QVERIFY(!window.sbDeleteSelectedSchedule->isEnabled());
        QVERIFY(!window.sbRemoveCardsFromSchedule->isEnabled());
    }

    // Replies that do not follow their layout are read as far as they go.
    void listRepliesOutOfShape()
    {
        TSchedulesFixture fixture;
        const QDateTime setAt(QDate(2026, 3, 7), QTime(16, 5, 9), QTimeZone::utc());
        // Packs "key=value" fields into one comma text record, the form each schedule entry
        // carries after its "Sn=" prefix.
        const auto record = [](const QStringList &items) { return CommaText::Write(items); };
        // A name longer than the table's maximum, which is still expected to be listed in full.
        const QString longName(TScheduleTable::MaxNameLength + 20, QLatin1Char('L'));
        // Bad entries on purpose: an empty value, an item without '=', a record without ID_SCH, a
        // name repeated in another case, an unreadable ID_SS, an overlong name and a value of a
        // lone comma. The test expects six rows, with row 0 the S2 record, row 1 the one without
        // an ID and row 3 the unreadable time.
        const QStringList items = {
            QStringLiteral("S1="),
            QStringLiteral("no equals sign"),
            QStringLiteral("S2=") +
                record({"ID_SCH={A}", "ID_NAME=Nights", "ID_SS=" + RegionalText::DateTimeText(setAt)}),
            QStringLiteral("S3=") + record({"ID_NAME=No ID", "ID_DAT=K=0,T=0,I=0"}),
            QStringLiteral("S4=") + record({"ID_SCH={B}", "ID_NAME=NIGHTS", "ID_COM=second of the name"}),
            QStringLiteral("S5=") +
                record({"ID_SCH={C}", "ID_NAME=Unreadable time", "ID_SS=yesterday at noon"}),
            QStringLiteral("S6=") + record({"ID_SCH={D}", "ID_NAME=" + longName}),
            QStringLiteral("S7=,"),
        };
        // Captures items by reference. That is enough here, since every call comes while this test
        // function is still running.
        fixture.Server.GetAllSchedulesReply = [&] { return CommaText::Write(items); };
        // Only the B3 entry is a full record with ID_BDG. The empty entry, the flat text and the
        // entry without '=' must yield no badges, so only "4711" is expected.
        fixture.Server.GetAllBadgesInScheduleReply = [](const QString &id) {
            return CommaText::Write({"B1=", "B2=ID_SCH=" + id,
                                     "B3=" + CommaText::Write({"ID_SCH=" + id, "ID_BDG=4711"}), "nothing"});
        };
        // One second of margin on each side brackets the moment the window fills in a missing
        // time.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        TfrmMain &window = fixture.OpenOnSchedules();
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);
        VERIFY_NO_SURPRISES(fixture);

        const TScheduleTable &table = *window.ScheduleTable();
        QCOMPARE(table.Count(), 6);
        QCOMPARE(Names(window).size(), 6);
        QVERIFY(Names(window).contains(longName));
        // The time was written in UTC and is expected back as the same instant in local time.
        QCOMPARE(table.Row(0).ScheduleLastSet, setAt.toLocalTime());
        QCOMPARE(table.Row(0).ScheduleLastSet.timeSpec(), Qt::LocalTime);
        // No time, or one that cannot be read: now.
        for (const int row : {1, 3}) {
            const QDateTime lastSet = table.Row(row).ScheduleLastSet;
            QVERIFY2(lastSet >= before && lastSet <= after, qPrintable(lastSet.toString(Qt::ISODate)));
        }
        // A record without ID_SCH still becomes a row, with an empty ID.
        QCOMPARE(table.Row(1).SchedID, QString());

        // Names meet rows without regard to case: the first "Nights" wins.
        fixture.Select(QStringLiteral("NIGHTS"));
        VERIFY_NO_SURPRISES(fixture);
        // The clicked node is the S4 one, yet the look-up goes out with {A}, the ID of the first
        // row with that name.
        QCOMPARE(ArgumentsOf(fixture.Server, QStringLiteral("GetAllBadgesInSchedule")),
                 QList<QStringList>({{"{A}"}}));
        QCOMPARE(Badges(window), QStringList({"4711"}));
        // The memo stays empty because row {A} has no comment, although S4 has one.
        QVERIFY(window.memDescription->toPlainText().isEmpty());
    }

    void selectingLoadsBadgesAndComment_data()
    {
        // The enum is carried as an int and cast back, which keeps the column to a type QTest can
        // fetch without registering it.
        QTest::addColumn<int>("by");
        QTest::newRow("mouse") << int(TSelectBy::Mouse);
        QTest::newRow("keyboard") << int(TSelectBy::Keyboard);
    }

    void selectingLoadsBadgesAndComment()
    {
        QFETCH(int, by);
        TSchedulesFixture fixture;
        AddDemoSchedules(fixture.Server);
        TfrmMain &window = fixture.OpenOnSchedules();
        // Drops the opening calls, so the look-up list below holds only the two selections.
        fixture.Server.ClearCalls();

        // The last schedule, then the one above it.
        if (TSelectBy(by) == TSelectBy::Mouse) {
            fixture.Select(QStringLiteral("weekend cover"));
        } else {
            window.tvSchedules->setFocus(Qt::TabFocusReason);
            // End moves the keyboard focus and selection to the last node, "weekend cover", just
            // as the mouse path does.
            QTest::keyClick(window.tvSchedules, Qt::Key_End);
        }
        QCOMPARE(Badges(window), QStringList({"20001"}));
        // A badge selected in the first schedule must not keep the remove button enabled after the
        // switch.
        window.lbBadgeIDs->item(0)->setSelected(true);
        if (TSelectBy(by) == TSelectBy::Mouse)
            fixture.Select(QStringLiteral("Night shift"));
        else
            QTest::keyClick(window.tvSchedules, Qt::Key_Up);
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(window.tvSchedules->selectedItems(),
                 QList<QTreeWidgetItem *>({Node(window, "Night shift")}));
        QCOMPARE(Badges(window), QStringList({"10006", "10007"}));
        // The stored CRLF is shown as a single newline.
        QCOMPARE(window.memDescription->toPlainText(), QStringLiteral("Ward 4, week nights\nsecond line"));
        QVERIFY(window.sbDeleteSelectedSchedule->isEnabled());
        QVERIFY(!window.sbRemoveCardsFromSchedule->isEnabled());
        // One look-up per schedule selected, whichever way it was selected.
        QCOMPARE(ArgumentsOf(fixture.Server, QStringLiteral("GetAllBadgesInSchedule")),
                 QList<QStringList>({{WeekendID}, {NightsID}}));
    }

    void clickOnTheSelectedScheduleLoadsItAgain()
    {
        TSchedulesFixture fixture;
        AddDemoSchedules(fixture.Server);
        TfrmMain &window = fixture.OpenOnSchedules();
        fixture.Select(QStringLiteral("Night shift"));
        // The server's list changes after the first selection. A second click on the already
        // selected node must still send a look-up, which makes two in all, and show the new badge.
        fixture.Server.FindSchedule(NightsID)->Badges.append(QStringLiteral("10008"));
        fixture.ClickOn(Node(window, QStringLiteral("Night shift")));
        QCOMPARE(Badges(window), QStringList({"10006", "10007", "10008"}));
        QCOMPARE(fixture.Server.CallsOf(QStringLiteral("GetAllBadgesInSchedule")).size(), 2);
    }

    void busyPointerWhileTheServerWorks()
    {
        TSchedulesFixture fixture;
        AddDemoSchedules(fixture.Server);
        QList<int> shapes;
        // Records the override cursor shape, or -1 when there is none, for each operation whose
        // name contains "Schedule". That covers GetAllSchedules and the two badge look-ups, the
        // failing one included, which gives three entries.
        fixture.Server.OnCall = [&shapes](const QString &operation) {
            if (operation.contains(QStringLiteral("Schedule")))
                shapes.append(QApplication::overrideCursor() ? int(QApplication::overrideCursor()->shape())
                                                             : -1);
        };
        fixture.OpenOnSchedules();
        fixture.Select(QStringLiteral("Night shift"));
        fixture.Server.Fail(QStringLiteral("GetAllBadgesInSchedule"));
        fixture.Dialogs->ExpectErrorBox();
        fixture.Select(QStringLiteral("weekend cover"));
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(shapes, QList<int>({Qt::WaitCursor, Qt::WaitCursor, Qt::WaitCursor}));
        // The override cursor must be gone again even after the failed look-up.
        QVERIFY2(!QApplication::overrideCursor(), "the busy pointer stayed after the failed call");
    }

    // Names the add workflow refuses, and ways out that create nothing.
    void addCreatesNothing_data()
    {
        // nameGiven false stands for a cancelled input box. information is the expected
        // information box text, empty when none is expected.
        QTest::addColumn<bool>("nameGiven");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("information");
        QTest::addColumn<bool>("editorOpens");
        QTest::newRow("input box cancelled") << false << ""
                                             << "" << false;
        QTest::newRow("name differs only in case") << true << "NIGHT SHIFT"
                                                   << "Schedule names must be unique" << false;
        QTest::newRow("blank name") << true << " \t "
                                    << "Schedule names cannot be blank" << false;
        QTest::newRow("empty name") << true << ""
                                    << "Schedule names cannot be blank" << false;
        // 101 characters, one more than the limit named in the message.
        QTest::newRow("name too long") << true << QString(101, QLatin1Char('x'))
                                       << "Schedule names cannot be longer than 100 characters" << false;
        QTest::newRow("editor cancelled") << true << "Days"
                                          << "" << true;
    }

    void addCreatesNothing()
    {
        QFETCH(bool, nameGiven);
        QFETCH(QString, name);
        QFETCH(QString, information);
        QFETCH(bool, editorOpens);
        TSchedulesFixture fixture;
        AddDemoSchedules(fixture.Server);
        TfrmMain &window = fixture.OpenOnSchedules();
        fixture.Server.ClearCalls();
        // Dialogs are queued in the order they are expected: the input box, then either the
        // information box or the editor.
        fixture.Dialogs->ExpectInputBox(nameGiven, name);
        if (!information.isEmpty())
            fixture.Dialogs->ExpectInformationBox();
        if (editorOpens)
            fixture.Dialogs->ExpectForm(Editor({}, false));
        QTest::mouseClick(window.sbAddNewSchedule, Qt::LeftButton);
        VERIFY_NO_SURPRISES(fixture);
        // The first dialog is always the input box: it opens with no preset value and no password
        // character.
        const TDialogCall &input = fixture.Dialogs->Calls().first();
        QCOMPARE(input.Caption, QStringLiteral("Brindlecor Tallivex Administrator"));
        QCOMPARE(input.Text, QStringLiteral("Name for new Schedule"));
        QCOMPARE(input.Value, QString());
        QCOMPARE(input.PasswordChar, QChar());
        if (!information.isEmpty())
            QCOMPARE(fixture.Dialogs->Calls().last().Text, information);
        // No call at all reaches the server. That means names are checked before any server
        // contact, and a cancelled editor leaves AddSchedule unsent.
        QVERIFY(fixture.Server.Calls.isEmpty());
        QCOMPARE(window.ScheduleTable()->Count(), 3);
        QCOMPARE(Names(window).size(), 3);
    }

    void addSendsTheThreeCallsInOrder_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QStringList>("operations");
        // With an empty comment the third call, SetScheduleComment, is left out.
        QTest::newRow("with a comment")
            << "Ward 4, days" << QStringList{"AddSchedule", "SetSchedule", "SetScheduleComment"};
        QTest::newRow("without a comment") << "" << QStringList{"AddSchedule", "SetSchedule"};
    }

    void addSendsTheThreeCallsInOrder()
    {
        QFETCH(QString, comment);
        QFETCH(QStringList, operations);
        TSchedulesFixture fixture;
        AddDemoSchedules(fixture.Server);
        TfrmMain &window = fixture.OpenOnSchedules();
        fixture.Server.ClearCalls();
        // Surrounding blanks stay part of the name.
        const QString name = QStringLiteral(" Day shift ");
        fixture.Dialogs->ExpectInputBox(true, name);
        // The fill lambda captures comment by reference and runs during the click below, while
        // comment is still in scope.
        fixture.Dialogs->ExpectForm(Editor([&comment](TfrmSchedule &form) {
            form.rbWeekly->setChecked(true);
            form.cbStartTime->setCurrentIndex(16);
            form.cbInterval->setCurrentIndex(2);
            form.cbMon->setChecked(true);
            form.cbWednes->setChecked(true);
            form.SetComment(comment);
        }));
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        QTest::mouseClick(window.sbAddNewSchedule, Qt::LeftButton);
        VERIFY_NO_SURPRISES(fixture);
        // The caption is "Schedule - " followed by the name as typed, so the blanks around the
        // name give two spaces after the dash.
        QCOMPARE(fixture.Dialogs->Calls().last().Caption, QStringLiteral("Schedule -  Day shift "));

        QCOMPARE(fixture.Server.OperationNames(), operations);
        // The ID is made by the window and sent as AddSchedule's first argument: a braced,
        // upper-case hex identifier in 8-4-4-4-12 groups.
        const QString id = fixture.Server.Calls.first().Arguments.first();
        QVERIFY2(QRegularExpression(QStringLiteral("^\\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\}$"))
                     .match(id)
                     .hasMatch(),
                 qPrintable(id));
        // Every call of the add carries the same ID; the schedule text is what the editor produced
        // from the settings above.
        QCOMPARE(fixture.Server.Calls.at(0).Arguments, QStringList({id, name}));
        QCOMPARE(fixture.Server.Calls.at(1).Arguments, QStringList({id, "K=1,T=16,I=2,\"D=1,3\""}));
        if (!comment.isEmpty())
            QCOMPARE(fixture.Server.Calls.at(2).Arguments, QStringList({id, comment}));

        const TScheduleTable &table = *window.ScheduleTable();
        const TScheduleRow &row = table.Row(*table.FindByName(name));
        QCOMPARE(row.SchedID, id);
        QCOMPARE(row.ScheduleInfo, QStringLiteral("K=1,T=16,I=2,\"D=1,3\""));
        QCOMPARE(row.Comment, comment);
        // The row's last-set time is set locally when the add completes.
        QVERIFY(row.ScheduleLastSet >= before);
        QCOMPARE(Names(window),
                 QStringList({" Day shift ", "Month-end close", "Night shift", "weekend cover"}));
        // A name other schedules start with is still a new name.
        QCOMPARE(fixture.Server.Schedules.size(), 4);
    }

    // No demo schedules, so the server starts empty and the row made by AddSchedule is its only
    // schedule.
    void addFailingAfterTheScheduleExists()
    {
        TSchedulesFixture fixture;
        TfrmMain &window = fixture.OpenOnSchedules();
        fixture.Server.Fail(QStringLiteral("SetSchedule"));
        fixture.Dialogs->ExpectInputBox(true, QStringLiteral("Nights"));
        fixture.Dialogs->ExpectForm(
            Editor([](TfrmSchedule &form) { form.SetComment(QStringLiteral("Ward 4")); }));
        fixture.Dialogs->ExpectErrorBox();
        QTest::mouseClick(window.sbAddNewSchedule, Qt::LeftButton);
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(fixture.Dialogs->Calls().last().Text, QStringLiteral("ERROR: SERVER UNAVAILABLE"));
        // The schedule is on the server; the window shows it after a reload.
        QCOMPARE(fixture.Server.OperationNames().mid(3), QStringList({"AddSchedule", "SetSchedule"}));
        // The server keeps the new schedule while the table and tree stay empty, until the refresh
        // below loads it.
        QCOMPARE(fixture.Server.Schedules.size(), 1);
        QCOMPARE(window.ScheduleTable()->Count(), 0);
        QVERIFY(Names(window).isEmpty());
        window.RefreshServerInfo();
        QCOMPARE(Names(window), QStringList({"Nights"}));
    }

    void editSendsWhatChanged_data()
    {
        QTest::addColumn<bool>("changeTiming");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QString>("text");
        const QString comment = QStringLiteral("Ward 4, week nights\r\nsecond line");
        // SetSchedule is sent in every row, even when nothing changed. Changing the interval index
        // to 3 gives the I=3 text.
        QTest::newRow("timing only") << true << comment << QStringList{"SetSchedule"}
                                     << "K=1,T=44,I=3,\"D=1,2,3,4,5\"";
        QTest::newRow("comment only")
            << false << "Ward 5" << QStringList{"SetSchedule", "SetScheduleComment"} << NightsText;
        // An upper-cased copy of the comment counts as a change, so the comment comparison
        // respects case.
        QTest::newRow("comment differs in case only")
            << false << comment.toUpper() << QStringList{"SetSchedule", "SetScheduleComment"} << NightsText;
        // Clearing the comment still sends SetScheduleComment, with empty text.
        QTest::newRow("both") << true << "" << QStringList{"SetSchedule", "SetScheduleComment"}
                              << "K=1,T=44,I=3,\"D=1,2,3,4,5\"";
        QTest::newRow("nothing") << false << comment << QStringList{"SetSchedule"} << NightsText;
    }

    void editSendsWhatChanged()
    {
        QFETCH(bool, changeTiming);
        QFETCH(QString, comment);
        QFETCH(QStringList, operations);
        QFETCH(QString, text);
        TSchedulesFixture fixture;
        AddDemoSchedules(fixture.Server);
        TfrmMain &window = fixture.OpenOnSchedules();
        fixture.Select(QStringLiteral("Night shift"));
        fixture.Server.ClearCalls();
        QString openedWith;
        QString commentOpenedWith;
        fixture.Dialogs->ExpectForm(Editor([&](TfrmSchedule &form) {
            // Records what the editor was loaded with, to check that it opened on the stored text
            // and comment.
            openedWith = form.GetSchedule()->ToString();
            commentOpenedWith = form.GetComment();
            if (changeTiming)
                form.cbInterval->setCurrentIndex(3);
            form.SetComment(comment);
        }));
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        fixture.DoubleClickOn(QStringLiteral("Night shift"));
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(fixture.Dialogs->Calls().last().Caption, QStringLiteral("Schedule - Night shift"));
        QCOMPARE(openedWith, NightsText);
        QCOMPARE(commentOpenedWith, QStringLiteral("Ward 4, week nights\r\nsecond line"));

        // The click of the double click may load the badges again.
        QCOMPARE(SentBesidesLookups(fixture.Server), operations);
        QCOMPARE(ArgumentsOf(fixture.Server, QStringLiteral("SetSchedule")),
                 QList<QStringList>({{NightsID, text}}));
        // SetScheduleComment is checked only in the rows that expect it.
        if (operations.size() > 1)
            QCOMPARE(ArgumentsOf(fixture.Server, QStringLiteral("SetScheduleComment")),
                     QList<QStringList>({{NightsID, comment}}));
        const TScheduleTable &table = *window.ScheduleTable();
        const TScheduleRow &row = table.Row(*table.FindByName(QStringLiteral("Night shift")));
        QCOMPARE(row.ScheduleInfo, text);
        QCOMPARE(row.Comment, comment);
        // Even when only SetSchedule is sent, the row's last-set time is renewed.
        QVERIFY(row.ScheduleLastSet >= before);
        QCOMPARE(window.memDescription->toPlainText(),
                 QString(comment).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    }

    void editCancelledOrUnreadable_data()
    {
        QTest::addColumn<QString>("scheduleText");
        QTest::addColumn<bool>("editorOpens");
        QTest::addColumn<QString>("error");
        QTest::newRow("editor cancelled") << NightsText << true << "";
        // Schedule text the schedule record cannot parse: the editor never opens, and the error
        // box shows the parse message.
        QTest::newRow("schedule text the record refuses")
            << "K=x,T=1" << false << "'x' is not a valid integer value";
    }

    void editCancelledOrUnreadable()
    {
        QFETCH(QString, scheduleText);
        QFETCH(bool, editorOpens);
        QFETCH(QString, error);
        TSchedulesFixture fixture;
        AddDemoSchedules(fixture.Server);
        // Set before opening, so the first load already carries this text.
        fixture.Server.FindSchedule(NightsID)->Data = scheduleText;
        TfrmMain &window = fixture.OpenOnSchedules();
        fixture.Select(QStringLiteral("Night shift"));
        fixture.Server.ClearCalls();
        if (editorOpens)
            fixture.Dialogs->ExpectForm(
                Editor([](TfrmSchedule &form) { form.rbDaily->setChecked(true); }, false));
        else
            fixture.Dialogs->ExpectErrorBox();
        fixture.DoubleClickOn(QStringLiteral("Night shift"));
        VERIFY_NO_SURPRISES(fixture);
        if (!error.isEmpty())
            QCOMPARE(fixture.Dialogs->Calls().last().Text, error);
        // Neither a cancelled editor nor unreadable text sends any write.
        QVERIFY(SentBesidesLookups(fixture.Server).isEmpty());
        QCOMPARE(window.ScheduleTable()->Row(*window.ScheduleTable()->FindByName("Night shift")).ScheduleInfo,
                 scheduleText);
    }

    void editFailingLeavesTheRow()
    {
        TSchedulesFixture fixture;
        AddDemoSchedules(fixture.Server);
        TfrmMain &window = fixture.OpenOnSchedules();
        fixture.Select(QStringLiteral("Night shift"));
        fixture.Server.ClearCalls();
        // With SetSchedule failing, the comment call is never sent, and the row and memo keep what
        // they had.
        fixture.Server.Fail(QStringLiteral("SetSchedule"));
        fixture.Dialogs->ExpectForm(Editor([](TfrmSchedule &form) {
            form.rbDaily->setChecked(true);
            form.SetComment(QStringLiteral("changed"));
        }));
        fixture.Dialogs->ExpectErrorBox();
        fixture.DoubleClickOn(QStringLiteral("Night shift"));
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(SentBesidesLookups(fixture.Server), QStringList({"SetSchedule"}));
        const TScheduleRow &row =
            window.ScheduleTable()->Row(*window.ScheduleTable()->FindByName("Night shift"));
        QCOMPARE(row.ScheduleInfo, NightsText);
        QCOMPARE(row.Comment, QStringLiteral("Ward 4, week nights\r\nsecond line"));
        QCOMPARE(window.memDescription->toPlainText(), QStringLiteral("Ward 4, week nights\nsecond line"));
    }

    void deleteAsksNothing()
    {
        TSchedulesFixture fixture;
        AddDemoSchedules(fixture.Server);
        TfrmMain &window = fixture.OpenOnSchedules();
        fixture.Select(QStringLiteral("weekend cover"));
        fixture.Server.ClearCalls();
        // No confirmation dialog is queued before the click; the provider's check right after it
        // holds the delete to asking nothing.
        QTest::mouseClick(window.sbDeleteSelectedSchedule, Qt::LeftButton);
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(ArgumentsOf(fixture.Server, QStringLiteral("DeleteSchedule")),
                 QList<QStringList>({{WeekendID}}));
        QCOMPARE(Names(window), QStringList({"Month-end close", "Night shift"}));
        QCOMPARE(window.ScheduleTable()->Count(), 2);
        QVERIFY(!window.ScheduleTable()->FindByName(QStringLiteral("weekend cover")));
        QCOMPARE(fixture.Server.Schedules.size(), 2);
        // What is shown belongs to the schedule selected now, if any.
        if (QTreeWidgetItem *selected = window.tvSchedules->selectedItems().value(0)) {
            const QString id =
                window.ScheduleTable()->Row(*window.ScheduleTable()->FindByName(selected->text(0))).SchedID;
            QCOMPARE(ArgumentsOf(fixture.Server, QStringLiteral("GetAllBadgesInSchedule")).last(),
                     QStringList({id}));
        }
    }

    // The add-badge button: a badge in the field, a schedule selected, and
    // the badge not yet on its list (the list's look-up ignores case).
    void addBadgeRule_data()
    {
        // badge is typed into the badge field; schedule is the node to select, or empty to select
        // none.
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("schedule");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("new badge") << "4711"
                                   << "Night shift" << true;
        QTest::newRow("badge already listed") << "10006"
                                              << "Night shift" << false;
        QTest::newRow("listed in another case") << "ab12"
                                                << "Month-end close" << false;
        QTest::newRow("no schedule selected") << "4711"
                                              << "" << false;
        QTest::newRow("blank badge") << "  "
                                     << "Night shift" << false;
    }

    void addBadgeRule()
    {
        QFETCH(QString, badge);
        QFETCH(QString, schedule);
        QFETCH(bool, enabled);
        TSchedulesFixture fixture;
        AddDemoSchedules(fixture.Server);
        // Must happen before Open, so the upper-case badge is in the list when "ab12" is typed.
        fixture.Server.FindSchedule(MonthEndID)->Badges.append(QStringLiteral("AB12"));
        TfrmMain &window = fixture.OpenOnSchedules();
        if (!schedule.isEmpty())
            fixture.Select(schedule);
        fixture.TypeBadge(badge, false);
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(window.sbAddBadgeToSchedule->isEnabled(), enabled);
        // The label next to the button shows the badge only when it can be added, and is empty
        // otherwise.
        QCOMPARE(window.stCurrentBadgeID->text(), enabled ? badge : QString());
    }

    // Selecting another schedule answers for the new schedule's list.
    void addBadgeRuleFollowsTheSelection()
    {
        TSchedulesFixture fixture;
        AddDemoSchedules(fixture.Server);
        TfrmMain &window = fixture.OpenOnSchedules();
        // Typed before any schedule is selected, so the button starts disabled.
        fixture.TypeBadge(QStringLiteral("10006"), false);
        QVERIFY(!window.sbAddBadgeToSchedule->isEnabled());
        // By keyboard the selection passes "Month-end close" and "Night shift" and ends on
        // "weekend cover", which does not list 10006.
        fixture.Select(QStringLiteral("weekend cover"), TSelectBy::Keyboard);
        QVERIFY(window.sbAddBadgeToSchedule->isEnabled());
        QCOMPARE(window.stCurrentBadgeID->text(), QStringLiteral("10006"));
        fixture.Select(QStringLiteral("Night shift"), TSelectBy::Keyboard);
        QVERIFY(!window.sbAddBadgeToSchedule->isEnabled());
        QCOMPARE(window.stCurrentBadgeID->text(), QString());
    }

    void addTheCurrentBadge()
    {
        TSchedulesFixture fixture;
        AddDemoSchedules(fixture.Server);
        TfrmMain &window = fixture.OpenOnSchedules();
        fixture.Select(QStringLiteral("weekend cover"));
        fixture.TypeBadge(QStringLiteral("10004"), false);
        fixture.Server.ClearCalls();
        QTest::mouseClick(window.sbAddBadgeToSchedule, Qt::LeftButton);
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(ArgumentsOf(fixture.Server, QStringLiteral("AddBadgeIDToSchedule")),
                 QList<QStringList>({{WeekendID, "10004"}}));
        QCOMPARE(Badges(window), QStringList({"20001", "10004"}));
        // The badge is now on the list, so the rule disables the button again.
        QVERIFY(!window.sbAddBadgeToSchedule->isEnabled());
        QCOMPARE(fixture.Server.FindSchedule(WeekendID)->Badges, QStringList({"20001", "10004"}));

        // A badge field emptied since does nothing at all.
        window.edtBadgeIDNumber->clear();
        // Forced on so the click reaches the handler with an empty field. No call is sent, and the
        // handler leaves the button as it was.
        window.sbAddBadgeToSchedule->setEnabled(true);
        fixture.Server.ClearCalls();
        QTest::mouseClick(window.sbAddBadgeToSchedule, Qt::LeftButton);
        QVERIFY(fixture.Server.Calls.isEmpty());
        QVERIFY(window.sbAddBadgeToSchedule->isEnabled());
    }

    // The badge the tab works with follows every write of the badge field.
    void currentBadgeShownBesideTheButton()
    {
        TSchedulesFixture fixture;
        AddDemoSchedules(fixture.Server);
        TfrmMain &window = fixture.OpenOnSchedules();
        fixture.Select(QStringLiteral("Night shift"));
        // Blanks around the badge are trimmed for the label and for the add rule.
        window.SetBadgeField(QStringLiteral("  4711 "));
        QCOMPARE(window.stCurrentBadgeID->text(), QStringLiteral("4711"));
        QVERIFY(window.sbAddBadgeToSchedule->isEnabled());
        window.SetBadgeField(QString());
        QCOMPARE(window.stCurrentBadgeID->text(), QString());
        QVERIFY(!window.sbAddBadgeToSchedule->isEnabled());
    }

    void removeBadgesFromTheLast_data()
    {
        QTest::addColumn<bool>("failSecond");
        QTest::newRow("both removed") << false;
        QTest::newRow("the second fails") << true;
    }

    void removeBadgesFromTheLast()
    {
        QFETCH(bool, failSecond);
        TSchedulesFixture fixture;
        // Badges 1 to 3, of which 1 and 3 are selected below.
        fixture.Server.AddSchedule(NightsID, QStringLiteral("Night shift"), NightsText, QString(),
                                   {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
        TfrmMain &window = fixture.OpenOnSchedules();
        fixture.Select(QStringLiteral("Night shift"));
        fixture.SelectBadges({QStringLiteral("1"), QStringLiteral("3")});
        QVERIFY(window.sbRemoveCardsFromSchedule->isEnabled());
        fixture.Server.ClearCalls();
        if (failSecond) {
            // Fails the second DeleteBadgeIDFromSchedule: when that call is recorded, CallsOf
            // already counts two, so Fail is set for it.
            fixture.Server.OnCall = [&fixture](const QString &operation) {
                if (operation == QLatin1String("DeleteBadgeIDFromSchedule") &&
                    fixture.Server.CallsOf(operation).size() == 2)
                    fixture.Server.Fail(operation);
            };
            fixture.Dialogs->ExpectErrorBox();
        }
        QTest::mouseClick(window.sbRemoveCardsFromSchedule, Qt::LeftButton);
        VERIFY_NO_SURPRISES(fixture);
        QCOMPARE(ArgumentsOf(fixture.Server, QStringLiteral("DeleteBadgeIDFromSchedule")),
                 QList<QStringList>({{NightsID, "3"}, {NightsID, "1"}}));
        if (failSecond) {
            // The first stays removed, on the server and in the list.
            QCOMPARE(fixture.Server.FindSchedule(NightsID)->Badges, QStringList({"1", "2"}));
            QCOMPARE(Badges(window), QStringList({"1", "2"}));
            // Badge 1 is still listed and still selected, so the button stays enabled.
            QVERIFY(window.sbRemoveCardsFromSchedule->isEnabled());
        } else {
            QCOMPARE(fixture.Server.FindSchedule(NightsID)->Badges, QStringList({"2"}));
            QCOMPARE(Badges(window), QStringList({"2"}));
            QVERIFY(!window.sbRemoveCardsFromSchedule->isEnabled());
        }
    }

    void removeButtonFollowsTheBadgeSelection()
    {
        TSchedulesFixture fixture;
        AddDemoSchedules(fixture.Server);
        TfrmMain &window = fixture.OpenOnSchedules();
        fixture.Select(QStringLiteral("Night shift"));
        QListWidget *list = window.lbBadgeIDs;
        // A click on item 1 selects it, a Ctrl-click on the same item deselects it, and Shift+Up
        // extends the selection from the current item; the button follows each step.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
        QVERIFY(window.sbRemoveCardsFromSchedule->isEnabled());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          list->visualItemRect(list->item(1)).center());
        QVERIFY(!window.sbRemoveCardsFromSchedule->isEnabled());
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Up, Qt::ShiftModifier);
        QVERIFY(window.sbRemoveCardsFromSchedule->isEnabled());
    }

    // A failing load after the first refresh reaches the error box; the
    // window stays as the refresh left it.
    void loadFailureReachesTheErrorBox()
    {
        TSchedulesFixture fixture;
        AddDemoSchedules(fixture.Server);
        // A version that shows the tab, so the schedule list is requested and fails.
        fixture.Server.Version = 203;
        fixture.Server.Fail(QStringLiteral("GetAllSchedules"));
        fixture.Dialogs->ExpectErrorBox();
        TfrmMain &window = fixture.Open();
        // The refresh still reports success and finishes, though the load failed.
        QVERIFY(fixture.Refresh());
        VERIFY_NO_SURPRISES(fixture);
        QVERIFY(!window.ServerInfoPending());
        QVERIFY(window.pcOptions->isTabVisible(window.pcOptions->indexOf(window.tsTempBadgeSchedules)));
        QVERIFY(Names(window).isEmpty());
        QVERIFY(!QApplication::overrideCursor());
        // The next refresh is expected to fill the tree with all three demo schedules.
        window.RefreshServerInfo();
        QCOMPARE(Names(window).size(), 3);
    }
};

// QTEST_MAIN supplies main and the QApplication. The .moc include is needed because the Q_OBJECT
// class is defined in this .cpp file.
QTEST_MAIN(TestFormMainSchedules)
#include "TestFormMainSchedules.moc"
