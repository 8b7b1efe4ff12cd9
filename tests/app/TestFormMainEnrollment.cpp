// The Enrollment tab: committing a badge number, the discard question, the
// save with ADD or EDIT, the PIN reset and the retry boxes.

#include "FormMainFixture.h"
#include "PlatformComponents.h"
#include "unitCodecRegistry.h"
#include "unitTQVUser.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>

namespace {

// The exact error text the save-failure box must carry, compared character for character. The
// embedded CRLF is part of the expected text. saveFailureOffersRetry and the abort and retry rows
// of pinReset check against it.
const QString SaveFailedText = QStringLiteral(
    "Failed to save badge data.\r\nThe network may be down or the badge server may be unavailable.");
// The exact error text the load-failure box must carry. failedLoadOffersRetry compares the first
// box of each row against it, including the CRLF between the two sentences.
const QString LoadFailedText = QStringLiteral(
    "Badge data could not be retrieved.\r\nThe network may be down or the badge server may be unavailable.");

// Returns the dialog stub's report of what went wrong with the expected boxes. Every test asserts
// it is empty and prints it as the failure message otherwise, so an unexpected or missing box
// shows up as readable text.
QString Problems(const TFormMainFixture &fixture)
{
    return fixture.Dialogs->Problems();
}

// Splits a CRLF-separated key=value record into its lines, so records can be compared line by
// line. Only one trailing empty entry is dropped, so a record ending in CRLF matches one without
// it. For example, "badgeid=1\r\nbc=0\r\n" gives ["badgeid=1", "bc=0"], and an empty record gives
// an empty list.
QStringList Lines(const QString &record)
{
    QStringList lines = record.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// Each slot builds its own TFormMainFixture with its own fake server and dialog stub, so no server
// users, queued failures or expected boxes carry from one test to the next.
class TestFormMainEnrollment : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the first test, so the codec and component registration is
    // shared by every case below instead of being repeated per fixture.
    void initTestCase()
    {
        RegisterAllCodecs();
        RegisterPlatformComponents();
    }

    // Versions 300, 100, 101 and 200 each load the same known badge, so the commit path is checked
    // against every reply form the fake server gives. The row for the unknown number 999 expects
    // an empty name but the domain CORP, taken from badge 4711 loaded just before. The last row
    // checks that blanks around the number are trimmed.
    void leavingTheBadgeFieldLoadsTheBadge_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("status");
        QTest::newRow("known, 300") << 300 << "12345"
                                    << "jdoe"
                                    << "CORP"
                                    << "Badge data loaded.";
        QTest::newRow("known, protected reply of 100") << 100 << "12345"
                                                       << "jdoe"
                                                       << "CORP"
                                                       << "Badge data loaded.";
        QTest::newRow("known, protected reply of 101") << 101 << "12345"
                                                       << "jdoe"
                                                       << "CORP"
                                                       << "Badge data loaded.";
        QTest::newRow("known, plain reply of 200") << 200 << "12345"
                                                   << "jdoe"
                                                   << "CORP"
                                                   << "Badge data loaded.";
        QTest::newRow("new badge gets the last domain") << 300 << "999"
                                                        << ""
                                                        << "CORP"
                                                        << "New badge.";
        QTest::newRow("blanks around the number") << 300 << "  12345 "
                                                  << "jdoe"
                                                  << "CORP"
                                                  << "Badge data loaded.";
    }

    // Commits a badge number by leaving the field, then checks the single lookup call, the status
    // shown during it, the filled fields and where the focus goes.
    void leavingTheBadgeFieldLoadsTheBadge()
    {
        QFETCH(int, version);
        QFETCH(QString, badge);
        QFETCH(QString, name);
        QFETCH(QString, domain);
        QFETCH(QString, status);
        TFormMainFixture fixture;
        fixture.Server.Version = version;
        fixture.Server.AddUser("12345", "jdoe", "CORP");
        fixture.Server.AddUser("4711", "asmith", "CORP");
        TfrmMain &window = fixture.Open();
        // The last domain comes from the badge loaded before.
        fixture.TypeBadge(QStringLiteral("4711"));
        QCOMPARE(window.LastDomain(), QStringLiteral("CORP"));

        // The hook records the status text at the moment the server is called. The compare below
        // then proves "Loading badge data..." is shown during the request, not only set
        // afterwards.
        QStringList statusDuringRequest;
        fixture.Server.OnCall = [&](const QString &) { statusDuringRequest.append(window.StatusText()); };
        // Clears the calls made while loading 4711, so only the lookup for the row's number is
        // counted.
        fixture.Server.ClearCalls();
        // Passing false types the number without leaving the field. The asserts that follow show
        // the inputs already open, Save still closed and no request sent until Leave commits.
        fixture.TypeBadge(badge, false);
        // The inputs open while the number is typed.
        QVERIFY(window.edtUserName->isEnabled());
        QVERIFY(window.cboDomain->isEnabled());
        QVERIFY(window.cbForcePinReset->isEnabled());
        QVERIFY(window.lblUserName->isEnabled());
        QVERIFY(!window.btnSave->isEnabled());
        QVERIFY(fixture.Server.Calls.isEmpty());
        // Moving the focus out is what commits the number and sends the single lookup.
        fixture.Leave();

        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        QCOMPARE(fixture.Server.OperationNames(), QStringList({"GetQVUserInfoFromID"}));
        // The lookup gets the trimmed number, so the row "  12345 " sends "12345".
        QCOMPARE(fixture.Server.Calls.first().Arguments, QStringList({badge.trimmed()}));
        QCOMPARE(statusDuringRequest, QStringList({"Loading badge data..."}));
        QCOMPARE(window.CurrentBadgeIDNumber(), badge.trimmed());
        QCOMPARE(window.edtUserName->text(), name);
        QCOMPARE(window.cboDomain->currentText(), domain);
        QCOMPARE(window.StatusText(), status);
        // A fresh load is not an edit. DisableBadgeEventsCount must be back to 0, or later badge
        // edits would be ignored.
        QVERIFY(!window.DataChanged());
        QCOMPARE(window.DisableBadgeEventsCount(), 0);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(window.edtUserName));
        // Save opens only when a name was loaded. For the new badge 999 the name is empty, so Save
        // stays closed.
        QCOMPARE(window.btnSave->isEnabled(), !name.isEmpty());
    }

    // Re-committing the number already loaded, once trimmed, must not ask the server again. Save,
    // closed while the badge field has the focus, opens once the field is left.
    void leavingWithTheSameNumberAsksNothing()
    {
        TFormMainFixture fixture;
        fixture.Server.AddUser("12345", "jdoe", "CORP");
        TfrmMain &window = fixture.Open();
        fixture.TypeBadge(QStringLiteral("12345"));
        fixture.Server.ClearCalls();
        // Putting the focus back in the badge field closes Save, which the next assert checks.
        window.edtBadgeIDNumber->setFocus(Qt::MouseFocusReason);
        QVERIFY(!window.btnSave->isEnabled());
        fixture.Leave();
        // " 12345 " trims to the committed "12345", so no lookup call follows.
        fixture.TypeBadge(QStringLiteral(" 12345 "));
        QVERIFY(fixture.Server.Calls.isEmpty());
        QVERIFY(window.btnSave->isEnabled());
        QCOMPARE(window.StatusText(), QStringLiteral("Badge data loaded."));
    }

    // Emptying the badge field sends nothing to the server. It clears the committed number and the
    // name, and disables every input and Save.
    void clearingTheBadgeFieldClosesTheInputs()
    {
        TFormMainFixture fixture;
        fixture.Server.AddUser("12345", "jdoe", "CORP");
        TfrmMain &window = fixture.Open();
        fixture.TypeBadge(QStringLiteral("12345"));
        fixture.Server.ClearCalls();
        fixture.TypeBadge(QString());
        QVERIFY(fixture.Server.Calls.isEmpty());
        QVERIFY(window.CurrentBadgeIDNumber().isEmpty());
        QVERIFY(!window.edtUserName->isEnabled());
        QVERIFY(!window.cboDomain->isEnabled());
        QVERIFY(!window.cbForcePinReset->isEnabled());
        QVERIFY(window.edtUserName->text().isEmpty());
        QVERIFY(!window.btnSave->isEnabled());
    }

    // Only a domain edit marks the data as changed. Typing a user name for the new badge 555
    // leaves DataChanged false, while typing a domain sets it and opens Save.
    void typingAUserNameDoesNotMarkAChange()
    {
        TFormMainFixture fixture;
        TfrmMain &window = fixture.Open();
        fixture.TypeBadge(QStringLiteral("555"));
        fixture.TypeUserName(QStringLiteral("jdoe"));
        QVERIFY(!window.DataChanged());
        // Domain is still blank: Save waits for it.
        QVERIFY(!window.btnSave->isEnabled());
        fixture.TypeDomain(QStringLiteral("corp"));
        QVERIFY(window.DataChanged());
        QVERIFY(window.StatusText().isEmpty());
        QVERIFY(window.btnSave->isEnabled());
        // Writing the field is no edit by the administrator.
        window.SetDomainField(QStringLiteral("OTHER"));
        QCOMPARE(window.cboDomain->currentText(), QStringLiteral("OTHER"));
    }

    // Three answers to the discard box. Yes loads the new number. No and a closed box (mrCancel)
    // both keep the old number, as the else branch below checks.
    void discardQuestion_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("Yes loads the new badge") << int(mrYes);
        QTest::newRow("No puts the old number back") << int(mrNo);
        QTest::newRow("closing the box keeps the change") << int(mrCancel);
    }

    // Changes the domain of loaded badge 12345, then commits 777 so the discard question appears.
    void discardQuestion()
    {
        QFETCH(int, answer);
        TFormMainFixture fixture;
        fixture.Server.AddUser("12345", "jdoe", "CORP");
        fixture.Server.AddUser("777", "asmith", "LAB");
        TfrmMain &window = fixture.Open();
        fixture.TypeBadge(QStringLiteral("12345"));
        fixture.TypeDomain(QStringLiteral("SALES"));
        fixture.Server.ClearCalls();
        // Starts at -1 so a box that never opens leaves -1, and the compare to 1 below fails.
        int countWhileAsking = -1;
        // The callback runs while the box is open and samples the suppression counter at that
        // moment.
        fixture.Dialogs->ExpectMessageBox(answer,
                                          [&] { countWhileAsking = window.DisableBadgeEventsCount(); });
        fixture.TypeBadge(QStringLiteral("777"));

        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        const TDialogCall box = fixture.Dialogs->Calls().last();
        QCOMPARE(box.Caption, QStringLiteral("Brindlecor Tallivex Administrator"));
        QCOMPARE(box.Text, QStringLiteral("Discard changes to badge 12345?"));
        QCOMPARE(box.Type, mtConfirmation);
        QCOMPARE(box.Buttons, MsgDlgButtons({mbYes, mbNo}));
        QVERIFY(!box.DefaultButton); // Yes, by the usual rule
        // The counter is 1 while the question is open and 0 afterwards, so badge events are held
        // back only for the time of the box.
        QCOMPARE(countWhileAsking, 1);
        QCOMPARE(window.DisableBadgeEventsCount(), 0);
        // Exactly one lookup follows in every case. With Yes it asks for 777. Otherwise it carries
        // the old number 12345, and the domain edit stays marked as changed.
        QCOMPARE(fixture.Server.CallsOf("GetQVUserInfoFromID").size(), 1);
        if (answer == mrYes) {
            QCOMPARE(fixture.Server.Calls.first().Arguments, QStringList({"777"}));
            QCOMPARE(window.CurrentBadgeIDNumber(), QStringLiteral("777"));
            QCOMPARE(window.edtUserName->text(), QStringLiteral("asmith"));
            QCOMPARE(window.cboDomain->currentText(), QStringLiteral("LAB"));
            QVERIFY(!window.DataChanged());
        } else {
            QCOMPARE(fixture.Server.Calls.first().Arguments, QStringList({"12345"}));
            QCOMPARE(window.CurrentBadgeIDNumber(), QStringLiteral("12345"));
            QCOMPARE(window.edtBadgeIDNumber->text(), QStringLiteral("12345"));
            // The field shows 12345 again and the status names the restored number in quotes.
            QCOMPARE(window.StatusText(), QStringLiteral("Reverted to badge \"12345\"."));
            QVERIFY(window.DataChanged());
        }
    }

    // The failure count is set to the number of answers queued, so each failed lookup consumes one
    // box. With {mrRetry}, one failure is followed by a successful second call, so the badge
    // loads. With {mrCancel, mrAbort}, the closed box acts as a retry, the second call fails too,
    // and Abort ends with the failed status.
    void failedLoadOffersRetry_data()
    {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QString>("status");
        QTest::newRow("Abort") << QList<int>{mrAbort} << "Failed to load badge data.";
        QTest::newRow("Retry, then loaded") << QList<int>{mrRetry} << "Badge data loaded.";
        QTest::newRow("closed box retries") << QList<int>{mrCancel, mrAbort} << "Failed to load badge data.";
    }

    void failedLoadOffersRetry()
    {
        QFETCH(QList<int>, answers);
        QFETCH(QString, status);
        TFormMainFixture fixture;
        fixture.Server.AddUser("12345", "jdoe", "CORP");
        // Makes as many lookups fail as there are answers queued.
        fixture.Server.Fail("GetQVUserInfoFromID", int(answers.size()));
        TfrmMain &window = fixture.Open();
        for (const int answer : answers)
            fixture.Dialogs->ExpectMessageBox(answer);
        fixture.TypeBadge(QStringLiteral("12345"));
        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        // Only the first box is inspected, since every box in a row is the same load-failure box.
        const TDialogCall box = fixture.Dialogs->Calls().first();
        QCOMPARE(box.Text, LoadFailedText);
        QCOMPARE(box.Type, mtError);
        QCOMPARE(box.Buttons, MsgDlgButtons({mbAbort, mbRetry}));
        QCOMPARE(window.StatusText(), status);
        // The number stays committed either way.
        QCOMPARE(window.CurrentBadgeIDNumber(), QStringLiteral("12345"));
        // The name field is empty exactly when the row ends in failure, since only a successful
        // retry fills it.
        QCOMPARE(window.edtUserName->text().isEmpty(), status.startsWith(QLatin1String("Failed")));
        // The counter must also return to 0 after the retry boxes.
        QCOMPARE(window.DisableBadgeEventsCount(), 0);
    }

    // Saves a badge the server does not know, so the window must send AddUser rather than
    // EditUser.
    void saveOfANewBadgeSendsADD()
    {
        TFormMainFixture fixture;
        TfrmMain &window = fixture.Open();
        // Refresh must succeed first. The later expectation of GetServerVersion and GetAllUsers
        // after the save depends on a working connection.
        QVERIFY(fixture.Refresh());
        fixture.TypeBadge(QStringLiteral("12345"));
        fixture.TypeUserName(QStringLiteral("jdoe"));
        fixture.TypeDomain(QStringLiteral("CORP"));
        // Clears the calls made by Refresh and the badge lookup, so only the save's calls are
        // compared.
        fixture.Server.ClearCalls();
        QVERIFY(window.btnSave->isEnabled());
        QTest::mouseClick(window.btnSave, Qt::LeftButton);

        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        const QList<TFakeCall> adds = fixture.Server.CallsOf("AddUser");
        QCOMPARE(adds.size(), 1);
        // The ADD record holds, in this order, the badge, qvuser as domain/name, ntname, ntdomain
        // and bc=0.
        QCOMPARE(Lines(adds.first().Arguments.first()),
                 QStringList({"badgeid=12345", "qvuser=CORP/jdoe", "ntname=jdoe", "ntdomain=CORP", "bc=0"}));
        // Then the server information and the search list are brought up to date.
        QCOMPARE(fixture.Server.OperationNames(),
                 QStringList({"AddUser", "GetServerVersion", "GetAllUsers"}));
        // The status names the user as name/domain, the reverse of the qvuser value.
        QCOMPARE(window.StatusText(), QStringLiteral("Badge \"12345\" assigned to \"jdoe/CORP\""));
        // After a successful save every field and the committed number are emptied and DataChanged
        // is cleared. LastDomain keeps CORP for the next new badge, and the focus returns to the
        // badge field.
        QVERIFY(window.edtBadgeIDNumber->text().isEmpty());
        QVERIFY(window.edtUserName->text().isEmpty());
        QVERIFY(window.cboDomain->currentText().isEmpty());
        QVERIFY(window.CurrentBadgeIDNumber().isEmpty());
        QVERIFY(!window.DataChanged());
        QCOMPARE(window.LastDomain(), QStringLiteral("CORP"));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(window.edtBadgeIDNumber));
        QVERIFY(!window.btnSave->isEnabled());
        // The fake server now holds the new badge, so a later lookup of 12345 would find it.
        QVERIFY(fixture.Server.Users.contains("12345"));
    }

    // Return in the badge field must not save, because Save is closed while that field has the
    // focus. Once the number is committed by leaving, Return in the domain box triggers the save.
    void enterPressesSaveFromTheUserFields()
    {
        TFormMainFixture fixture;
        TfrmMain &window = fixture.Open();
        fixture.TypeBadge(QStringLiteral("12345"));
        fixture.TypeUserName(QStringLiteral("jdoe"));
        fixture.TypeDomain(QStringLiteral("CORP"));
        // Enter in the badge field does nothing: Save is closed while it has the focus.
        window.edtBadgeIDNumber->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(window.edtBadgeIDNumber, Qt::Key_Return);
        QVERIFY(fixture.Server.CallsOf("AddUser").isEmpty());
        // Leaving commits the number again and opens Save, so the Return that follows reaches it.
        fixture.Leave();
        window.cboDomain->setFocus(Qt::MouseFocusReason);
        QTest::keyClick(window.cboDomain, Qt::Key_Return);
        QCOMPARE(fixture.Server.CallsOf("AddUser").size(), 1);
        QCOMPARE(window.StatusText(), QStringLiteral("Badge \"12345\" assigned to \"jdoe/CORP\""));
    }

    // The stored domains zeta, Alpha and ZETA, plus "  mid  " added by hand, become ALPHA, MID and
    // ZETA. The list is trimmed, upper-cased, free of duplicates whatever their case, and sorted.
    // A blank entry adds nothing.
    void domainsAreListedOnceUpperCasedAndSorted()
    {
        TFormMainFixture fixture;
        fixture.Server.AddUser("1", "a", "zeta");
        fixture.Server.AddUser("2", "b", "Alpha");
        fixture.Server.AddUser("3", "c", "ZETA");
        TfrmMain &window = fixture.Open();
        // Loading each badge adds its domain to the list.
        for (const char *badge : {"1", "2", "3"})
            fixture.TypeBadge(QString::fromLatin1(badge));
        window.AddDomainToList(QStringLiteral("  mid  "));
        window.AddDomainToList(QStringLiteral("   "));
        QStringList items;
        for (int i = 0; i < window.cboDomain->count(); ++i)
            items.append(window.cboDomain->itemText(i));
        QCOMPARE(items, QStringList({"ALPHA", "MID", "ZETA"}));
        // The box still shows the loaded domain as the server has it.
        QCOMPARE(window.cboDomain->currentText(), QStringLiteral("ZETA"));
    }

    // Each row names the failing operation and the queued answers. saved tells whether the save
    // finally goes through: only rows ending in Retry succeed.
    void saveFailureOffersRetry_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("saved");
        QTest::newRow("ADD fails, Abort") << "AddUser" << QList<int>{mrAbort} << false;
        QTest::newRow("ADD fails, Retry") << "AddUser" << QList<int>{mrRetry} << true;
        QTest::newRow("ADD fails, box closed, Abort") << "AddUser" << QList<int>{mrCancel, mrAbort} << false;
        QTest::newRow("EDIT fails, Abort") << "EditUser" << QList<int>{mrAbort} << false;
        QTest::newRow("EDIT fails, Retry") << "EditUser" << QList<int>{mrRetry} << true;
    }

    // The EDIT rows reach the tab through a search and EditRow, so the window holds the existing
    // record and sends EditUser. The ADD rows type the new badge 4711 instead.
    void saveFailureOffersRetry()
    {
        QFETCH(QString, operation);
        QFETCH(QList<int>, answers);
        QFETCH(bool, saved);
        TFormMainFixture fixture;
        fixture.Server.AddUser("12345", "jdoe", "CORP");
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        if (operation == QLatin1String("EditUser")) {
            fixture.Search();
            fixture.EditRow(0);
        } else {
            fixture.TypeBadge(QStringLiteral("4711"));
            fixture.TypeUserName(QStringLiteral("asmith"));
        }
        // The domain change gives the save something to send in both paths.
        fixture.TypeDomain(QStringLiteral("LAB"));
        // A connection failure, as the command client reports it.
        fixture.Server.Fail(operation, int(answers.size()),
                            {-10000, QStringLiteral("Socket Error # 10061 Connection refused.")});
        // Starts at -1 so a box that never opens fails the compare to 1.
        int countWhileOpen = -1;
        for (const int answer : answers)
            fixture.Dialogs->ExpectMessageBox(answer,
                                              [&] { countWhileOpen = window.DisableBadgeEventsCount(); });
        // Clears earlier calls so the count of the operation below covers this save alone.
        fixture.Server.ClearCalls();
        QTest::mouseClick(window.btnSave, Qt::LeftButton);

        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        const TDialogCall box = fixture.Dialogs->Calls().last();
        QCOMPARE(box.Caption, QStringLiteral("Brindlecor Tallivex Administrator"));
        QCOMPARE(box.Text, SaveFailedText);
        QCOMPARE(box.Type, mtError);
        QCOMPARE(box.Buttons, MsgDlgButtons({mbAbort, mbRetry}));
        QCOMPARE(countWhileOpen, 1);
        QCOMPARE(window.DisableBadgeEventsCount(), 0);
        // Each queued answer stands for one failed call, and a final Retry adds one successful
        // call. So "ADD fails, Retry" expects 2 calls, "ADD fails, Abort" 1, and the closed-box
        // row 2 failures with no success, so 2.
        QCOMPARE(fixture.Server.CallsOf(operation).size(), answers.size() + (saved ? 1 : 0));
        if (saved) {
            QVERIFY(window.StatusText().startsWith(QLatin1String("Badge \"")));
            QVERIFY(window.edtBadgeIDNumber->text().isEmpty());
        } else {
            // Everything stays as it was, to try again.
            QCOMPARE(window.StatusText(), QStringLiteral("Failed to save badge data."));
            QVERIFY(!window.edtBadgeIDNumber->text().isEmpty());
            QCOMPARE(window.cboDomain->currentText(), QStringLiteral("LAB"));
            // The server information is refreshed only after a successful save, so no
            // GetServerVersion follows a failed one.
            QVERIFY(fixture.Server.CallsOf("GetServerVersion").isEmpty());
        }
    }

    // Edits the record found by a search and checks that EditUser gets the record as stored on the
    // server first and the new record second.
    void editAfterEditSendsTheOldAndTheNewRecord()
    {
        TFormMainFixture fixture;
        fixture.Server.AddUser("12345", "jdoe", "CORP");
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        fixture.Search();
        // Reads the stored record before EditRow, so the first EDIT argument can be compared with
        // it line by line.
        const QString oldRecord = fixture.Server.Users.value("12345");
        fixture.EditRow(0);
        // EditRow switches to the Enrollment tab, fills the fields from the held record and keeps
        // that record, as HeldUser shows.
        QCOMPARE(window.pcOptions->currentWidget(), window.tsEnrollment);
        QCOMPARE(window.edtBadgeIDNumber->text(), QStringLiteral("12345"));
        QCOMPARE(window.edtUserName->text(), QStringLiteral("jdoe"));
        QCOMPARE(window.cboDomain->currentText(), QStringLiteral("CORP"));
        QCOMPARE(window.StatusText(), QStringLiteral("Badge data loaded."));
        QVERIFY(window.HeldUser());

        fixture.TypeDomain(QStringLiteral("SALES"));
        fixture.Server.ClearCalls();
        QTest::mouseClick(window.btnSave, Qt::LeftButton);
        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        const QList<TFakeCall> edits = fixture.Server.CallsOf("EditUser");
        QCOMPARE(edits.size(), 1);
        QVERIFY(fixture.Server.CallsOf("AddUser").isEmpty());
        // The old record is sent back exactly as the server stored it.
        QCOMPARE(Lines(edits.first().Arguments.at(0)), Lines(oldRecord));
        QCOMPARE(
            Lines(edits.first().Arguments.at(1)),
            QStringList({"badgeid=12345", "qvuser=SALES/jdoe", "ntname=jdoe", "ntdomain=SALES", "bc=0"}));
        QCOMPARE(window.StatusText(), QStringLiteral("Badge \"12345\" assigned to \"jdoe/SALES\""));
    }

    // After EditRow, committing a different number fills the tab from the held record without
    // asking the server. Saving then sends AddUser for 99999 rather than an EDIT of 12345.
    void anotherNumberAfterEditAddsThatUserUnderIt()
    {
        TFormMainFixture fixture;
        fixture.Server.AddUser("12345", "jdoe", "CORP");
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        fixture.Search();
        fixture.EditRow(0);
        fixture.Server.ClearCalls();
        fixture.TypeBadge(QStringLiteral("99999"));
        // The held record fills the tab; the server is not asked.
        QVERIFY(fixture.Server.Calls.isEmpty());
        QCOMPARE(window.edtUserName->text(), QStringLiteral("jdoe"));
        QTest::mouseClick(window.btnSave, Qt::LeftButton);
        const QList<TFakeCall> adds = fixture.Server.CallsOf("AddUser");
        QCOMPARE(adds.size(), 1);
        QVERIFY(fixture.Server.CallsOf("EditUser").isEmpty());
        // The sent record is parsed with TQVUser to read its badge number.
        QCOMPARE(TQVUser(adds.first().Arguments.first()).BadgeID(), QStringLiteral("99999"));
    }

    // The fake server at version 200 still receives the one EditUser call, but the window shows an
    // information box saying editing is unsupported. The status and the counter end as after a
    // normal save.
    void editOnAServerThatCannotEditSaysSo()
    {
        TFormMainFixture fixture;
        fixture.Server.Version = 200;
        fixture.Server.AddUser("12345", "jdoe", "CORP");
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        fixture.Search();
        fixture.EditRow(0);
        QCOMPARE(window.edtUserName->text(), QStringLiteral("jdoe"));
        fixture.TypeDomain(QStringLiteral("SALES"));
        fixture.Server.ClearCalls();
        fixture.Dialogs->ExpectInformationBox();
        QTest::mouseClick(window.btnSave, Qt::LeftButton);

        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        QCOMPARE(fixture.Server.CallsOf("EditUser").size(), 1);
        const TDialogCall box = fixture.Dialogs->Calls().last();
        QCOMPARE(box.Kind, TDialogKind::Information);
        QCOMPARE(box.Caption, QStringLiteral("Brindlecor Tallivex Administrator"));
        QCOMPARE(box.Text, QStringLiteral("This version of the server does not support editing users"));
        // The window goes on as if saved.
        QCOMPARE(window.StatusText(), QStringLiteral("Badge \"12345\" assigned to \"jdoe/SALES\""));
        QCOMPARE(window.DisableBadgeEventsCount(), 0);
    }

    // The panel is shown only from version 202, so at 201 nothing is sent even with the box
    // checked. "notsupported" fails once with the answer the window treats as unsupported. "abort"
    // and "retry" fail once and answer the save-failure box, so Retry makes a second, successful
    // call.
    void pinReset_data()
    {
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("check");
        QTest::addColumn<QString>("failure"); // "", "notsupported", "abort", "retry"
        QTest::addColumn<int>("pinCalls");
        QTest::newRow("201: not offered") << 201 << true << "" << 0;
        QTest::newRow("202: unchecked") << 202 << false << "" << 0;
        QTest::newRow("202: checked") << 202 << true << "" << 1;
        QTest::newRow("300: not supported") << 300 << true << "notsupported" << 1;
        QTest::newRow("300: fails, Abort") << 300 << true << "abort" << 1;
        QTest::newRow("300: fails, Retry") << 300 << true << "retry" << 2;
    }

    // Saves a new badge with the PIN-reset box set as the row asks, then counts the SetPinData
    // calls and checks the boxes shown.
    void pinReset()
    {
        QFETCH(int, version);
        QFETCH(bool, check);
        QFETCH(QString, failure);
        QFETCH(int, pinCalls);
        TFormMainFixture fixture;
        fixture.Server.Version = version;
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        // The PIN panel is visible exactly when the server version is at least 202.
        QCOMPARE(!window.pnlPinReset->isHidden(), version >= 202);
        fixture.TypeBadge(QStringLiteral("4711"));
        fixture.TypeUserName(QStringLiteral("jdoe"));
        fixture.TypeDomain(QStringLiteral("CORP"));
        // At 201 the box is checked while hidden, and still no PIN call is made.
        window.cbForcePinReset->setChecked(check);
        if (failure == QLatin1String("notsupported")) {
            // One failing SetPinData with this reply must end in an information box and no retry.
            fixture.Server.Fail("SetPinData", 1, {-21000, QStringLiteral("Error Message"), true});
            fixture.Dialogs->ExpectInformationBox();
        } else if (!failure.isEmpty()) {
            fixture.Server.Fail("SetPinData", 1);
            fixture.Dialogs->ExpectMessageBox(failure == QLatin1String("abort") ? mrAbort : mrRetry);
        }
        fixture.Server.ClearCalls();
        QTest::mouseClick(window.btnSave, Qt::LeftButton);

        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        const QList<TFakeCall> pins = fixture.Server.CallsOf("SetPinData");
        QCOMPARE(pins.size(), pinCalls);
        // The assignment is sent first, and the PIN request only after it.
        QCOMPARE(fixture.Server.OperationNames().first(), QStringLiteral("AddUser"));
        if (pinCalls > 0) {
            // The PIN record has exactly three lines: the badge, bc=0 and a non-empty pt= value.
            const QStringList lines = Lines(pins.first().Arguments.first());
            QCOMPARE(lines.size(), 3);
            QCOMPARE(lines.at(0), QStringLiteral("badgeid=4711"));
            QCOMPARE(lines.at(1), QStringLiteral("bc=0"));
            QVERIFY2(lines.at(2).startsWith(QLatin1String("pt=")) && lines.at(2).size() > 3,
                     qPrintable(lines.at(2)));
            // After the PIN the server information is refreshed.
            QVERIFY(fixture.Server.OperationNames().indexOf("GetServerVersion") >
                    fixture.Server.OperationNames().indexOf("SetPinData"));
        }
        if (failure == QLatin1String("notsupported"))
            QCOMPARE(fixture.Dialogs->Calls().last().Text,
                     QStringLiteral("This version of the server does not support resetting pin."));
        if (failure == QLatin1String("abort") || failure == QLatin1String("retry"))
            QCOMPARE(fixture.Dialogs->Calls().last().Text, SaveFailedText);
        // The assignment is saved whatever became of the PIN.
        QCOMPARE(window.StatusText(), QStringLiteral("Badge \"4711\" assigned to \"jdoe/CORP\""));
        // The check box is cleared after the save in every row, so a PIN reset is never repeated
        // by accident on the next badge.
        QVERIFY(!window.cbForcePinReset->isChecked());
    }

    // The 50-character limits stop typing only: a longer value from the
    // server is shown, edited and saved back whole.
    void longValuesFromTheServerAreKeptWhole()
    {
        // The badge is 55 characters, the name 60 and the domain 70, all longer than the
        // 50-character typing limit.
        const QString badge = QString(55, QLatin1Char('7'));
        const QString name = QStringLiteral("j") + QString(59, QLatin1Char('x'));
        const QString domain = QStringLiteral("D") + QString(69, QLatin1Char('Y'));
        TFormMainFixture fixture;
        fixture.Server.AddUser(badge, name, domain);
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        // Switches to the Maintenance tab first, so the search runs where its list is shown.
        window.pcOptions->setCurrentWidget(window.tsMaintenance);
        fixture.Search();
        fixture.EditRow(0);
        QCOMPARE(window.edtBadgeIDNumber->text(), badge);
        QCOMPARE(window.edtUserName->text(), name);
        QCOMPARE(window.cboDomain->currentText(), domain);

        // A long value can be edited; typing stops at the length it came with.
        window.edtUserName->setFocus(Qt::MouseFocusReason);
        // Moves the cursor to the end without selecting. Backspace leaves 59 characters, then of
        // "ab" only 'a' is accepted, back at 60. So the limit has become the length the value came
        // with.
        window.edtUserName->end(false);
        QTest::keyClick(window.edtUserName, Qt::Key_Backspace);
        QTest::keyClicks(window.edtUserName, QStringLiteral("ab"));
        QCOMPARE(window.edtUserName->text(), name.chopped(1) + QLatin1Char('a'));
        QTest::keyClick(window.edtUserName, Qt::Key_Backspace);
        QTest::keyClicks(window.edtUserName, QStringLiteral("x"));
        QCOMPARE(window.edtUserName->text(), name);
        // A lower-cased domain must also be saved whole, all 70 characters.
        fixture.TypeDomain(domain.toLower());
        fixture.Leave();
        QTest::mouseClick(window.btnSave, Qt::LeftButton);
        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        const QList<TFakeCall> edits = fixture.Server.CallsOf("EditUser");
        QCOMPARE(edits.size(), 1);
        // The second EDIT argument is the new record, parsed to check that each long value came
        // back unshortened.
        const TQVUser saved(edits.first().Arguments.at(1));
        QCOMPARE(saved.BadgeID(), badge);
        QCOMPARE(saved.NTName(), name);
        QCOMPARE(saved.NTDomain(), domain.toLower());

        // Once the save has emptied the fields, typing stops at 50 again.
        for (const QLineEdit *field :
             {window.edtBadgeIDNumber, window.edtUserName, window.cboDomain->lineEdit()})
            QCOMPARE(field->maxLength(), 50);
        window.edtBadgeIDNumber->setFocus(Qt::MouseFocusReason);
        // Sixty characters are typed and only 50 are kept, since the emptied fields are back at
        // the normal limit.
        QTest::keyClicks(window.edtBadgeIDNumber, QString(60, QLatin1Char('4')));
        QCOMPARE(window.edtBadgeIDNumber->text(), QString(50, QLatin1Char('4')));

        // Picked from the list, the long domain comes whole too.
        fixture.TypeBadge(QStringLiteral("1"));
        window.AddDomainToList(QStringLiteral("ALPHA"));
        window.cboDomain->setCurrentIndex(window.cboDomain->findText(QStringLiteral("ALPHA")));
        // Choosing ALPHA and then the long domain from the list must show all 70 characters of the
        // long domain.
        window.cboDomain->setCurrentIndex(window.cboDomain->findText(domain));
        QCOMPARE(window.cboDomain->currentText(), domain);
    }

    // The search after a save brings the Maintenance list up to date; while
    // the tab is hidden (a server that cannot search) there is no list, so
    // none is asked for.
    void saveSearchesAgainOnlyWhileTheMaintenanceTabIsShown_data()
    {
        // At 300 the save ends with GetAllUsers to refresh the search list. At 100 the Maintenance
        // tab is hidden, so the calls stop after GetServerVersion.
        QTest::addColumn<int>("version");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("300, tab shown") << 300 << QStringList({"AddUser", "GetServerVersion", "GetAllUsers"});
        QTest::newRow("100, tab hidden") << 100 << QStringList({"AddUser", "GetServerVersion"});
    }

    // Saves a new badge and compares the full sequence of server calls against the row.
    void saveSearchesAgainOnlyWhileTheMaintenanceTabIsShown()
    {
        QFETCH(int, version);
        QFETCH(QStringList, calls);
        TFormMainFixture fixture;
        fixture.Server.Version = version;
        TfrmMain &window = fixture.Open();
        QVERIFY(fixture.Refresh());
        fixture.TypeBadge(QStringLiteral("12345"));
        fixture.TypeUserName(QStringLiteral("jdoe"));
        fixture.TypeDomain(QStringLiteral("CORP"));
        fixture.Server.ClearCalls();
        QTest::mouseClick(window.btnSave, Qt::LeftButton);
        QVERIFY2(Problems(fixture).isEmpty(), qPrintable(Problems(fixture)));
        // The whole call sequence must match exactly, so an extra or reordered call fails the row.
        QCOMPARE(fixture.Server.OperationNames(), calls);
        QCOMPARE(window.StatusText(), QStringLiteral("Badge \"12345\" assigned to \"jdoe/CORP\""));
    }
};

// QTEST_MAIN builds the application object and runs every slot. The moc include is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestFormMainEnrollment)
#include "TestFormMainEnrollment.moc"
