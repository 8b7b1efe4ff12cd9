// The Maintenance tab (search, results list, delete) and the look-up by
// number that its Edit action shares with badge taps.

#include "ParallelWork.h"
#include "RegionalText.h"
#include "formMain.h"
#include "unitAPICommands.h"
#include "unitClientConfiguration.h"
#include "unitProtocolRules.h"
#include "unitTQVUser.h"
#include "unitThreadedStringList.h"
#include "unitTickSource.h"
#include "unitUserListModel.h"

#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QThread>
#include <QTreeView>
#include <algorithm>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A long result list has its records built on several threads at once:
// building is pure text work, and 100,000 of them take a noticeable moment.
std::vector<std::unique_ptr<TQVUser>> BuildUsers(const QStringList &records)
{
    constexpr qsizetype SharedFrom = 10000;
    std::vector<std::unique_ptr<TQVUser>> users(size_t(records.size()));
    const qsizetype shares = records.size() >= SharedFrom ? qsizetype(UsefulThreadCount()) : 1;
    RunInParallel(size_t(shares), [&records, &users, shares](std::size_t share) {
        const qsizetype end = records.size() * qsizetype(share + 1) / shares;
        for (qsizetype i = records.size() * qsizetype(share) / shares; i < end; ++i)
            users[size_t(i)] = std::make_unique<TQVUser>(records.at(i));
    });
    return users;
}

// Frees the records of the previous search on a thread of its own, while
// the window waits for the server's new list; waits for that thread when it
// goes out of scope.
class TBackgroundRelease
{
public:
    explicit TBackgroundRelease(std::vector<TObject *> objects)
    {
        if (objects.empty())
            return;
        auto shared = std::make_shared<std::vector<TObject *>>(std::move(objects));
        try {
            m_thread = std::thread([shared] { FreeAll(*shared); });
        } catch (const std::system_error &) {
            FreeAll(*shared);
        }
    }
    TBackgroundRelease(const TBackgroundRelease &) = delete;
    TBackgroundRelease &operator=(const TBackgroundRelease &) = delete;
    ~TBackgroundRelease()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    static void FreeAll(std::vector<TObject *> &objects)
    {
        for (TObject *&object : objects) {
            try {
                TObject::Free(std::exchange(object, nullptr));
            } catch (...) {
                // A record has nothing to release but its memory, which Free
                // gives back also when it raises.
            }
        }
    }

    std::thread m_thread;
};

// Takes the records out of an owning list and empties it.
std::vector<TObject *> TakeObjects(TThreadedStringList &list)
{
    std::vector<TObject *> objects;
    list.WriteLock();
    const auto unlock = qScopeGuard([&list] { list.WriteUnLock(); });
    if (list.OwnsObjects()) {
        objects.reserve(size_t(list.Count()));
        for (int32_t i = 0; i < list.Count(); ++i) {
            if (TObject *object = list.Objects(i)) {
                objects.push_back(object);
                list.SetObject(i, nullptr);
            }
        }
    }
    list.Clear();
    return objects;
}

// Runs the given step when the scope ends, also when it ends by an error.
template<class F>
class TFinally
{
public:
    explicit TFinally(F step) : m_step(std::move(step)) {}
    ~TFinally() { m_step(); }
    TFinally(const TFinally &) = delete;
    TFinally &operator=(const TFinally &) = delete;

private:
    F m_step;
};

} // namespace

// --- Search ------------------------------------------------------------------------

void TfrmMain::btnUserNameSearchClick()
{
    ShowStatusDisplay(QStringLiteral("Retrieving data from server..."));
    const TFinally hide([this] {
        try {
            HideStatusDisplay();
        } catch (const std::exception &) {
        }
    });
    m_resultsModel->Clear();
    QString filter = edtUserNameFilter->text();
    if (RegionalText::Trim(filter).isEmpty()) {
        edtUserNameFilter->clear();
        filter.clear();
    }
    SearchUsers(filter);
    FillResultsList();
    UpdateResultButtons();
}

void TfrmMain::SearchAgain()
{
    // Only while the server offers searches: a server that has none would
    // answer every save with a box about a search nobody asked for.
    if (pcOptions->isTabVisible(pcOptions->indexOf(tsMaintenance)))
        btnUserNameSearchClick();
}

void TfrmMain::SearchUsers(const QString &Filter)
{
    SetStatusText(QStringLiteral("Initiating search..."));
    const TFinally done([this] { SetStatusText(QStringLiteral("Search complete.")); });
    m_resultsModel->Clear();
    const TBackgroundRelease previousResults(TakeObjects(*f_UserListCache));

    TVersionedReply reply;
    try {
        reply = m_serverCalls->Wait(
            [connection = WriteConnection(), request = APIText::UserSearchFilter(Filter)] {
                return TVersionedReply{connection->GetAllUsers(request), connection->ProtocolVersion()};
            });
    } catch (const std::exception &) {
        m_deps.Dialogs->InformationBox(
            windowTitle(),
            QStringLiteral(
                "Unable to contact the server, or the server returned an error.  Please try again."));
        return;
    }
    const TProtocolRules rules(uint32_t(reply.Version));
    if (!rules.CanSearchUsers()) {
        m_deps.Dialogs->InformationBox(
            windowTitle(),
            QStringLiteral("This version of the server does not support performing user searches."));
        return;
    }

    // Reading a long list and building its records is work the window need
    // not wait for either.
    std::vector<std::unique_ptr<TQVUser>> users = m_serverCalls->Wait([xml = std::move(reply.Text), rules] {
        return BuildUsers(APIText::ReadUserList(xml, rules.UserListUnprotect()));
    });

    f_UserListCache->WriteLock();
    const TFinally unlock([this] { f_UserListCache->WriteUnLock(); });
    f_UserListCache->SetCapacity(std::max<int32_t>(f_UserListCache->Capacity(), int32_t(users.size())));
    for (std::unique_ptr<TQVUser> &user : users) {
        if (user->NTName().isEmpty() && user->NDSName().isEmpty()) {
            m_deps.Dialogs->InformationBox(
                windowTitle(),
                QStringLiteral("Unable to decode User Information. Unsupported server version."));
            return;
        }
        const QString badgeID = user->BadgeID();
        f_UserListCache->AddObject(badgeID, user.get());
        user.release();
    }
}

void TfrmMain::FillResultsList()
{
    m_resultsModel->Rebuild();
}

QList<int> TfrmMain::SelectedResultRows() const
{
    QList<int> rows;
    for (const QModelIndex &index : lbUserSearchResults->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TfrmMain::UpdateResultButtons()
{
    const QItemSelection selection = lbUserSearchResults->selectionModel()->selection();
    qsizetype selected = 0;
    for (const QItemSelectionRange &range : selection) {
        selected += range.height();
        if (selected > 1)
            break;
    }
    if (selected > 1)
        selected = SelectedResultRows().size();
    btnDelete->setEnabled(selected >= 1);
    btnEdit->setEnabled(selected == 1);
}

// --- Delete -------------------------------------------------------------------------

void TfrmMain::btnDeleteClick()
{
    if (m_deps.Dialogs->StandardConfirmationBox(
            QStringLiteral("Are you sure you want to delete the selected items?"),
            MsgDlgButtons({mbYes, mbNo})) != mrYes)
        return;

    QStringList failed;
    ShowStatusDisplay(QStringLiteral("Deleting Users..."));
    {
        const TFinally hide([this] {
            try {
                HideStatusDisplay();
            } catch (const std::exception &) {
            }
        });
        for (const int row : SelectedResultRows()) {
            const TQVUser *user = m_resultsModel->Record(row);
            if (!user)
                continue;
            const QString badgeID = user->BadgeID();
            try {
                m_serverCalls->Wait(
                    [connection = WriteConnection(), badgeID] { connection->DeleteUser(badgeID); });
            } catch (const std::exception &) {
                failed.append(badgeID);
            }
        }
    }
    if (!failed.isEmpty()) {
        QString text = QStringLiteral("The following badge IDs could not be removed:\r\n");
        for (const QString &badgeID : failed)
            text += badgeID + QStringLiteral("\r\n");
        m_deps.Dialogs->InformationBox(windowTitle(), text);
    }
    btnUserNameSearchClick();
    RefreshServerInfo();
}

// --- Edit and the look-up by number ----------------------------------------------------

void TfrmMain::btnEditClick()
{
    const QList<int> rows = SelectedResultRows();
    if (rows.size() != 1)
        return;
    const TQVUser *user = m_resultsModel->Record(rows.first());
    if (!user)
        return;
    const QString badgeID = user->BadgeID();
    pcOptions->setCurrentWidget(tsEnrollment);
    LookupBadgeByID(0, badgeID);
}

void TfrmMain::lbUserSearchResults1DblClick()
{
    btnEditClick();
}

void TfrmMain::LookupBadgeByID(int32_t BitCount, const QString &BadgeID)
{
    const auto lookUp = [connection = ReadConnection(), BadgeID] {
        return TVersionedReply{connection->GetQVUserInfoFromID(BadgeID), connection->ProtocolVersion()};
    };
    // The badge-tap thread asks on its own thread; the window's own thread
    // waits for the answer without freezing.
    const TVersionedReply reply =
        QThread::currentThread() == thread() ? m_serverCalls->Wait(lookUp) : lookUp();
    auto user = std::make_unique<TQVUser>(TProtocolRules(uint32_t(reply.Version)).OpenGetReply(reply.Text));
    user->SetBitCount(BitCount);
    user->SetBadgeID(BadgeID);
    // The window takes the record over on its own thread, when it handles
    // the message.
    QCoreApplication::postEvent(this, new TBadgeReadyEvent(std::move(user)));
}

void TfrmMain::TakeOverBadge(std::unique_ptr<TQVUser> User)
{
    f_User = std::move(User);
    // A badge looked up by number is for this window: the taps are taken
    // back from the standard badge handling at once.
    CompleteTakeOver();
    try {
        SetStandardBadgeScanningEnabled(false);
    } catch (const std::exception &error) {
        WarnHandOverFailure("badge ready", error);
    }
    ApplyBadgeData(f_User->BadgeID(), f_User->NTDomain(), f_User->NTName());
}

void TfrmMain::ApplyBadgeData(QString BadgeID, QString Domain, QString Name)
{
    const uint32_t now = m_deps.Ticks->TickCount();
    // A badge within a second of the previous one is dropped; a counter that
    // wrapped counts as a second gone.
    if ((now < f_BadgeLastCalledTime || now - f_BadgeLastCalledTime > 1000) && BadgeEventsEnabled()) {
        if (BadgeID == f_CurrentBadgeIDNumber) {
            // The same badge is committed again, dropping a pending change.
            f_CurrentBadgeIDNumber.clear();
            SetBadgeField(QString());
        }
        const bool enrollmentShown = pcOptions->currentWidget() == tsEnrollment;
        if (enrollmentShown) {
            edtBadgeIDNumber->setFocus(Qt::OtherFocusReason);
            QCoreApplication::processEvents();
        }
        SetBadgeField(BadgeID);
        SetUserNameField(Name);
        SetDomainField(Domain);
        if (enrollmentShown && !BadgeID.isEmpty()) {
            // Leaving the badge field commits the number.
            edtUserName->setFocus(Qt::OtherFocusReason);
            QCoreApplication::processEvents();
        }

        m_resultsModel->Clear();
        f_UserListCache->WriteLock();
        {
            const TFinally unlock([this] { f_UserListCache->WriteUnLock(); });
            f_UserListCache->Clear();
            auto user = std::make_unique<TQVUser>();
            user->SetBadgeID(BadgeID);
            user->SetNTName(Name);
            user->SetNTDomain(Domain);
            user->SetNDSName(QString());
            user->SetNDSTree(QString());
            f_UserListCache->AddObject(BadgeID, user.get());
            user.release();
        }
        FillResultsList();
    }
    f_BadgeLastCalledTime = now;
}
