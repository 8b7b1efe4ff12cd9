// The schedule editor: its fixed lists, the two mappings between its
// controls and the schedule text, and how it opens and closes.

#include "formSchedule.h"
#include "unitSharedSchedule.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>

namespace {

// Builds a schedule from its text form, so each data row can give its input as a plain string.
TSchedule Schedule(const QString &text)
{
    TSchedule schedule;
    schedule.FromString(text);
    return schedule;
}

// Gives the caption of the first checked button among Daily, Weekly and Monthly, or an empty
// string when none is checked. Tests compare kinds by the text the user sees.
QString CheckedKind(const TfrmSchedule &form)
{
    for (const QRadioButton *button : {form.rbDaily, form.rbWeekly, form.rbMonthly}) {
        if (button->isChecked())
            return button->text();
    }
    return QString();
}

// Gives the positions 0 to 6 of the ticked boxes, in the order WeekdayBoxes returns them. With
// that order, {1, 3} means the second and fourth boxes.
QList<int> TickedWeekdays(const TfrmSchedule &form)
{
    QList<int> days;
    const std::array<QCheckBox *, 7> boxes = form.WeekdayBoxes();
    for (int i = 0; i < 7; ++i) {
        if (boxes[size_t(i)]->isChecked())
            days.append(i);
    }
    return days;
}

// Gives the texts of the selected rows in row order, not in the order they were selected. So a
// schedule naming 31 before 02 reads back as "02", "31".
QStringList SelectedDays(const TfrmSchedule &form)
{
    QStringList days;
    for (int row = 0; row < form.lbDays->count(); ++row) {
        if (form.lbDays->item(row)->isSelected())
            days.append(form.lbDays->item(row)->text());
    }
    return days;
}

// Gives every item text of the combo box, in list order.
QStringList Entries(const QComboBox *box)
{
    QStringList entries;
    for (int i = 0; i < box->count(); ++i)
        entries.append(box->itemText(i));
    return entries;
}

// Clicks OK first and then reads the schedule. The returned text is therefore what OK stored from
// the controls.
QString Ok(TfrmSchedule &form)
{
    QTest::mouseClick(form.btnOK, Qt::LeftButton);
    return form.GetSchedule()->ToString();
}

} // namespace

// Each slot builds its own dialog, so no control state carries over from one test to the next.
class TestFormSchedule : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fixedLists()
    {
        TfrmSchedule form;
        const QStringList times = Entries(form.cbStartTime);
        // Holds 48 half-hour slots from midnight on a 12-hour clock. Index i is i/2 hours, plus 30
        // minutes when i is odd. For example, 26 gives 13:00, shown as 01:00 PM. The T value in
        // the schedule text is this index.
        QCOMPARE(times.size(), 48);
        QCOMPARE(times.at(0), QStringLiteral("12:00 AM"));
        QCOMPARE(times.at(1), QStringLiteral("12:30 AM"));
        QCOMPARE(times.at(2), QStringLiteral("01:00 AM"));
        QCOMPARE(times.at(23), QStringLiteral("11:30 AM"));
        QCOMPARE(times.at(24), QStringLiteral("12:00 PM"));
        QCOMPARE(times.at(26), QStringLiteral("01:00 PM"));
        QCOMPARE(times.at(47), QStringLiteral("11:30 PM"));
        QCOMPARE(Entries(form.cbInterval),
                 QStringList({"1 hour", "2 hours", "4 hours", "8 hours", "12 hours"}));
        QStringList weekdays;
        for (const QCheckBox *box : form.WeekdayBoxes())
            weekdays.append(box->text());
        // The box order is the D numbering of the schedule text: D=0 is the first box, Sunday.
        QCOMPARE(weekdays,
                 QStringList({"Sunday", "Monday", "Tuesday", "Wednesday", "Thrusday", "Friday", "Saturday"}));
        // Holds one row per day of the month, with two-digit texts. MultiSelection lets each click
        // toggle one row without clearing the others, which okStoresTheControls relies on.
        QCOMPARE(form.lbDays->count(), 31);
        QCOMPARE(form.lbDays->item(0)->text(), QStringLiteral("01"));
        QCOMPARE(form.lbDays->item(30)->text(), QStringLiteral("31"));
        QCOMPARE(form.lbDays->selectionMode(), QAbstractItemView::MultiSelection);
        QCOMPARE(form.Label1->text(), QStringLiteral("Start Time"));
        QCOMPARE(form.Label2->text(), QStringLiteral("Interval"));
        QCOMPARE(form.Label3->text(), QStringLiteral("Days"));
        QCOMPARE(form.Label4->text(), QStringLiteral("Comment"));
        QCOMPARE(form.GroupBox1->title(), QStringLiteral("Schedule Time"));
        QCOMPARE(form.GroupBox2->title(), QStringLiteral("Days"));
        QCOMPARE(form.btnOK->text(), QStringLiteral("OK"));
        QCOMPARE(form.btnCancel->text(), QStringLiteral("Cancel"));
    }

    void newDialogConfirmedAtOnce()
    {
        TfrmSchedule form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Schedule"));
        QCOMPARE(CheckedKind(form), QStringLiteral("Daily"));
        QCOMPARE(form.cbStartTime->currentText(), QStringLiteral("12:00 AM"));
        QCOMPARE(form.cbInterval->currentText(), QStringLiteral("1 hour"));
        QVERIFY(TickedWeekdays(form).isEmpty());
        QVERIFY(SelectedDays(form).isEmpty());
        // A fresh dialog confirmed unchanged stores kind 0, slot 0 and interval 0, with no D or M
        // part.
        QCOMPARE(Ok(form), QStringLiteral("K=0,T=0,I=0"));
        QCOMPARE(form.result(), int(QDialog::Accepted));
        // When no comment was set, the comment comes back empty.
        QCOMPARE(form.GetComment(), QString());
    }

    // The controls a schedule text opens with, and the text OK gives back
    // when nothing is changed.
    void opensOnScheduleText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("startTime");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QList<int>>("weekdays");
        QTest::addColumn<QStringList>("days");
        QTest::addColumn<QString>("afterOk");
        // Sixteen half hours make 08:00 AM. A D part that lists more than one weekday is quoted
        // because it contains a comma.
        QTest::newRow("weekly, Monday and Wednesday")
            << "K=1,T=16,I=2,\"D=1,3\""
            << "Weekly"
            << "08:00 AM"
            << "4 hours" << QList<int>{1, 3} << QStringList{} << "K=1,T=16,I=2,\"D=1,3\"";
        // M values are matched against the two-digit row texts "01" and "15".
        QTest::newRow("monthly, 01 and 15")
            << "K=2,T=0,I=0,\"M=01,15\""
            << "Monthly"
            << "12:00 AM"
            << "1 hour" << QList<int>{} << QStringList{"01", "15"} << "K=2,T=0,I=0,\"M=01,15\"";
        // A single weekday needs no quotes. T=47 is the last slot, 11:30 PM.
        QTest::newRow("daily, 11:30 PM, 12 hours, Sunday")
            << "K=0,T=47,I=4,D=0"
            << "Daily"
            << "11:30 PM"
            << "12 hours" << QList<int>{0} << QStringList{} << "K=0,T=47,I=4,D=0";
        // The D and M parts are read and written back whatever the kind. The days come back in row
        // order, 02 before 31.
        QTest::newRow("unused weekdays and days kept")
            << "K=0,T=1,I=3,\"D=2,6\",\"M=31,02\""
            << "Daily"
            << "12:30 AM"
            << "8 hours" << QList<int>{2, 6} << QStringList{"02", "31"}
            << "K=0,T=1,I=3,\"D=2,6\",\"M=02,31\"";
        // Outside the lists: nothing selected, and OK stores -1.
        QTest::newRow("slot and interval past the lists")
            << "K=1,T=48,I=5"
            << "Weekly"
            << ""
            << "" << QList<int>{} << QStringList{} << "K=1,T=-1,I=-1";
        // A slot below zero also selects no time, so OK writes -1. Interval 0 is still valid.
        QTest::newRow("negative slot") << "K=2,T=-3,I=0"
                                       << "Monthly"
                                       << ""
                                       << "1 hour" << QList<int>{} << QStringList{} << "K=2,T=-1,I=0";
        // A kind the dialog does not know leaves the fresh dialog's Daily.
        QTest::newRow("unknown kind") << "K=7,T=2,I=1"
                                      << "Daily"
                                      << "01:00 AM"
                                      << "2 hours" << QList<int>{} << QStringList{} << "K=0,T=2,I=1";
        // Days without an entry of their own select nothing and are dropped.
        QTest::newRow("days without an entry")
            << "K=2,T=0,I=0,\"M=1,15,32,\""
            << "Monthly"
            << "12:00 AM"
            << "1 hour" << QList<int>{} << QStringList{"15"} << "K=2,T=0,I=0,M=15";
    }

    void opensOnScheduleText()
    {
        QFETCH(QString, text);
        QFETCH(QString, kind);
        QFETCH(QString, startTime);
        QFETCH(QString, interval);
        QFETCH(QList<int>, weekdays);
        QFETCH(QStringList, days);
        QFETCH(QString, afterOk);
        TfrmSchedule form;
        // Every control is set from the text before any of them is read.
        form.SetSchedule(Schedule(text));
        QCOMPARE(CheckedKind(form), kind);
        QCOMPARE(form.cbStartTime->currentText(), startTime);
        QCOMPARE(form.cbInterval->currentText(), interval);
        QCOMPARE(TickedWeekdays(form), weekdays);
        QCOMPARE(SelectedDays(form), days);
        QCOMPARE(Ok(form), afterOk);
    }

    // What OK stores for what the administrator did.
    void okStoresTheControls_data()
    {
        // kindButton is an object name that findChild resolves to the radio button to click.
        QTest::addColumn<QString>("kindButton");
        QTest::addColumn<int>("startTime");
        QTest::addColumn<int>("interval");
        QTest::addColumn<QList<int>>("weekdays");
        QTest::addColumn<QList<int>>("dayRowsClicked");
        QTest::addColumn<QString>("text");
        // Row 14 holds "15" and row 0 holds "01". Both click orders store M=01,15, so selection
        // order does not matter.
        QTest::newRow("days clicked 15 then 01")
            << "rbMonthly" << 18 << 3 << QList<int>{} << QList<int>{14, 0} << "K=2,T=18,I=3,\"M=01,15\"";
        QTest::newRow("days clicked 01 then 15")
            << "rbMonthly" << 18 << 3 << QList<int>{} << QList<int>{0, 14} << "K=2,T=18,I=3,\"M=01,15\"";
        // Row 4 ("05") is clicked twice, which toggles it off under MultiSelection. Row 9 ("10")
        // stays selected, giving M=10.
        QTest::newRow("a day clicked twice is unselected")
            << "rbMonthly" << 0 << 0 << QList<int>{} << QList<int>{4, 9, 4} << "K=2,T=0,I=0,M=10";
        QTest::newRow("weekly without weekdays is not refused")
            << "rbWeekly" << 44 << 4 << QList<int>{} << QList<int>{} << "K=1,T=44,I=4";
        // The boxes are ticked from Saturday back to Sunday, yet D still comes out 0 to 6.
        QTest::newRow("every weekday") << "rbWeekly" << 47 << 0 << QList<int>{6, 5, 4, 3, 2, 1, 0}
                                       << QList<int>{} << "K=1,T=47,I=0,\"D=0,1,2,3,4,5,6\"";
    }

    void okStoresTheControls()
    {
        QFETCH(QString, kindButton);
        QFETCH(int, startTime);
        QFETCH(int, interval);
        QFETCH(QList<int>, weekdays);
        QFETCH(QList<int>, dayRowsClicked);
        QFETCH(QString, text);
        TfrmSchedule form;
        // The dialog is shown and exposed so that clicks on the list's viewport land on real item
        // rectangles.
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::mouseClick(form.findChild<QRadioButton *>(kindButton), Qt::LeftButton);
        form.cbStartTime->setCurrentIndex(startTime);
        form.cbInterval->setCurrentIndex(interval);
        for (const int day : weekdays)
            QTest::mouseClick(form.WeekdayBoxes()[size_t(day)], Qt::LeftButton);
        for (const int row : dayRowsClicked) {
            // Clicks the centre of the row's rectangle in viewport coordinates, as a user would.
            const QRect cell = form.lbDays->visualItemRect(form.lbDays->item(row));
            QTest::mouseClick(form.lbDays->viewport(), Qt::LeftButton, {}, cell.center());
        }
        QCOMPARE(Ok(form), text);
        // Accepting also hides the dialog.
        QVERIFY(form.isHidden());
    }

    void cancelKeepsWhatWasSet_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancel button") << false;
        QTest::newRow("Escape key") << true;
    }

    void cancelKeepsWhatWasSet()
    {
        QFETCH(bool, escape);
        TfrmSchedule form;
        // Sets a schedule, then changes the kind and a weekday without pressing OK.
        form.SetSchedule(Schedule(QStringLiteral("K=1,T=16,I=2,\"D=1,3\"")));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.rbMonthly->setChecked(true);
        form.WeekdayBoxes()[0]->setChecked(true);
        // Escape sent to a child widget with focus closes the dialog as Cancel does.
        if (escape)
            QTest::keyClick(form.cbStartTime, Qt::Key_Escape);
        else
            QTest::mouseClick(form.btnCancel, Qt::LeftButton);
        QCOMPARE(form.result(), int(QDialog::Rejected));
        QVERIFY(form.isHidden());
        // Rejecting leaves the schedule as it was last set. The control changes made after it are
        // not stored.
        QCOMPARE(form.GetSchedule()->ToString(), QStringLiteral("K=1,T=16,I=2,\"D=1,3\""));
    }

    void enterPressesOk()
    {
        TfrmSchedule form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // OK is the default button, so Return in the combo box accepts the dialog with the
        // controls as they are: Weekly, slot 0, interval 0.
        QVERIFY(form.btnOK->isDefault());
        form.rbWeekly->setChecked(true);
        form.cbStartTime->setFocus();
        QTest::keyClick(form.cbStartTime, Qt::Key_Return);
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(form.GetSchedule()->ToString(), QStringLiteral("K=1,T=0,I=0"));
    }

    void caption()
    {
        TfrmSchedule form;
        form.SetScheduleName(QStringLiteral("Nights"));
        // The name is appended to the plain title after " - ".
        QCOMPARE(form.windowTitle(), QStringLiteral("Schedule - Nights"));
    }

    // The comment travels with CR LF line ends and every character kept;
    // the tab key types into it.
    void comment()
    {
        TfrmSchedule form;
        // The text holds a tab, three CR LF pairs (one making an empty line), a no-break space and
        // a trailing space. All of them must survive the round trip.
        const QString comment = QStringLiteral("Ward 4,\tnights\r\nsecond line\r\n\r\nno-break\u00A0space ");
        form.SetComment(comment);
        // The three CR LF pairs split the text into four blocks, counting the empty one.
        QCOMPARE(form.memComment->blockCount(), 4);
        QCOMPARE(form.GetComment(), comment);
        form.SetComment(QStringLiteral("typed on Linux\nand on a Mac\rlong ago"));
        // A lone LF and a lone CR each come back as CR LF.
        QCOMPARE(form.GetComment(), QStringLiteral("typed on Linux\r\nand on a Mac\r\nlong ago"));

        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        form.SetComment(QString());
        form.memComment->setFocus();
        QTest::keyClicks(form.memComment, QStringLiteral("a"));
        // Tab inserts a tab character instead of moving focus; the hasFocus check below confirms
        // this.
        QTest::keyClick(form.memComment, Qt::Key_Tab);
        QTest::keyClicks(form.memComment, QStringLiteral("b"));
        // Return in the memo starts a new line instead of pressing the default OK, so the result
        // stays Rejected.
        QTest::keyClick(form.memComment, Qt::Key_Return);
        QTest::keyClicks(form.memComment, QStringLiteral("c"));
        QVERIFY(form.memComment->hasFocus());
        QCOMPARE(form.result(), int(QDialog::Rejected));
        // The typed line break comes back as CR LF.
        QCOMPARE(form.GetComment(), QStringLiteral("a\tb\r\nc"));
    }

    // A copy goes in and a new object comes out: neither side's object
    // changes with the other's.
    void scheduleIsCopied()
    {
        TfrmSchedule form;
        TSchedule given = Schedule(QStringLiteral("K=2,T=5,I=1,M=07"));
        form.SetSchedule(given);
        // Changing the caller's object after SetSchedule does not reach the dialog.
        given.SetKind(ikDaily);
        std::unique_ptr<TSchedule> first = form.GetSchedule();
        // Changing a returned object does not reach the dialog's stored schedule either.
        first->SetTime(30);
        QCOMPARE(form.GetSchedule()->ToString(), QStringLiteral("K=2,T=5,I=1,M=07"));
        // Each GetSchedule call returns a different object.
        QVERIFY(form.GetSchedule().get() != first.get());
    }

    void fixedSizeCentredOnTheMainWindow()
    {
        QMainWindow window;
        window.setGeometry(40, 60, 900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TfrmSchedule form(&window);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // The expected size is 645 by 401 scaled by logical DPI over 96. At 144 DPI the scale is
        // 1.5, so qRound gives 968 by 602.
        const double scale = window.screen()->logicalDotsPerInch() / 96.0;
        QCOMPARE(form.size(), QSize(qRound(645 * scale), qRound(401 * scale)));
        // A minimum size equal to the maximum size means the user cannot resize the dialog.
        QCOMPARE(form.minimumSize(), form.maximumSize());
        // The centres may differ by 2 pixels in x plus y, to allow for rounding.
        const QPoint offset = form.frameGeometry().center() - window.frameGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 2,
                 qPrintable(QStringLiteral("the dialog is %1,%2 off the window's centre")
                                .arg(offset.x())
                                .arg(offset.y())));
        // Every control fits the fixed client area.
        for (const QWidget *child : form.findChildren<QWidget *>()) {
            // Only visible direct children are checked. Their geometry is in the dialog's own
            // coordinates, the same space as form.rect().
            if (child->isVisible() && child->parentWidget() == &form)
                QVERIFY2(form.rect().contains(child->geometry()), qPrintable(child->objectName()));
        }
        // bottom() is the last pixel row, so it must be below the height for the buttons to show
        // in full.
        QVERIFY2(form.btnOK->geometry().bottom() < form.height(), "the buttons are cut off");
    }
};

QTEST_MAIN(TestFormSchedule)
#include "TestFormSchedule.moc"
