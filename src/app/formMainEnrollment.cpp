// The Enrollment tab: a badge number, the Windows user and domain it is
// assigned to, and the save.

#include "RegionalText.h"
#include "formMain.h"
#include "unitAPICommands.h"
#include "unitProtocolRules.h"
#include "unitTQVUser.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>

namespace {

// The look-up and save failure texts are passed to AskRetry; SaveFailedText serves both the badge
// save and the PIN reset, so the administrator sees one message for either step.
const QString LoadFailedText = QStringLiteral(
    "Badge data could not be retrieved.\r\nThe network may be down or the badge server may be unavailable.");
const QString SaveFailedText = QStringLiteral(
    "Failed to save badge data.\r\nThe network may be down or the badge server may be unavailable.");

// The administrator types at most this many characters into the badge
// number, the user name and the domain.
constexpr qsizetype FieldLimit = 50;

// Writes a field. Its limit stops typing only: a longer value the window
// writes (from the server) raises the limit to its length, so that it is
// shown, edited and saved back whole; raised before the text is set, as the
// line edit cuts what is longer than its limit.
void SetLimitedText(QLineEdit *edit, const QString &value)
{
    // Example: a 60-character name from the server sets the limit to 60 and is kept whole; an
    // empty or short value leaves the limit at 50.
    edit->setMaxLength(int(std::max(FieldLimit, value.size())));
    edit->setText(value);
}

bool IsNotSupported(const std::exception &error)
{
    // Only an OLE error carrying the API's not-supported code counts; any other exception returns
    // false, and the callers rethrow it into their retry loop.
    const auto *ole = dynamic_cast<const EOleException *>(&error);
    return ole && ole->ErrorCode() == APIErrors::NotSupported;
}

} // namespace

// --- Fields ----------------------------------------------------------------------

void TfrmMain::SetBadgeField(const QString &Value)
{
    // The schedules tab shows the badge its add button works with.
    stCurrentBadgeID->setText(RegionalText::Trim(Value));
    SetLimitedText(edtBadgeIDNumber, RegionalText::Trim(Value));
}

void TfrmMain::SetUserNameField(const QString &Value)
{
    SetLimitedText(edtUserName, RegionalText::Trim(Value));
}

void TfrmMain::SetDomainField(const QString &Value)
{
    // The domain goes into the combo box's line edit, so the limit applies to the editable text
    // and not to the items in the list.
    SetLimitedText(cboDomain->lineEdit(), RegionalText::Trim(Value));
}

// The badge number is left as it is; the force-PIN box is unchecked so that a reset asked for on
// one badge is not carried over to the next.
void TfrmMain::ClearUserFields()
{
    SetUserNameField(QString());
    SetDomainField(QString());
    cbForcePinReset->setChecked(false);
}

void TfrmMain::AddDomainToList(const QString &Domain)
{
    // Domains are listed upper-case, and MatchFixedString compares without case, so "corp" and
    // "CORP" make one entry.
    const QString domain = RegionalText::Trim(Domain.toUpper());
    if (domain.isEmpty() || cboDomain->findText(domain, Qt::MatchFixedString) >= 0)
        return;
    // Finds the first item that sorts after the new domain, keeping the list alphabetical: with A
    // and C listed, B stops at index 1.
    int index = 0;
    while (index < cboDomain->count() && cboDomain->itemText(index).compare(domain, Qt::CaseInsensitive) < 0)
        ++index;
    // Adding to the list never changes what the box shows.
    const QString shown = cboDomain->currentText();
    // Blocking signals keeps the insert and the restore of the edit text from emitting the box's
    // signals.
    const QSignalBlocker blocker(cboDomain);
    cboDomain->insertItem(index, domain);
    if (cboDomain->currentText() != shown)
        cboDomain->setEditText(shown);
}

// --- Enabling rules -------------------------------------------------------------------

void TfrmMain::edtBadgeIDNumberChange(QWidget *Sender)
{
    f_LastFocusedInput = Sender;
    // Each edit works out again whether the user fields may be used: a number of spaces only
    // leaves them disabled.
    const bool haveBadge = !RegionalText::Trim(edtBadgeIDNumber->text()).isEmpty();
    lblUserName->setEnabled(haveBadge);
    lblDomain->setEnabled(haveBadge);
    edtUserName->setEnabled(haveBadge);
    cboDomain->setEnabled(haveBadge);
    cbForcePinReset->setEnabled(haveBadge);
    UpdateAddBadgeButton();
}

void TfrmMain::edtBadgeIDNumberEnter()
{
    // Entering the badge field turns Save off, because UpdateSaveButton needs that field to be
    // unfocused.
    UpdateSaveButton();
}

void TfrmMain::UpdateSaveButton()
{
    // Save needs all three trimmed values and an unfocused badge field, so a number still being
    // typed, and not yet committed by edtBadgeIDNumberExit, cannot be saved.
    btnSave->setEnabled(!edtBadgeIDNumber->hasFocus() &&
                        !RegionalText::Trim(edtBadgeIDNumber->text()).isEmpty() &&
                        !RegionalText::Trim(edtUserName->text()).isEmpty() &&
                        !RegionalText::Trim(cboDomain->currentText()).isEmpty());
}

void TfrmMain::cboDomainChange()
{
    f_LastFocusedInput = cboDomain;
    MarkDataChanged();
}

void TfrmMain::MarkDataChanged()
{
    // Marks the badge as edited, so moving to another number asks through ConfirmDiscardChanges;
    // the status line is cleared so an old result does not describe edited data.
    f_DataChanged = true;
    UpdateSaveButton();
    SetStatusText(QString());
}

// --- Commit on leaving the badge field ------------------------------------------------

void TfrmMain::edtBadgeIDNumberExit()
{
    const QString b = RegionalText::Trim(edtBadgeIDNumber->text());
    // Nothing is committed when the trimmed number equals the committed one; only the save button
    // is updated.
    if (b != f_CurrentBadgeIDNumber) {
        if (ConfirmDiscardChanges()) {
            f_CurrentBadgeIDNumber = b;
            // The user fields are cleared before loading, so a failed load leaves them empty
            // instead of showing the previous badge's user.
            ClearUserFields();
            if (!b.isEmpty()) {
                if (LoadBadgeData()) {
                    // A record with neither name nor domain counts as a new badge and is prefilled
                    // with the last domain: after saving in CORP, the next new badge starts in
                    // CORP.
                    if (RegionalText::Trim(edtUserName->text()).isEmpty() &&
                        RegionalText::Trim(cboDomain->currentText()).isEmpty()) {
                        SetDomainField(f_LastDomain);
                        SetStatusText(QStringLiteral("New badge."));
                    } else {
                        SetStatusText(QStringLiteral("Badge data loaded."));
                    }
                } else {
                    SetStatusText(QStringLiteral("Failed to load badge data."));
                }
            }
            // Reset also for an empty number and after a failed load, so the newly committed badge
            // starts with no pending change.
            f_DataChanged = false;
        } else {
            SetBadgeField(f_CurrentBadgeIDNumber);
            // The number now equals f_CurrentBadgeIDNumber, so a held f_User record fills the
            // fields without a server call; otherwise the server is asked again.
            LoadBadgeData();
            SetStatusText(QStringLiteral("Reverted to badge \"") + f_CurrentBadgeIDNumber +
                          QStringLiteral("\"."));
        }
    }
    UpdateSaveButton();
}

bool TfrmMain::ConfirmDiscardChanges()
{
    TBadgeEventsSuppressed gate(*this);
    // No question is asked when no badge is committed or nothing was edited; the gate keeps badge
    // events off while the box is up.
    if (f_CurrentBadgeIDNumber.isEmpty() || !f_DataChanged)
        return true;
    return m_deps.Dialogs->MessageBox(windowTitle(),
                                      QStringLiteral("Discard changes to badge ") + f_CurrentBadgeIDNumber +
                                          QStringLiteral("?"),
                                      mtConfirmation, MsgDlgButtons({mbYes, mbNo})) == mrYes;
}

// --- Load ------------------------------------------------------------------------------

bool TfrmMain::LoadBadgeData()
{
    const QString b = RegionalText::Trim(edtBadgeIDNumber->text());

    // The record of the last look-up by number fills the tab without asking
    // the server.
    if (b == f_CurrentBadgeIDNumber && f_User) {
        // Only a non-empty domain replaces f_LastDomain, so a record without one keeps the prefill
        // for new badges.
        if (!f_User->NTDomain().isEmpty())
            f_LastDomain = f_User->NTDomain();
        AddDomainToList(f_User->NTDomain());
        SetDomainField(f_User->NTDomain());
        SetUserNameField(f_User->NTName());
        return true;
    }

    TBadgeEventsSuppressed gate(*this);
    SetStatusText(QStringLiteral("Loading badge data..."));
    for (;;) {
        try {
            // The protocol version is read in the same server call as the reply, so the rules that
            // open the reply match the server that sent it.
            const TVersionedReply reply = m_serverCalls->Wait([connection = ReadConnection(), b] {
                return TVersionedReply{connection->GetQVUserInfoFromID(b), connection->ProtocolVersion()};
            });
            const TQVUser user(TProtocolRules(uint32_t(reply.Version)).OpenGetReply(reply.Text));
            if (!user.NTDomain().isEmpty())
                f_LastDomain = user.NTDomain();
            AddDomainToList(user.NTDomain());
            SetDomainField(user.NTDomain());
            SetUserNameField(user.NTName());
            return true;
        } catch (const std::exception &error) {
            // Retrying repeats the whole look-up; declining returns false, leaving the fields as
            // they were before the call.
            if (!AskRetry(QStringLiteral("LoadBadgeData"),
                          QStringLiteral("Non-critical error retrieving badge data from badge data source"),
                          error, LoadFailedText))
                return false;
        }
    }
}

// --- Save ------------------------------------------------------------------------------

void TfrmMain::btnSaveClick()
{
    // On failure the fields are kept, so the administrator can correct them and save again.
    if (!SaveBadgeData()) {
        SetStatusText(QStringLiteral("Failed to save badge data."));
        return;
    }
    const QString number = RegionalText::Trim(edtBadgeIDNumber->text());
    const QString name = RegionalText::Trim(edtUserName->text());
    const QString domain = RegionalText::Trim(cboDomain->currentText());
    // Example: name jdoe and domain CORP give "jdoe/CORP"; if either is empty, the quoted
    // assignment in the status line is empty.
    const QString assignment =
        !name.isEmpty() && !domain.isEmpty() ? name + QLatin1Char('/') + domain : QString();

    // Focus returns to the badge field before it is emptied, and the committed number and change
    // flag are reset, so the next exit does not ask to discard anything.
    edtBadgeIDNumber->setFocus(Qt::OtherFocusReason);
    ClearUserFields();
    SetBadgeField(QString());
    f_DataChanged = false;
    f_CurrentBadgeIDNumber.clear();

    const QString assigned = QStringLiteral("Badge \"") + number + QStringLiteral("\" assigned to \"") +
                             assignment + QStringLiteral("\"");
    SetStatusText(assigned);
    SearchAgain();
    // The search writes its own status texts; the line ends with what the
    // save did.
    SetStatusText(assigned);
}

bool TfrmMain::SaveBadgeData()
{
    bool result = false;
    {
        TBadgeEventsSuppressed gate(*this);
        SetStatusText(QStringLiteral("Saving badge data..."));
        ShowStatusDisplay(QStringLiteral("Saving User"));
        for (;;) {
            try {
                // f_LastDomain takes the typed domain even when the save later fails or has
                // nothing to assign.
                f_LastDomain = RegionalText::Trim(cboDomain->currentText());
                AddDomainToList(f_LastDomain);

                // Starts from the held record's text, so fields not set here carry over; passwords
                // and NDS fields are emptied.
                TQVUser record(f_User ? f_User->GetQVUserInfo() : QString());
                record.SetBadgeID(RegionalText::Trim(edtBadgeIDNumber->text()));
                record.SetNTName(RegionalText::Trim(edtUserName->text()));
                record.SetNTDomain(f_LastDomain);
                // Example: domain CORP and name jdoe give the name "CORP/jdoe", domain first.
                record.SetQVName(f_LastDomain + QLatin1Char('/') + record.NTName());
                record.SetNTPassword(QByteArray());
                record.SetNDSName(QString());
                record.SetNDSTree(QString());
                record.SetNDSPassword(QByteArray());

                // Leaves with result still false, so btnSaveClick reports a failed save.
                if (record.NTName().isEmpty() && record.NTDomain().isEmpty())
                    break; // nothing to assign: give up without a word

                const QString text = record.GetQVUserInfo();
                // A new badge, or one other than the held record, is added; the held badge is
                // edited by passing its old record text together with the new one.
                if (!f_User || f_User->BadgeID() != record.BadgeID()) {
                    m_serverCalls->Wait(
                        [connection = WriteConnection(), text] { connection->AddUser(text); });
                } else {
                    try {
                        m_serverCalls->Wait([connection = WriteConnection(), held = f_User->GetQVUserInfo(),
                                             text] { connection->EditUser(held, text); });
                    } catch (const std::exception &error) {
                        // A server that cannot edit is reported in a box, and the save still
                        // counts as done, so the PIN reset and the refresh run.
                        if (!IsNotSupported(error))
                            throw;
                        m_deps.Dialogs->InformationBox(
                            windowTitle(),
                            QStringLiteral("This version of the server does not support editing users"));
                    }
                }
                result = true;
                break;
            } catch (const std::exception &error) {
                result = false;
                // The status display is hidden before the retry box and again after the loop,
                // covering both the success and the give-up paths.
                HideStatusDisplay();
                if (!AskRetry(QStringLiteral("SaveBadgeData"),
                              QStringLiteral("Non-critical error saving badge data to badge data source"),
                              error, SaveFailedText))
                    break;
            }
        }
        HideStatusDisplay();
    }
    // Runs after the gate has ended badge suppression; ResetPin's outcome does not change the
    // result returned.
    if (result) {
        ResetPin();
        RefreshServerInfo();
    }
    return result;
}

QString TfrmMain::PinTimeText()
{
    // The PIN reset record carries the current time in UTC, formatted by RegionalText.
    return RegionalText::DateTimeText(QDateTime::currentDateTimeUtc());
}

bool TfrmMain::ResetPin()
{
    // A hidden panel (the protocol rules offer no PIN reset) or an unchecked box means there is
    // nothing to do, and this counts as success.
    if (pnlPinReset->isHidden() || !cbForcePinReset->isChecked())
        return true;
    for (;;) {
        try {
            const QString record =
                APIText::PinResetRecord(RegionalText::Trim(edtBadgeIDNumber->text()), PinTimeText());
            try {
                m_serverCalls->Wait(
                    [connection = WriteConnection(), record] { connection->SetPinData(record); });
            } catch (const std::exception &error) {
                // As with editing, a server without PIN reset gets an information box and counts
                // as done; other errors go to the retry prompt.
                if (!IsNotSupported(error))
                    throw;
                m_deps.Dialogs->InformationBox(
                    windowTitle(),
                    QStringLiteral("This version of the server does not support resetting pin."));
            }
            return true;
        } catch (const std::exception &error) {
            HideStatusDisplay();
            if (!AskRetry(QStringLiteral("ResetPin"),
                          QStringLiteral("Non-critical error saving badge data to badge data source"), error,
                          SaveFailedText))
                return false;
        }
    }
}
