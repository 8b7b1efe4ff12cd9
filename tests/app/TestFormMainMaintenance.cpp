// The Maintenance tab (search, results list, delete), Edit and the look-up by
// number with its debounce and the badge-event gate.

#include "AnsiCodePage.h"
#include "FormMainFixture.h"
#include "PlatformComponents.h"
#include "unitCodecRegistry.h"
#include "unitProtectedText.h"
#include "unitTQVUser.h"
#include "unitThreadedStringList.h"
#include "unitUserListModel.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

namespace {

// Each test checks this text is empty after acting and prints it as the failure message, so any
// text the fake dialog host collected fails the test.
QString Problems(const TFormMainFixture &fixture)
{
    return fixture.Dialogs->Problems();
}

// Reads every column of one row as display text, so a whole row compares as one list of badge,
// name and domain.
QStringList Row(TfrmMain &window, int row)
{
    QStringList cells;
    // The model's own column count sets how many cells are read, so an added or lost column shows
    // as a mismatch rather than being skipped.
    const QAbstractItemModel *model = window.lbUserSearchResults->model();
    for (int column = 0; column < model->columnCount(); ++column)
        cells.append(model->index(row, column).data().toString());
    return cells;
}

// Selects whole rows by index; an empty list leaves nothing selected, which is the "none" case of
// the button test.
void SelectRows(TfrmMain &window, const QList<int> &rows)
{
    QItemSelectionModel *selection = window.lbUserSearchResults->selectionModel();
    // Cleared first so the selection is exactly the given rows and not added to whatever an
    // earlier step selected.
    selection->clearSelection();
    for (const int row : rows)
        selection->select(window.lbUserSearchResults->model()->index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Builds a users reply with each record as the qvuserinfo attribute of its own user element, the
// shape the window's search reads.
QString UserXml(const QStringList &records)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\"?><users>");
    for (const QString &record : records) {
        QString escaped = record.toHtmlEscaped();
        // Records are CR LF separated lines; XML parsers turn literal line breaks inside an
        // attribute value into spaces, so they are written as character references to survive
        // parsing.
        escaped.replace(QStringLiteral("\r"), QStringLiteral("&#13;"))
            .replace(QStringLiteral("\n"), QStringLiteral("&#10;"));
        xml += QStringLiteral("<user qvuserinfo=\"") + escaped + QStringLiteral("\"/>");
    }
    xml += QStringLiteral("</users>");
    return xml;
}

// Builds the record text with the same TQVUser class the window reads, so the test's records
// follow its format rather than a hand-written copy.
QString Record(const QString &badge, const QString &name, const QString &domain)
{
    TQVUser user;
    user.SetBadgeID(badge);
    user.SetNTName(name);
    user.SetNTDomain(domain);
    return user.GetQVUserInfo();
}

} // namespace

// Drives the main window through the fixture's fake server, fake dialogs and fake clock, and
// checks the window's state after each step.
class TestFormMainMaintenance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Registration is done once for the whole run, before any fixture opens a window.
    void initTestCase()
    {
        RegisterAllCodecs();
        RegisterPlatformComponents();
    }

    // Rows show how the filter becomes the request: asterisks are removed and the rest wrapped in
    // percent signs, so " j*d " is sent as "% jd %" while the field keeps what was typed; only a
    // filter of blanks alone is emptied.
    void searchSendsThePattern_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("button");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("fieldAfter");
        QTest::newRow("smi*, Enter") << "smi*" << false << "qvname,%smi%"
                                     << "smi*";
        QTest::newRow("smi*, button") << "smi*" << true << "qvname,%smi%"
                                      << "smi*";
        QTest::newRow("one asterisk") << "*" << false << "qvname,%%"
                                      << "*";
        QTest::newRow("empty") << "" << true << "qvname,%%"
                               << "";
        QTest::newRow("blanks are emptied") << "   " << false << "qvname,%%"
                                            << "";
        QTest::newRow("used as typed") << " j*d " << false << "qvname,% jd %"
                                       << " j*d ";
    }

    // Enter and the search button must take the same path; exactly one GetAllUsers call is
    // allowed.
    void searchSendsThePattern()
    {
        QFETCH(QString, filter);
        QFETCH(bool, button);
        QFETCH(QString, request);
        QFETCH(QString, fieldAfter);
        TFormMainFixture fixture;
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        window.pcOptions->setCurrentWidget(window.tsMaintenance);
        // Focus on the filter so the Return key click is delivered to it.
        window.edtUserNameFilter->setFocus(Qt::MouseFocusReason);
        window.edtUserNameFilter->setText(filter);
        // Cleared just before acting, so the calls made by opening and refreshing are not counted.
        fixture.Server.ClearCalls();
        if (button)
            window.edtUserNameFilter->findChild<QAction *>(QStringLiteral("btnUserNameSearch"))->trigger();
        else
            QTest::keyClick(window.edtUserNameFilter, Qt::Key_Return);
        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        QCOMPARE(fixture.Server.OperationNames(), QStringList({"GetAllUsers"}));
        QCOMPARE(fixture.Server.Calls.first().Arguments, QStringList({request}));
        QCOMPARE(window.edtUserNameFilter->text(), fieldAfter);
        QCOMPARE(window.StatusText(), QStringLiteral("Search complete."));
    }

    // The row names give the record format each version sends: 101 and 200 protected, 202 and 300
    // plain.
    void searchReadsTheRecordsAsTheVersionSends_data()
    {
        QTest::addColumn<int>("version");
        QTest::newRow("101, protected") << 101;
        QTest::newRow("200, protected") << 200;
        QTest::newRow("202, plain") << 202;
        QTest::newRow("300, plain") << 300;
    }

    // With filter "o" only the names holding an "o" come back, so of three users the second is
    // left out and the rows keep the server's order, 1001 then 1003.
    void searchReadsTheRecordsAsTheVersionSends()
    {
        QFETCH(int, version);
        TFormMainFixture fixture;
        fixture.Server.Version = version;
        fixture.Server.AddUser("1001", "jdoe", "CORP");
        fixture.Server.AddUser("1002", "asmith", "LAB");
        fixture.Server.AddUser("1003", "bjones", "CORP");
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        QStringList statusDuringRequest;
        // Records the status text at each server call; one entry proves the search made exactly
        // one call and showed its start message during it.
        fixture.Server.OnCall = [&](const QString &) { statusDuringRequest.append(window.StatusText()); };
        fixture.Search(QStringLiteral("o"));
        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        QCOMPARE(statusDuringRequest, QStringList({"Initiating search..."}));
        QCOMPARE(window.lbUserSearchResults->model()->rowCount(), 2);
        QCOMPARE(Row(window, 0), QStringList({"1001", "jdoe", "CORP"}));
        QCOMPARE(Row(window, 1), QStringList({"1003", "bjones", "CORP"}));
        // The cached records must match the rows one for one.
        QCOMPARE(window.UserListCache()->Count(), 2);
        QCOMPARE(window.StatusText(), QStringLiteral("Search complete."));
        const QAbstractItemModel *model = window.lbUserSearchResults->model();
        // Header titles and column widths are part of the list's fixed layout.
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("BadgeID"));
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("NT Name"));
        QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("NT Domain"));
        QCOMPARE(window.lbUserSearchResults->columnWidth(0), 150);
        QCOMPARE(window.lbUserSearchResults->columnWidth(1), 200);
        QCOMPARE(window.lbUserSearchResults->columnWidth(2), 200);
    }

    // Both ways a search cannot be done end in an information box: a failing server, or a
    // version-100 server that has no search.
    void searchThatCannotBeDoneSaysWhy_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QString>("text");
        QTest::newRow("unreachable")
            << 300 << true
            << "Unable to contact the server, or the server returned an error.  Please try again.";
        QTest::newRow("version 100")
            << 100 << false << "This version of the server does not support performing user searches.";
    }

    // A first search fills one row, so the second search shows that the list, the cache and the
    // Delete button are all cleared when it cannot be done.
    void searchThatCannotBeDoneSaysWhy()
    {
        QFETCH(int, version);
        QFETCH(bool, fails);
        QFETCH(QString, text);
        TFormMainFixture fixture;
        fixture.Server.AddUser("1001", "jdoe", "CORP");
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        fixture.Search();
        QCOMPARE(window.lbUserSearchResults->model()->rowCount(), 1);
        // Changed only after the first search has filled the list.
        fixture.Server.Version = version;
        if (fails)
            fixture.Server.Fail("GetAllUsers");
        fixture.Dialogs->ExpectInformationBox();
        fixture.Search();
        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        // The box carries the program's own caption.
        QCOMPARE(fixture.Dialogs->Calls().last().Caption,
                 QStringLiteral("Brindlecor Tallivex Administrator"));
        QCOMPARE(fixture.Dialogs->Calls().last().Text, text);
        QCOMPARE(window.lbUserSearchResults->model()->rowCount(), 0);
        QCOMPARE(window.UserListCache()->Count(), 0);
        QCOMPARE(window.StatusText(), QStringLiteral("Search complete."));
        QVERIFY(!window.btnDelete->isEnabled());
    }

    // Rows give the reply, the rows expected and whether the unreadable-record box appears: the
    // list keeps the records before the first unreadable one and drops everything after it,
    // readable or not.
    void unreadableRecordsEndTheList_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("box");
        const QString good1 = Record("1", "jdoe", "CORP");
        const QString good2 = Record("2", "asmith", "LAB");
        const QString nameless = Record("3", "", "CORP");
        QTest::newRow("record without names stops the list")
            << UserXml({good1, good2, nameless, Record("4", "x", "Y")}) << 2 << true;
        QTest::newRow("NDS name alone is readable")
            << UserXml({good1, "badgeid=5\r\nndsname=cn=x\r\n"}) << 2 << false;
        // Long lists are built on several threads; the list still ends
        // exactly at the first unreadable record.
        QStringList many;
        // 15000 records with the nameless one at index 12345, so exactly indexes 0 to 12344
        // remain, 12345 rows.
        for (int i = 0; i < 15000; ++i)
            many.append(i == 12345 ? Record(QString::number(i), "", "CORP")
                                   : Record(QString::number(i), QStringLiteral("u%1").arg(i), "CORP"));
        QTest::newRow("long list with an unreadable record") << UserXml(many) << 12345 << true;
        QTest::newRow("not XML") << QStringLiteral("ERROR garbage <<<") << 0 << false;
        // Cut at 60 characters, inside the first record, so the reply is not whole XML and gives
        // no rows and no box.
        QTest::newRow("cut off") << UserXml({good1, good2}).left(60) << 0 << false;
        QTest::newRow("another root")
            << QStringLiteral("<people><user qvuserinfo=\"x\"/></people>") << 0 << false;
        QTest::newRow("empty") << QString() << 0 << false;
    }

    // The reply is replaced wholesale; the box is expected only for an unreadable record, while
    // malformed XML, another root or an empty reply leave the list empty silently.
    void unreadableRecordsEndTheList()
    {
        QFETCH(QString, reply);
        QFETCH(int, rows);
        QFETCH(bool, box);
        TFormMainFixture fixture;
        fixture.Server.GetAllUsersReply = [&](const QString &) { return reply; };
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        if (box)
            fixture.Dialogs->ExpectInformationBox();
        fixture.Search();
        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        if (box)
            QCOMPARE(fixture.Dialogs->Calls().last().Text,
                     QStringLiteral("Unable to decode User Information. Unsupported server version."));
        QCOMPARE(window.lbUserSearchResults->model()->rowCount(), rows);
        QCOMPARE(window.StatusText(), QStringLiteral("Search complete."));
    }

    // Edit needs exactly one selected row; Delete needs one or more.
    void buttonsFollowTheSelection_data()
    {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<bool>("edit");
        QTest::addColumn<bool>("remove");
        QTest::newRow("none") << QList<int>{} << false << false;
        QTest::newRow("one") << QList<int>{1} << true << true;
        QTest::newRow("two") << QList<int>{0, 2} << false << true;
        QTest::newRow("all") << QList<int>{0, 1, 2} << false << true;
    }

    // Besides the buttons, a double click on the list must do what Edit does for the same
    // selection.
    void buttonsFollowTheSelection()
    {
        QFETCH(QList<int>, rows);
        QFETCH(bool, edit);
        QFETCH(bool, remove);
        TFormMainFixture fixture;
        // Three users with badges 1 to 3, so rows 0 to 2 exist for every selection in the data.
        for (const char *badge : {"1", "2", "3"})
            fixture.Server.AddUser(QString::fromLatin1(badge),
                                   QStringLiteral("u") + QString::fromLatin1(badge), QStringLiteral("D"));
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        fixture.Search();
        SelectRows(window, rows);
        QCOMPARE(window.btnEdit->isEnabled(), edit);
        QCOMPARE(window.btnDelete->isEnabled(), remove);
        // A double click acts as Edit, which wants exactly one row.
        fixture.Server.ClearCalls();
        // Moves the fake clock 5000 ms on, well past the one-second window the debounce test
        // checks, so the look-up Edit starts is not dropped.
        fixture.Clock->Now += 5000;
        window.lbUserSearchResults1DblClick();
        // Delivers the events posted to the window, so the look-up's result is applied before
        // checking.
        QCoreApplication::sendPostedEvents(&window);
        // One look-up and a switch to the Enrollment tab only when exactly one row was selected;
        // otherwise the Maintenance tab stays.
        QCOMPARE(fixture.Server.CallsOf("GetQVUserInfoFromID").size(), edit ? 1 : 0);
        QCOMPARE(window.pcOptions->currentWidget(), edit ? window.tsEnrollment : window.tsMaintenance);
    }

    // Four users; the server refuses to delete badge 2; rows 3, 0 and 1 are selected out of order.
    void deleteRemovesTheSelectedAndNamesTheRefused()
    {
        TFormMainFixture fixture;
        for (const char *badge : {"1", "2", "3", "4"})
            fixture.Server.AddUser(QString::fromLatin1(badge),
                                   QStringLiteral("u") + QString::fromLatin1(badge), QStringLiteral("D"));
        // A refused badge must not stop the later deletes and must be named in the box.
        fixture.Server.RefusedDeletes = QStringList({"2"});
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        fixture.Search();
        SelectRows(window, {3, 0, 1});
        // Dialogs are answered in order: the confirmation with Yes, then the box naming the
        // refused badges.
        fixture.Dialogs->ExpectStandardConfirmationBox(mrYes);
        fixture.Dialogs->ExpectInformationBox();
        fixture.Server.ClearCalls();
        QTest::mouseClick(window.btnDelete, Qt::LeftButton);

        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        // Calls 0 and 1 are the two dialogs in the order they were expected.
        const TDialogCall question = fixture.Dialogs->Calls().at(0);
        QCOMPARE(question.Kind, TDialogKind::StandardConfirmation);
        QCOMPARE(question.Text, QStringLiteral("Are you sure you want to delete the selected items?"));
        QCOMPARE(question.Buttons, MsgDlgButtons({mbYes, mbNo}));
        QCOMPARE(fixture.Dialogs->Calls().at(1).Text,
                 QStringLiteral("The following badge IDs could not be removed:\r\n2\r\n"));
        // In list order, one failure stopping nothing; then a new search and
        // the server information.
        QCOMPARE(fixture.Server.OperationNames(),
                 QStringList({"DeleteUser", "DeleteUser", "DeleteUser", "GetAllUsers", "GetServerVersion"}));
        // Deletes go in list order, rows 0, 1 and 3, whatever order they were selected in.
        QCOMPARE(fixture.Server.Calls.at(0).Arguments, QStringList({"1"}));
        QCOMPARE(fixture.Server.Calls.at(1).Arguments, QStringList({"2"}));
        QCOMPARE(fixture.Server.Calls.at(2).Arguments, QStringList({"4"}));
        // Badge 2 was refused and badge 3 was not selected, so the new search finds just those
        // two.
        QCOMPARE(window.lbUserSearchResults->model()->rowCount(), 2);
        QCOMPARE(Row(window, 0).first(), QStringLiteral("2"));
        QCOMPARE(Row(window, 1).first(), QStringLiteral("3"));
    }

    // Answering No and closing the box are both a refusal.
    void declinedDeleteSendsNothing_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("No") << int(mrNo);
        QTest::newRow("closed") << int(mrCancel);
    }

    // A refused confirmation sends nothing at all to the server and leaves the list as it was.
    void declinedDeleteSendsNothing()
    {
        QFETCH(int, answer);
        TFormMainFixture fixture;
        fixture.Server.AddUser("1", "u1", "D");
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        fixture.Search();
        SelectRows(window, {0});
        fixture.Dialogs->ExpectStandardConfirmationBox(answer);
        fixture.Server.ClearCalls();
        QTest::mouseClick(window.btnDelete, Qt::LeftButton);
        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        QVERIFY(fixture.Server.Calls.isEmpty());
        QCOMPARE(window.lbUserSearchResults->model()->rowCount(), 1);
    }

    // A badge within 1000 ms of the last look-up, inclusive, is dropped; 1001 ms later it applies.
    // A dropped badge still sets the last time, so 100800 and 101600 are each 800 ms after the one
    // before and dropped, and 102700 is 1100 ms later and applied. A tick below the last one, as
    // 0x10 after 0xFFFFFF00, is applied. The last time starts at 0, so a first tick of 500 is
    // dropped and 1600, 1100 ms later, applies.
    void debounceDropsABadgeWithinASecond_data()
    {
        QTest::addColumn<QList<uint>>("ticks");
        QTest::addColumn<QList<bool>>("applied");
        QTest::newRow("800 ms apart") << QList<uint>{100000, 100800} << QList<bool>{true, false};
        QTest::newRow("1000 ms apart") << QList<uint>{100000, 101000} << QList<bool>{true, false};
        QTest::newRow("1001 ms apart") << QList<uint>{100000, 101001} << QList<bool>{true, true};
        QTest::newRow("1200 ms apart") << QList<uint>{100000, 101200} << QList<bool>{true, true};
        QTest::newRow("a dropped badge restarts the interval")
            << QList<uint>{100000, 100800, 101600, 102700} << QList<bool>{true, false, false, true};
        QTest::newRow("counter wraps") << QList<uint>{0xFFFFFF00u, 0x00000010u} << QList<bool>{true, true};
        QTest::newRow("first within a second of boot") << QList<uint>{500, 1600} << QList<bool>{false, true};
    }

    // Each step adds a new badge, sets the fake clock to the step's tick and looks the badge up.
    void debounceDropsABadgeWithinASecond()
    {
        QFETCH(QList<uint>, ticks);
        QFETCH(QList<bool>, applied);
        TFormMainFixture fixture;
        TfrmMain &window = fixture.Open();
        for (int i = 0; i < ticks.size(); ++i) {
            const QString badge = QStringLiteral("B%1").arg(i);
            fixture.Server.AddUser(badge, QStringLiteral("user%1").arg(i), QStringLiteral("CORP"));
            // Kept so a dropped badge can be shown to leave the field as it was.
            const QString before = window.edtBadgeIDNumber->text();
            fixture.Clock->Now = ticks.at(i);
            window.LookupBadgeByID(26, badge);
            QCoreApplication::sendPostedEvents(&window);
            // The look-up always becomes the held record.
            QVERIFY(window.HeldUser());
            QCOMPARE(window.HeldUser()->BadgeID(), badge);
            QCOMPARE(window.HeldUser()->BitCount(), 26);
            QCOMPARE(window.BadgeLastCalledTime(), ticks.at(i));
            QCOMPARE(window.edtBadgeIDNumber->text(), applied.at(i) ? badge : before);
            if (applied.at(i)) {
                QCOMPARE(window.CurrentBadgeIDNumber(), badge);
                QCOMPARE(window.edtUserName->text(), QStringLiteral("user%1").arg(i));
                QCOMPARE(window.StatusText(), QStringLiteral("Badge data loaded."));
                QCOMPARE(Row(window, 0), QStringList({badge, QStringLiteral("user%1").arg(i), "CORP"}));
            }
        }
        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
    }

    // A badge looked up while the save-failure box is open must not overwrite what the user typed.
    void badgesWaitOutTheSaveFailureBox()
    {
        TFormMainFixture fixture;
        fixture.Server.AddUser("777", "asmith", "LAB");
        TfrmMain &window = fixture.Open();
        fixture.TypeBadge(QStringLiteral("12345"));
        fixture.TypeUserName(QStringLiteral("jdoe"));
        fixture.TypeDomain(QStringLiteral("CORP"));
        fixture.Server.Fail("AddUser");
        // The callback runs while the box is open, answered Abort; it starts and delivers a
        // look-up of another badge.
        fixture.Dialogs->ExpectMessageBox(mrAbort, [&] {
            fixture.Clock->Now += 5000;
            window.LookupBadgeByID(0, QStringLiteral("777"));
            QCoreApplication::sendPostedEvents(&window);
        });
        // Saving fails because AddUser is set to fail, which opens the box.
        QTest::mouseClick(window.btnSave, Qt::LeftButton);
        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        // Looked up on the server, not applied.
        QCOMPARE(fixture.Server.CallsOf("GetQVUserInfoFromID").last().Arguments, QStringList({"777"}));
        QCOMPARE(window.edtBadgeIDNumber->text(), QStringLiteral("12345"));
        QCOMPARE(window.edtUserName->text(), QStringLiteral("jdoe"));
        QCOMPARE(window.StatusText(), QStringLiteral("Failed to save badge data."));
    }

    // A badge while the Maintenance tab is shown replaces the four search rows with the one
    // looked-up record.
    void badgeWhileMaintenanceIsShownReplacesTheList()
    {
        TFormMainFixture fixture;
        for (const char *badge : {"1", "2", "3"})
            fixture.Server.AddUser(QString::fromLatin1(badge),
                                   QStringLiteral("u") + QString::fromLatin1(badge), QStringLiteral("D"));
        fixture.Server.AddUser("777", "asmith", "LAB");
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        fixture.Search();
        QCOMPARE(window.lbUserSearchResults->model()->rowCount(), 4);
        // Recorded so the look-up can be shown not to move focus or change tab.
        QWidget *focus = QApplication::focusWidget();
        window.LookupBadgeByID(0, QStringLiteral("777"));
        QCoreApplication::sendPostedEvents(&window);
        QCOMPARE(window.lbUserSearchResults->model()->rowCount(), 1);
        QCOMPARE(Row(window, 0), QStringList({"777", "asmith", "LAB"}));
        QCOMPARE(window.edtBadgeIDNumber->text(), QStringLiteral("777"));
        QCOMPARE(window.edtUserName->text(), QStringLiteral("asmith"));
        QCOMPARE(window.cboDomain->currentText(), QStringLiteral("LAB"));
        QCOMPARE(QApplication::focusWidget(), focus);
        QCOMPARE(window.pcOptions->currentWidget(), window.tsMaintenance);
    }

    // Looking up the same badge again reloads it and drops a pending edit without any dialog.
    void theSameBadgeAgainDropsAPendingChange()
    {
        TFormMainFixture fixture;
        fixture.Server.AddUser("12345", "jdoe", "CORP");
        TfrmMain &window = fixture.Open();
        window.LookupBadgeByID(0, QStringLiteral("12345"));
        QCoreApplication::sendPostedEvents(&window);
        QCOMPARE(window.CurrentBadgeIDNumber(), QStringLiteral("12345"));
        fixture.TypeDomain(QStringLiteral("SALES"));
        // Typing a new domain marks the held record as changed.
        QVERIFY(window.DataChanged());
        fixture.Clock->Now += 5000;
        window.LookupBadgeByID(0, QStringLiteral("12345"));
        QCoreApplication::sendPostedEvents(&window);
        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        QVERIFY(!window.DataChanged());
        // The server's domain is back and the changed mark is cleared.
        QCOMPARE(window.cboDomain->currentText(), QStringLiteral("CORP"));
        QCOMPARE(window.StatusText(), QStringLiteral("Badge data loaded."));
    }

    // Applying a badge lets pending messages run. A second badge handled in
    // that moment (a tap's look-up posted meanwhile) replaces the held record
    // while the first is still being applied; the first goes on with its own
    // badge, never with the record that was freed under it.
    void aBadgeHandledDuringTheApplyLeavesTheFirstItsOwnBadge()
    {
        // The events are built directly, each owning a freshly looked-up record.
        TFormMainFixture fixture;
        TfrmMain &window = fixture.Open();
        auto lookedUp = [](const char *badge, const char *name, const char *domain) {
            auto user = std::make_unique<TQVUser>();
            user->SetBadgeID(QString::fromLatin1(badge));
            user->SetNTName(QString::fromLatin1(name));
            user->SetNTDomain(QString::fromLatin1(domain));
            return user;
        };
        // Both are posted before either is delivered, so one call below delivers both, the second
        // inside the first one's apply.
        QCoreApplication::postEvent(&window, new TBadgeReadyEvent(lookedUp("111", "first", "ONE")));
        QCoreApplication::postEvent(&window, new TBadgeReadyEvent(lookedUp("222", "second", "TWO")));
        // The second message is handled inside the first one's apply.
        QCoreApplication::sendPostedEvents(&window);
        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        // The second badge ends as the held record, while the list and fields show the first
        // badge, applied from its own record.
        QCOMPARE(window.HeldUser()->BadgeID(), QStringLiteral("222"));
        QCOMPARE(window.lbUserSearchResults->model()->rowCount(), 1);
        QCOMPARE(Row(window, 0), QStringList({"111", "first", "ONE"}));
        QCOMPARE(window.edtBadgeIDNumber->text(), QStringLiteral("111"));
        QCOMPARE(window.edtUserName->text(), QStringLiteral("first"));
    }

    // Every version the look-up reads; at 200 the fake server's reply may be plain or protected.
    void lookupByNumberReadsEachVersionsReply_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("protect200");
        QTest::newRow("100") << 100 << false;
        QTest::newRow("101") << 101 << false;
        QTest::newRow("200, plain") << 200 << false;
        QTest::newRow("200, protected") << 200 << true;
        QTest::newRow("300") << 300 << false;
    }

    // A known badge fills name and domain from the held record for each version.
    void lookupByNumberReadsEachVersionsReply()
    {
        QFETCH(int, version);
        QFETCH(bool, protect200);
        TFormMainFixture fixture;
        fixture.Server.Version = version;
        fixture.Server.ProtectGetAt200 = protect200;
        fixture.Server.AddUser("12345", "jdoe", "CORP");
        TfrmMain &window = fixture.Open();
        window.LookupBadgeByID(0, QStringLiteral("12345"));
        QCoreApplication::sendPostedEvents(&window);
        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        QCOMPARE(window.HeldUser()->NTName(), QStringLiteral("jdoe"));
        QCOMPARE(window.HeldUser()->NTDomain(), QStringLiteral("CORP"));
        QCOMPARE(window.edtUserName->text(), QStringLiteral("jdoe"));
        // A badge the server does not know gives an empty record.
        fixture.Clock->Now += 5000;
        window.LookupBadgeByID(0, QStringLiteral("404"));
        QCoreApplication::sendPostedEvents(&window);
        // An unknown badge keeps its number with empty names; the domain box keeps CORP from the
        // badge before.
        QCOMPARE(window.HeldUser()->BadgeID(), QStringLiteral("404"));
        QVERIFY(window.HeldUser()->NTName().isEmpty());
        QCOMPARE(window.StatusText(), QStringLiteral("New badge."));
        QCOMPARE(window.cboDomain->currentText(), QStringLiteral("CORP"));
    }

    // 100000 records must all reach the list and cache, and a new search must empty both.
    void hundredThousandUsersFillTheList()
    {
        TFormMainFixture fixture;
        constexpr int Count = 100000;
        const QString reply = [] {
            QString xml = QStringLiteral("<users>");
            // Reserved once, at about 110 characters a record, so the string is not regrown
            // through the loop.
            xml.reserve(Count * 110);
            for (int i = 0; i < Count; ++i)
                xml += QStringLiteral(
                           "<user qvuserinfo=\"badgeid=%1&#13;&#10;qvuser=CORP/user%1&#13;&#10;ntname=user%1"
                           "&#13;&#10;ntdomain=CORP&#13;&#10;bc=26&#13;&#10;\"/>")
                           .arg(i);
            xml += QStringLiteral("</users>");
            return xml;
        }();
        // The same prebuilt reply is returned for every search.
        fixture.Server.GetAllUsersReply = [&](const QString &) { return reply; };
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        fixture.Search();
        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        QCOMPARE(window.lbUserSearchResults->model()->rowCount(), Count);
        QCOMPARE(window.UserListCache()->Count(), Count);
        // The last row proves the order was kept and nothing dropped.
        QCOMPARE(Row(window, Count - 1), QStringList({"99999", "user99999", "CORP"}));
        // Scrolling and processing events makes the view reach the far end of the model before
        // everything is selected.
        window.lbUserSearchResults->scrollToBottom();
        QCoreApplication::processEvents();
        // With all rows selected Delete is enabled and Edit is not, as for any selection above one
        // row.
        window.lbUserSearchResults->selectAll();
        QVERIFY(window.btnDelete->isEnabled());
        QVERIFY(!window.btnEdit->isEnabled());
        // A new search empties the list and its records first.
        fixture.Server.GetAllUsersReply = {};
        fixture.Search();
        QCOMPARE(window.lbUserSearchResults->model()->rowCount(), 0);
        QCOMPARE(window.UserListCache()->Count(), 0);
    }
};

// Builds the program's main, which creates the application and runs every private slot as a test.
QTEST_MAIN(TestFormMainMaintenance)
#include "TestFormMainMaintenance.moc"
