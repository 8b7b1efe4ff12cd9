/*
 * Edits one schedule's timing rule and comment in a fixed-size modal dialog. The caller sets the
 * name, rule and comment, then shows the dialog. ShowSchedule copies the rule held in f_Sch into
 * the controls, and btnOKClick writes the controls back into f_Sch before accepting. GetSchedule
 * then hands out a fresh copy. Rules go in and out through their string form, so the dialog never
 * shares a TSchedule object with its caller. Cancel leaves f_Sch as it was set.
 */
#include "formSchedule.h"

#include "unitMemoText.h"
#include "unitSharedSchedule.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Half-hour slots from midnight. The slot index is the value stored as the schedule's Time.
constexpr int StartTimeCount = 48;
// The selected position in this list is the value stored as the schedule's Interval.
const char *const IntervalTexts[] = {"1 hour", "2 hours", "4 hours", "8 hours", "12 hours"};
constexpr int MonthDayCount = 31;

// The position in a fixed list, or -1 (no selection) for one outside it.
int ListPosition(int position, int count)
{
    // For example, ListPosition(5, 5) gives -1, so the combo box shows no selection.
    return position >= 0 && position < count ? position : -1;
}

QWidget *Panel(const char *name, QWidget *parent)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(QLatin1StringView(name));
    return panel;
}

} // namespace

// f_Sch exists before CreateControls, so a dialog shown without SetSchedule still has a rule for
// OK to fill.
TfrmSchedule::TfrmSchedule(QWidget *owner) : QDialog(owner), f_Sch(std::make_unique<TSchedule>())
{
    CreateControls();
}

TfrmSchedule::~TfrmSchedule() = default;

// For example, slot 0 gives "12:00 AM", slot 25 gives 25/2 = 12, then 12 % 12 = 0 shown as 12, so
// "12:30 PM", and slot 47 gives 23 % 12 = 11, so "11:30 PM".
QString TfrmSchedule::StartTimeText(int slot)
{
    // The 12-hour clock: midnight and noon are 12.
    const int hour = slot / 2 % 12 == 0 ? 12 : slot / 2 % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(hour, 2, 10, QLatin1Char('0'))
        .arg(slot % 2 == 0 ? QStringLiteral("00") : QStringLiteral("30"))
        .arg(slot < 24 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

void TfrmSchedule::CreateControls()
{
    setObjectName(QStringLiteral("frmSchedule"));
    setWindowTitle(Caption);
    // A fixed dialog border: no resizing, no maximise box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFont(QFont(QStringLiteral("Tahoma"), 8));

    Panel1 = Panel("Panel1", this);
    Label1 = new QLabel(QStringLiteral("Start Time"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    cbStartTime = new QComboBox(Panel1);
    cbStartTime->setObjectName(QStringLiteral("cbStartTime"));
    // Entries are added in slot order, so each entry's position equals its slot.
    for (int slot = 0; slot < StartTimeCount; ++slot)
        cbStartTime->addItem(StartTimeText(slot));
    cbStartTime->setMaxVisibleItems(16);
    Label1->setBuddy(cbStartTime);
    Label4 = new QLabel(QStringLiteral("Comment"), Panel1);
    Label4->setObjectName(QStringLiteral("Label4"));
    memComment = new QPlainTextEdit(Panel1);
    memComment->setObjectName(QStringLiteral("memComment"));
    memComment->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The tab key types a tab into the comment.
    memComment->setTabChangesFocus(false);
    Label4->setBuddy(memComment);

    Panel2 = Panel("Panel2", this);
    Panel3 = Panel("Panel3", Panel2);
    rbDaily = new QRadioButton(QStringLiteral("Daily"), Panel3);
    rbDaily->setObjectName(QStringLiteral("rbDaily"));
    rbWeekly = new QRadioButton(QStringLiteral("Weekly"), Panel3);
    rbWeekly->setObjectName(QStringLiteral("rbWeekly"));
    rbMonthly = new QRadioButton(QStringLiteral("Monthly"), Panel3);
    rbMonthly->setObjectName(QStringLiteral("rbMonthly"));
    // The group makes the three kinds exclusive. Daily starts checked, so a new schedule is Daily
    // unless changed, and exactly one kind is always checked.
    auto *kinds = new QButtonGroup(this);
    kinds->addButton(rbDaily);
    kinds->addButton(rbWeekly);
    kinds->addButton(rbMonthly);
    rbDaily->setChecked(true);

    Panel4 = Panel("Panel4", Panel2);
    GroupBox1 = new QGroupBox(QStringLiteral("Schedule Time"), Panel4);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    Label2 = new QLabel(QStringLiteral("Interval"), GroupBox1);
    Label2->setObjectName(QStringLiteral("Label2"));
    cbInterval = new QComboBox(GroupBox1);
    cbInterval->setObjectName(QStringLiteral("cbInterval"));
    for (const char *text : IntervalTexts)
        cbInterval->addItem(QLatin1StringView(text));
    Label2->setBuddy(cbInterval);

    GroupBox2 = new QGroupBox(QStringLiteral("Days"), Panel4);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    const auto weekday = [this](const char *name, const char *caption) {
        auto *box = new QCheckBox(QLatin1StringView(caption), GroupBox2);
        box->setObjectName(QLatin1StringView(name));
        return box;
    };
    cbSun = weekday("cbSun", "Sunday");
    cbMon = weekday("cbMon", "Monday");
    cbTues = weekday("cbTues", "Tuesday");
    cbWednes = weekday("cbWednes", "Wednesday");
    // The caption as the product has always spelt it.
    cbThurs = weekday("cbThurs", "Thrusday");
    cbFri = weekday("cbFri", "Friday");
    cbSatur = weekday("cbSatur", "Saturday");

    Panel5 = Panel("Panel5", Panel4);
    Label3 = new QLabel(QStringLiteral("Days"), Panel5);
    Label3->setObjectName(QStringLiteral("Label3"));
    lbDays = new QListWidget(Panel5);
    lbDays->setObjectName(QStringLiteral("lbDays"));
    // Each click adds or removes a day; the days run in rows, left to right.
    lbDays->setSelectionMode(QAbstractItemView::MultiSelection);
    lbDays->setFlow(QListView::LeftToRight);
    lbDays->setWrapping(true);
    lbDays->setResizeMode(QListView::Adjust);
    lbDays->setUniformItemSizes(true);
    // Two rows of evenly spaced days.
    lbDays->setGridSize(QSize(30, 22));
    // Entries read "01" to "31", two digits with a leading zero. These texts are what SetDays
    // receives and what ShowSchedule matches exactly.
    for (int day = 1; day <= MonthDayCount; ++day)
        lbDays->addItem(QStringLiteral("%1").arg(day, 2, 10, QLatin1Char('0')));
    Label3->setBuddy(lbDays);

    Panel6 = Panel("Panel6", this);
    btnOK = new QPushButton(QStringLiteral("OK"), Panel6);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    // OK is the default button and Cancel never becomes one, so Enter outside the comment presses
    // OK.
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), Panel6);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    // OK goes through btnOKClick, which copies the controls into f_Sch before accepting.
    connect(btnOK, &QPushButton::clicked, this, &TfrmSchedule::btnOKClick);
    // Escape rejects the dialog as Cancel does.
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    // Start time and comment across the top.
    auto *top = new QHBoxLayout(Panel1);
    top->setContentsMargins(0, 0, 0, 0);
    auto *startTime = new QVBoxLayout;
    startTime->addWidget(Label1);
    startTime->addWidget(cbStartTime);
    startTime->addStretch(1);
    top->addLayout(startTime);
    top->addSpacing(16);
    auto *comment = new QVBoxLayout;
    comment->addWidget(Label4);
    comment->addWidget(memComment, 1);
    top->addLayout(comment, 1);

    // The kinds down the left; to their right the interval, the weekdays and
    // the days of the month.
    auto *kindColumn = new QVBoxLayout(Panel3);
    kindColumn->setContentsMargins(0, 0, 0, 0);
    kindColumn->addWidget(rbDaily);
    kindColumn->addWidget(rbWeekly);
    kindColumn->addWidget(rbMonthly);
    kindColumn->addStretch(1);

    auto *interval = new QHBoxLayout(GroupBox1);
    interval->addWidget(Label2);
    interval->addWidget(cbInterval);
    interval->addStretch(1);
    // Left to right in two rows, so that every caption fits the fixed width.
    auto *weekdays = new QGridLayout(GroupBox2);
    weekdays->setHorizontalSpacing(10);
    weekdays->setVerticalSpacing(2);
    // Row day / 4, column day % 4: Sunday to Wednesday fill the first row, and Thursday to
    // Saturday fill columns 0 to 2 of the second. The stretch on column 4 keeps the boxes to the
    // left.
    const std::array<QCheckBox *, 7> boxes = WeekdayBoxes();
    for (int day = 0; day < int(boxes.size()); ++day)
        weekdays->addWidget(boxes[size_t(day)], day / 4, day % 4);
    weekdays->setColumnStretch(4, 1);
    auto *monthDays = new QVBoxLayout(Panel5);
    monthDays->setContentsMargins(0, 0, 0, 0);
    monthDays->addWidget(Label3);
    monthDays->addWidget(lbDays, 1);

    auto *rules = new QVBoxLayout(Panel4);
    rules->setContentsMargins(0, 0, 0, 0);
    rules->addWidget(GroupBox1);
    rules->addWidget(GroupBox2);
    rules->addWidget(Panel5, 1);

    auto *middle = new QHBoxLayout(Panel2);
    middle->setContentsMargins(0, 0, 0, 0);
    middle->addWidget(Panel3);
    middle->addSpacing(12);
    middle->addWidget(Panel4, 1);

    // The two buttons along the bottom.
    auto *bottom = new QHBoxLayout(Panel6);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addStretch(1);
    bottom->addWidget(btnOK);
    bottom->addWidget(btnCancel);

    auto *form = new QVBoxLayout(this);
    form->setContentsMargins(12, 12, 12, 12);
    form->setSpacing(10);
    // The top panel and the rules panel share the spare height 2 to 5. The buttons keep their own
    // height.
    form->addWidget(Panel1, 2);
    form->addWidget(Panel2, 5);
    form->addWidget(Panel6);

    setTabOrder(cbStartTime, memComment);
    setTabOrder(memComment, rbDaily);
    setTabOrder(rbDaily, cbInterval);
    QWidget *previous = cbInterval;
    // The weekday boxes take focus in WeekdayBoxes order, Sunday first.
    for (QCheckBox *box : WeekdayBoxes()) {
        setTabOrder(previous, box);
        previous = box;
    }
    setTabOrder(previous, lbDays);
    setTabOrder(lbDays, btnOK);
    setTabOrder(btnOK, btnCancel);

    // The design's client area, scaled from 96 pixels per inch.
    const QScreen *screen = parentWidget() ? parentWidget()->screen() : this->screen();
    const double scale = screen ? screen->logicalDotsPerInch() / 96.0 : 1.0;
    setFixedSize(int(std::lround(DesignWidth * scale)), int(std::lround(DesignHeight * scale)));
}

void TfrmSchedule::showEvent(QShowEvent *event)
{
    // Centred on the window it belongs to, frame on frame.
    if (const QWidget *owner = parentWidget()) {
        // The dialog is moved before the base showEvent runs, using the frame of the owner's
        // top-level window.
        const QPoint centre = owner->window()->frameGeometry().center();
        const QRect frame = frameGeometry();
        move(centre.x() - frame.width() / 2, centre.y() - frame.height() / 2);
    }
    QDialog::showEvent(event);
}

std::array<QCheckBox *, 7> TfrmSchedule::WeekdayBoxes() const
{
    // Index 0 is Sunday and index 6 is Saturday. Day and SetDay take these same indexes.
    return {cbSun, cbMon, cbTues, cbWednes, cbThurs, cbFri, cbSatur};
}

void TfrmSchedule::SetScheduleName(const QString &name)
{
    // The title becomes "Schedule - " followed by the name, replacing Caption.
    setWindowTitle(QStringLiteral("Schedule - ") + name);
}

void TfrmSchedule::SetSchedule(const TSchedule &schedule)
{
    // The rule is copied through its string form, so later changes in the dialog never reach the
    // caller's object.
    f_Sch->FromString(schedule.ToString());
    ShowSchedule();
}

std::unique_ptr<TSchedule> TfrmSchedule::GetSchedule() const
{
    auto schedule = std::make_unique<TSchedule>();
    // Each call returns a new copy that the caller owns, built from f_Sch as the last OK left it.
    schedule->FromString(f_Sch->ToString());
    return schedule;
}

void TfrmSchedule::SetComment(const QString &text)
{
    MemoText::SetText(*memComment, text);
}

QString TfrmSchedule::GetComment() const
{
    return MemoText::Text(*memComment);
}

void TfrmSchedule::ShowSchedule()
{
    switch (f_Sch->Kind()) {
    case ikDaily:
        rbDaily->setChecked(true);
        break;
    case ikWeekly:
        rbWeekly->setChecked(true);
        break;
    case ikMonthly:
        rbMonthly->setChecked(true);
        break;
    default:
        // A kind the dialog does not know leaves the buttons as they are.
        break;
    }
    // A stored value outside the list leaves the combo box unselected. currentIndex is then -1,
    // and OK writes that back unless the user picks an entry.
    cbInterval->setCurrentIndex(ListPosition(f_Sch->Interval(), cbInterval->count()));
    cbStartTime->setCurrentIndex(ListPosition(f_Sch->Time(), cbStartTime->count()));
    const std::array<QCheckBox *, 7> boxes = WeekdayBoxes();
    for (int day = 0; day < int(boxes.size()); ++day)
        boxes[size_t(day)]->setChecked(f_Sch->Day(day));
    // The schedule's days and no others; a day with no entry of its own (such
    // as "1" or "32") selects nothing, so OK leaves it out.
    lbDays->clearSelection();
    for (const QString &day : f_Sch->Days()) {
        for (QListWidgetItem *item : lbDays->findItems(day, Qt::MatchExactly | Qt::MatchCaseSensitive))
            item->setSelected(true);
    }
}

void TfrmSchedule::btnOKClick()
{
    // Anything other than Daily or Weekly is stored as Monthly.
    if (rbDaily->isChecked())
        f_Sch->SetKind(ikDaily);
    else if (rbWeekly->isChecked())
        f_Sch->SetKind(ikWeekly);
    else
        f_Sch->SetKind(ikMonthly);
    f_Sch->SetInterval(cbInterval->currentIndex());
    f_Sch->SetTime(cbStartTime->currentIndex());
    const std::array<QCheckBox *, 7> boxes = WeekdayBoxes();
    for (int day = 0; day < int(boxes.size()); ++day)
        f_Sch->SetDay(day, boxes[size_t(day)]->isChecked());
    // Days are collected in list order, so they come out ascending from "01" whatever order they
    // were clicked in.
    QStringList days;
    for (int row = 0; row < lbDays->count(); ++row) {
        if (lbDays->item(row)->isSelected())
            days.append(lbDays->item(row)->text());
    }
    f_Sch->SetDays(days);
    accept();
}
