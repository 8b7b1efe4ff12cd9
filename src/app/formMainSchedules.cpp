// The Temporary Badge Schedules tab: named schedules on the server, each
// with a timing rule, a comment and the badges it applies to.

#include "ComObjects.h"
#include "CommaText.h"
#include "RegionalText.h"
#include "formMain.h"
#include "formSchedule.h"
#include "unitAPICommands.h"
#include "unitMemoText.h"
#include "unitScheduleTable.h"
#include "unitSharedSchedule.h"
#include "unitVisualStyle.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// A schedule's node: the tree keeps its nodes in the order of their names,
// letter case aside (ties in the order of the exact text).
class TScheduleNode final : public QTreeWidgetItem
{
public:
    // The node's only column holds the schedule's name exactly as stored in cdsSchedules. Every
    // action on the tab finds its row through FindByName on this text, so the text must not differ
    // from the stored name.
    explicit TScheduleNode(const QString &name) : QTreeWidgetItem(QStringList(name)) {}

    // sortItems uses this operator. Names are first compared ignoring case, and the exact text
    // only decides between names that match that way. For example, "alpha" sorts before "Beta"
    // even though 'B' comes before 'a' in code units. "Day" and "day" compare equal ignoring case,
    // so the exact text puts "Day" first.
    bool operator<(const QTreeWidgetItem &other) const override
    {
        const int order = text(0).compare(other.text(0), Qt::CaseInsensitive);
        return order != 0 ? order < 0 : text(0) < other.text(0);
    }
};

// Clicks and double clicks on the schedule tree (on a node or beside one).
// A press that changes the selection has loaded the schedule already; a
// click that leaves it as it was loads the selected schedule again.
class TScheduleTreeMouse final : public QObject
{
public:
    // The filter's parent is the tree, so it is destroyed with the tree. It watches the viewport
    // because an item view receives its mouse events there, not on the tree widget itself.
    TScheduleTreeMouse(QTreeWidget *tree, std::function<QTreeWidgetItem *()> selected,
                       std::function<void()> click, std::function<void()> doubleClick)
        : QObject(tree), m_selected(std::move(selected)), m_click(std::move(click)),
          m_doubleClick(std::move(doubleClick))
    {
        tree->viewport()->installEventFilter(this);
    }

protected:
    // Qt runs an event filter before the target handles the event. So on a press, m_before records
    // the selection as it stood before this press changed it. The filter returns false throughout,
    // so the tree still handles every event.
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // Only a left press arms the release. A press with any other button disarms it, so its
            // release loads nothing.
            m_pressed = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
            m_before = m_selected();
            break;
        case QEvent::MouseButtonDblClick:
            // The second click of a double click is no click of its own.
            m_pressed = false;
            // The press and release of a double click's first click have already gone through this
            // filter, so that click has already loaded the schedule if the selection stayed the
            // same.
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
                m_doubleClick();
            break;
        case QEvent::MouseButtonRelease:
            if (m_pressed && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
                m_pressed = false;
                // If the press changed the selection, itemSelectionChanged has already loaded the
                // schedule, so it is not loaded a second time. For example, pressing on B while A
                // is selected gives m_before A and then B, so no click is sent. Pressing on A
                // again gives A both times, so A is reloaded.
                if (m_selected() == m_before)
                    m_click();
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    std::function<QTreeWidgetItem *()> m_selected;
    std::function<void()> m_click;
    std::function<void()> m_doubleClick;
    bool m_pressed = false;
    QTreeWidgetItem *m_before = nullptr; // compared, never used
};

// Builds an auto-raised tool button whose icon comes from the ":/icons/" resource path.
// InitAppResources runs before the icon is looked up. The hint serves as both tooltip and
// accessible name, so both show the same text.
QToolButton *GlyphButton(const char *name, const char *icon, const QString &hint, QWidget *parent)
{
    InitAppResources();
    auto *button = new QToolButton(parent);
    button->setObjectName(QLatin1StringView(name));
    button->setIcon(QIcon(QStringLiteral(":/icons/") + QLatin1StringView(icon)));
    button->setToolTip(hint);
    button->setAccessibleName(hint);
    button->setAutoRaise(true);
    return button;
}

// When a schedule's rule was last set: the server's UTC time as local time.
// The time is kept, not shown: an empty or unreadable text stands for now.
QDateTime LastSetTime(const QString &text)
{
    // The text is read as a UTC time and converted to local time. If the text does not parse, the
    // code falls through to the current local time.
    if (!text.isEmpty()) {
        const QDateTime utc = RegionalText::DateTimeFromText(text, QTimeZone::utc());
        if (utc.isValid())
            return utc.toLocalTime();
    }
    return QDateTime::currentDateTime();
}

// A schedule command without a reply, as a server call of the tab.
template<class Send>
std::function<QString(ISchedAdmin &)> Command(Send send)
{
    // CallScheduleServer expects a call that returns QString. This wrapper lets it run commands
    // that have no reply by returning an empty string, which every caller ignores.
    return [send = std::move(send)](ISchedAdmin &server) {
        send(server);
        return QString();
    };
}

// The values of a list reply's items, skipping the empty ones.
QStringList ItemValues(const QString &reply)
{
    // The reply is comma text made of name=value items. The names are ignored and each non-empty
    // value is one record. For example, a reply with three items whose second value is empty gives
    // two records.
    const TNamedValues items = TNamedValues::FromCommaText(reply);
    QStringList values;
    for (int i = 0; i < items.Items().size(); ++i) {
        QString value = items.ValueFromIndex(i);
        if (!value.isEmpty())
            values.append(std::move(value));
    }
    return values;
}

} // namespace

// --- Controls -----------------------------------------------------------------------

void TfrmMain::CreateSchedulesTab()
{
    // The delete, add-badge and remove buttons start disabled. tvSchedulesClick,
    // UpdateAddBadgeButton and lbBadgeIDsClick enable them once there is something for them to act
    // on.
    Label3 = new QLabel(QStringLiteral("Schedules"), tsTempBadgeSchedules);
    Label3->setObjectName(QStringLiteral("Label3"));
    sbAddNewSchedule = GlyphButton("sbAddNewSchedule", "schedule-add.png",
                                   QStringLiteral("Add a new schedule"), tsTempBadgeSchedules);
    sbDeleteSelectedSchedule =
        GlyphButton("sbDeleteSelectedSchedule", "schedule-delete.png",
                    QStringLiteral("Delete the selected schedule"), tsTempBadgeSchedules);
    sbDeleteSelectedSchedule->setEnabled(false);

    // A flat list of schedule names: no root decoration and no expanding. Editing is off because a
    // renamed node would no longer match its row by name. Only one schedule can be selected at a
    // time.
    tvSchedules = new QTreeWidget(tsTempBadgeSchedules);
    tvSchedules->setObjectName(QStringLiteral("tvSchedules"));
    tvSchedules->setColumnCount(1);
    tvSchedules->setHeaderHidden(true);
    tvSchedules->setRootIsDecorated(false);
    tvSchedules->setItemsExpandable(false);
    tvSchedules->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvSchedules->setSelectionMode(QAbstractItemView::SingleSelection);
    tvSchedules->setUniformRowHeights(true);
    Label3->setBuddy(tvSchedules);

    Label4 = new QLabel(QStringLiteral("Description"), tsTempBadgeSchedules);
    Label4->setObjectName(QStringLiteral("Label4"));
    memDescription = new QPlainTextEdit(tsTempBadgeSchedules);
    memDescription->setObjectName(QStringLiteral("memDescription"));
    memDescription->setReadOnly(true);
    memDescription->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Label4->setBuddy(memDescription);

    Label5 = new QLabel(QStringLiteral("Associated Badge IDs"), tsTempBadgeSchedules);
    Label5->setObjectName(QStringLiteral("Label5"));
    // Plain text format, so a badge ID is shown exactly as typed and never read as rich text.
    stCurrentBadgeID = new QLabel(tsTempBadgeSchedules);
    stCurrentBadgeID->setObjectName(QStringLiteral("stCurrentBadgeID"));
    stCurrentBadgeID->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    stCurrentBadgeID->setTextFormat(Qt::PlainText);
    sbAddBadgeToSchedule = GlyphButton("sbAddBadgeToSchedule", "badge-add.png",
                                       QStringLiteral("Add the badge of the Enrollment tab to the schedule"),
                                       tsTempBadgeSchedules);
    sbAddBadgeToSchedule->setEnabled(false);
    sbRemoveCardsFromSchedule =
        GlyphButton("sbRemoveCardsFromSchedule", "badge-remove.png",
                    QStringLiteral("Remove the selected badges from the schedule"), tsTempBadgeSchedules);
    sbRemoveCardsFromSchedule->setEnabled(false);
    lbBadgeIDs = new QListWidget(tsTempBadgeSchedules);
    lbBadgeIDs->setObjectName(QStringLiteral("lbBadgeIDs"));
    // Extended selection lets several badges be selected, and sbRemoveCardsFromScheduleClick
    // removes every selected one.
    lbBadgeIDs->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lbBadgeIDs->setUniformItemSizes(true);
    Label5->setBuddy(lbBadgeIDs);

    // The schedules down the left; the selected one's description and badges
    // to their right.
    auto *scheduleHeader = new QHBoxLayout;
    scheduleHeader->setSpacing(2);
    scheduleHeader->addWidget(Label3);
    scheduleHeader->addSpacing(6);
    scheduleHeader->addWidget(sbAddNewSchedule);
    scheduleHeader->addWidget(sbDeleteSelectedSchedule);
    scheduleHeader->addStretch(1);
    auto *badgeHeader = new QHBoxLayout;
    badgeHeader->setSpacing(2);
    badgeHeader->addWidget(Label5);
    badgeHeader->addStretch(1);
    badgeHeader->addWidget(stCurrentBadgeID);
    badgeHeader->addSpacing(4);
    badgeHeader->addWidget(sbAddBadgeToSchedule);
    badgeHeader->addWidget(sbRemoveCardsFromSchedule);

    // Column 0 holds the tree, spanning rows 1 to 3. Column 1 holds the description in row 1, the
    // badge header in row 2 and the badge list in row 3. The two columns share the width equally,
    // and rows 1 and 3 share the height 2 to 3.
    auto *grid = new QGridLayout(tsTempBadgeSchedules);
    grid->setContentsMargins(12, 12, 12, 10);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(6);
    grid->addLayout(scheduleHeader, 0, 0);
    grid->addWidget(tvSchedules, 1, 0, 3, 1);
    grid->addWidget(Label4, 0, 1);
    grid->addWidget(memDescription, 1, 1);
    grid->addLayout(badgeHeader, 2, 1);
    grid->addWidget(lbBadgeIDs, 3, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 2);
    grid->setRowStretch(3, 3);

    setTabOrder(sbAddNewSchedule, sbDeleteSelectedSchedule);
    setTabOrder(sbDeleteSelectedSchedule, tvSchedules);
    setTabOrder(tvSchedules, memDescription);
    setTabOrder(memDescription, sbAddBadgeToSchedule);
    setTabOrder(sbAddBadgeToSchedule, sbRemoveCardsFromSchedule);
    setTabOrder(sbRemoveCardsFromSchedule, lbBadgeIDs);
}

void TfrmMain::ConnectSchedulesTab()
{
    // Keyboard or mouse: the badges and the comment shown always belong to
    // the selected schedule.
    connect(tvSchedules, &QTreeWidget::itemSelectionChanged, this,
            [this] { Guarded([this] { tvSchedulesClick(); }); });
    // Created with new and never deleted here, because the tree owns it as its QObject parent. The
    // keyboard reaches tvSchedulesClick through the selection signal above. The mouse reaches it
    // through this filter when a click leaves the selection unchanged.
    new TScheduleTreeMouse(
        tvSchedules, [this] { return SelectedScheduleNode(); },
        [this] { Guarded([this] { tvSchedulesClick(); }); },
        [this] { Guarded([this] { tvSchedulesDblClick(); }); });
    connect(sbAddNewSchedule, &QToolButton::clicked, this,
            [this] { Guarded([this] { sbAddNewScheduleClick(); }); });
    connect(sbDeleteSelectedSchedule, &QToolButton::clicked, this,
            [this] { Guarded([this] { sbDeleteSelectedScheduleClick(); }); });
    connect(sbAddBadgeToSchedule, &QToolButton::clicked, this,
            [this] { Guarded([this] { sbAddBadgeToScheduleClick(); }); });
    connect(sbRemoveCardsFromSchedule, &QToolButton::clicked, this,
            [this] { Guarded([this] { sbRemoveCardsFromScheduleClick(); }); });
    connect(lbBadgeIDs, &QListWidget::itemSelectionChanged, this,
            [this] { Guarded([this] { lbBadgeIDsClick(); }); });
}

// --- Server calls -----------------------------------------------------------------------

QString TfrmMain::CallScheduleServer(std::function<QString(ISchedAdmin &)> call)
{
    // The interface is taken from WriteConnection on the calling thread. The shared_ptr is
    // captured by value, so the object stays alive until the call running in the other thread has
    // returned.
    const std::shared_ptr<ISchedAdmin> schedules = ComAs<ISchedAdmin>(WriteConnection());
    // Off this thread, with the hourglass while the server works.
    return m_serverCalls->Wait([schedules, call = std::move(call)] { return call(*schedules); });
}

// Returns the top-level ancestor of the first selected item. Schedule nodes are all top-level, so
// this is normally the selected node itself. Returns null when nothing is selected.
QTreeWidgetItem *TfrmMain::SelectedScheduleNode() const
{
    const QList<QTreeWidgetItem *> selected = tvSchedules->selectedItems();
    QTreeWidgetItem *node = selected.isEmpty() ? nullptr : selected.first();
    while (node && node->parent())
        node = node->parent();
    return node;
}

// --- Loading --------------------------------------------------------------------------

void TfrmMain::ReloadShownSchedules()
{
    // Loads only while the schedules tab is visible in pcOptions. Otherwise the tab keeps its
    // contents as they are.
    if (pcOptions->isTabVisible(pcOptions->indexOf(tsTempBadgeSchedules)))
        LoadSchedules();
}

void TfrmMain::LoadSchedules()
{
    if (!cdsSchedules->IsOpen())
        cdsSchedules->Open();
    // A reload replaces what was shown.
    cdsSchedules->Empty();
    tvSchedules->clear();
    memDescription->clear();
    lbBadgeIDs->clear();
    // Emptied lists change their selections without a word: the buttons follow.
    tvSchedulesClick();
    lbBadgeIDsClick();

    // All schedules come back in one reply. The tree is sorted once after every node has been
    // added.
    const QString reply = CallScheduleServer([](ISchedAdmin &server) { return server.GetAllSchedules(); });
    for (const QString &record : ItemValues(reply))
        AddScheduleRow(record);
    tvSchedules->sortItems(0, Qt::AscendingOrder);
}

void TfrmMain::AddScheduleRow(const QString &RecordText)
{
    // LastSetTime turns the server's UTC text into local time, falling back to now.
    const APIText::TScheduleInfo info = APIText::ReadScheduleInfo(RecordText);
    // The name as the server holds it, however long: a shortened one would
    // no longer find the schedule it stands for.
    cdsSchedules->Append(
        TScheduleRow{info.ScheduleID, info.Name, info.ScheduleText, LastSetTime(info.LastSet), info.Comment});
    tvSchedules->addTopLevelItem(new TScheduleNode(info.Name));
}

void TfrmMain::AddScheduleBadgeRow(const QString &RecordText)
{
    // The badge ID is the record's BadgeID value. A record without one adds nothing to the list.
    const QString badge = TNamedValues::FromCommaText(RecordText).Value(APIParams::BadgeID);
    if (!badge.isEmpty())
        lbBadgeIDs->addItem(badge);
}

// --- Selecting and editing ---------------------------------------------------------------

void TfrmMain::tvSchedulesClick()
{
    // Each call reloads the selected schedule's badges from the server rather than reusing the
    // list shown. If the name has no row in cdsSchedules, the list and description stay empty. The
    // remove button is disabled because the list it acted on has just been cleared.
    QTreeWidgetItem *node = SelectedScheduleNode();
    sbDeleteSelectedSchedule->setEnabled(node != nullptr);
    if (node) {
        lbBadgeIDs->clear();
        sbRemoveCardsFromSchedule->setEnabled(false);
        memDescription->clear();
        if (const std::optional<int> found = cdsSchedules->FindByName(node->text(0))) {
            const TScheduleRow schedule = cdsSchedules->Row(*found);
            const QString reply = CallScheduleServer(
                [id = schedule.SchedID](ISchedAdmin &server) { return server.GetAllBadgesInSchedule(id); });
            for (const QString &record : ItemValues(reply))
                AddScheduleBadgeRow(record);
            MemoText::SetText(*memDescription, schedule.Comment);
        }
    }
    // The add-badge button answers for the list now shown.
    UpdateAddBadgeButton();
}

// Opens the rule editor for the selected schedule. Nothing is sent unless the dialog is accepted.
void TfrmMain::tvSchedulesDblClick()
{
    QTreeWidgetItem *node = SelectedScheduleNode();
    if (!node)
        return;
    const QString name = node->text(0);
    const std::optional<int> found = cdsSchedules->FindByName(name);
    if (!found)
        return;
    const TScheduleRow schedule = cdsSchedules->Row(*found);
    // A rule the record cannot read ends here, before anything is sent.
    TSchedule rule;
    rule.FromString(schedule.ScheduleInfo);

    TfrmSchedule dialog(this);
    dialog.SetScheduleName(name);
    dialog.SetSchedule(rule);
    // The dialog starts from the comment shown in memDescription, not from the row's Comment
    // field.
    dialog.SetComment(MemoText::Text(*memDescription));
    if (m_deps.Dialogs->ShowModal(dialog) != QDialog::Accepted)
        return;

    // On OK the rule is always sent, changed or not. The row index found before the dialog is not
    // reused: the row is looked up again by name and edited only if it is still found.
    const QString text = dialog.GetSchedule()->ToString();
    CallScheduleServer(
        Command([id = schedule.SchedID, text](ISchedAdmin &server) { server.SetSchedule(id, text); }));
    if (const std::optional<int> row = cdsSchedules->FindByName(name)) {
        TScheduleRow &edited = cdsSchedules->Edit(*row);
        edited.ScheduleInfo = text;
        // The local last-set time is now on this machine, not a time read back from the server.
        edited.ScheduleLastSet = QDateTime::currentDateTime();
    }
    const QString comment = dialog.GetComment();
    // The comment is sent only when it differs from the text shown. Then the memo and the row are
    // updated to match.
    if (comment != MemoText::Text(*memDescription)) {
        CallScheduleServer(Command([id = schedule.SchedID, comment](ISchedAdmin &server) {
            server.SetScheduleComment(id, comment);
        }));
        MemoText::SetText(*memDescription, comment);
        if (const std::optional<int> row = cdsSchedules->FindByName(name))
            cdsSchedules->Edit(*row).Comment = comment;
    }
}

// --- Adding and deleting schedules ---------------------------------------------------------

void TfrmMain::sbAddNewScheduleClick()
{
    // The checks run in order: duplicate, then blank, then length. An empty name passes the
    // duplicate check only if FindByName finds no row for it, and is then refused as blank.
    QString name;
    if (!m_deps.Dialogs->InputBox(windowTitle(), QStringLiteral("Name for new Schedule"), name))
        return;
    if (cdsSchedules->FindByName(name)) {
        m_deps.Dialogs->InformationBox(windowTitle(), QStringLiteral("Schedule names must be unique"));
        return;
    }
    if (RegionalText::Trim(name).isEmpty()) {
        m_deps.Dialogs->InformationBox(windowTitle(), QStringLiteral("Schedule names cannot be blank"));
        return;
    }
    // Refused rather than shortened: the server would hold a name the window
    // does not show.
    if (name.size() > TScheduleTable::MaxNameLength) {
        m_deps.Dialogs->InformationBox(windowTitle(),
                                       QStringLiteral("Schedule names cannot be longer than %1 characters")
                                           .arg(TScheduleTable::MaxNameLength));
        return;
    }
    // The name is used as typed from here on, blanks and all.

    QString text;
    QString comment;
    {
        // The dialog sits in its own block, so it is destroyed before any server call is made.
        // Cancel ends the add with nothing sent.
        TfrmSchedule dialog(this);
        dialog.SetScheduleName(name);
        if (m_deps.Dialogs->ShowModal(dialog) != QDialog::Accepted)
            return;
        text = dialog.GetSchedule()->ToString();
        comment = dialog.GetComment();
    }

    // The new ID is made here, not by the server. AddSchedule always goes first; the rule and the
    // comment follow only if they are non-empty. For example, with an empty comment only two calls
    // are made.
    const QString id = APIText::NewScheduleID();
    CallScheduleServer(Command([id, name](ISchedAdmin &server) { server.AddSchedule(id, name); }));
    if (!text.isEmpty())
        CallScheduleServer(Command([id, text](ISchedAdmin &server) { server.SetSchedule(id, text); }));
    if (!comment.isEmpty())
        CallScheduleServer(
            Command([id, comment](ISchedAdmin &server) { server.SetScheduleComment(id, comment); }));

    // The row and node are added locally without a reload. The tree is sorted again so the new
    // node takes its place by name.
    cdsSchedules->Append(TScheduleRow{id, name, text, QDateTime::currentDateTime(), comment});
    tvSchedules->addTopLevelItem(new TScheduleNode(name));
    tvSchedules->sortItems(0, Qt::AscendingOrder);
}

// The server delete comes first, so the row and node are removed only after that call has
// returned. Deleting a QTreeWidgetItem also removes it from the tree.
void TfrmMain::sbDeleteSelectedScheduleClick()
{
    QTreeWidgetItem *node = SelectedScheduleNode();
    if (!node)
        return;
    const QString name = node->text(0);
    const std::optional<int> found = cdsSchedules->FindByName(name);
    if (!found)
        return;
    const QString id = cdsSchedules->Row(*found).SchedID;
    CallScheduleServer(Command([id](ISchedAdmin &server) { server.DeleteSchedule(id); }));
    if (const std::optional<int> row = cdsSchedules->FindByName(name))
        cdsSchedules->Delete(*row);
    delete node;
}

// --- Badges of the selected schedule --------------------------------------------------------

void TfrmMain::sbAddBadgeToScheduleClick()
{
    // The field as it stands, not trimmed.
    const QString badge = edtBadgeIDNumber->text();
    // An empty field returns early and leaves the button as it was.
    if (badge.isEmpty())
        return;
    if (QTreeWidgetItem *node = SelectedScheduleNode()) {
        if (const std::optional<int> found = cdsSchedules->FindByName(node->text(0))) {
            const QString id = cdsSchedules->Row(*found).SchedID;
            // The list gets the badge only after the server call has returned. The button is then
            // disabled, since the badge it offered is now in the list.
            CallScheduleServer(
                Command([id, badge](ISchedAdmin &server) { server.AddBadgeIDToSchedule(id, badge); }));
            lbBadgeIDs->addItem(badge);
        }
    }
    sbAddBadgeToSchedule->setEnabled(false);
}

void TfrmMain::sbRemoveCardsFromScheduleClick()
{
    if (QTreeWidgetItem *node = SelectedScheduleNode()) {
        if (const std::optional<int> found = cdsSchedules->FindByName(node->text(0))) {
            const QString id = cdsSchedules->Row(*found).SchedID;
            // From the last to the first, so that removing an item leaves the
            // positions still to come as they were. A failure ends the loop;
            // the badges removed before it stay removed.
            for (int i = lbBadgeIDs->count() - 1; i >= 0; --i) {
                if (!lbBadgeIDs->item(i)->isSelected())
                    continue;
                const QString badge = lbBadgeIDs->item(i)->text();
                CallScheduleServer(Command(
                    [id, badge](ISchedAdmin &server) { server.DeleteBadgeIDFromSchedule(id, badge); }));
                // takeItem removes the item from the list and hands over ownership, so it is
                // deleted here.
                delete lbBadgeIDs->takeItem(i);
            }
        }
    }
    sbRemoveCardsFromSchedule->setEnabled(false);
}

void TfrmMain::lbBadgeIDsClick()
{
    // Remove is enabled exactly when at least one badge is selected.
    sbRemoveCardsFromSchedule->setEnabled(!lbBadgeIDs->selectedItems().isEmpty());
}

void TfrmMain::UpdateAddBadgeButton()
{
    // Enabled only when the trimmed field is non-empty, a schedule is selected, and the badge is
    // not already listed. MatchFixedString without MatchCaseSensitive compares ignoring case. For
    // example, " AB12 " trims to "AB12", which matches a listed "ab12", so the button stays
    // disabled.
    const QString badge = RegionalText::Trim(edtBadgeIDNumber->text());
    const bool enable = !badge.isEmpty() && SelectedScheduleNode() != nullptr &&
                        lbBadgeIDs->findItems(badge, Qt::MatchFixedString).isEmpty();
    sbAddBadgeToSchedule->setEnabled(enable);
    // Beside the button: the badge it would add, or nothing.
    if (enable)
        stCurrentBadgeID->setText(badge);
    else
        stCurrentBadgeID->clear();
}
