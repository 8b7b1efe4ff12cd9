#pragma once

// The program's own message box, information box and input box. The message
// form is laid out like a standard message box (icon, wrapped text, a row of
// buttons) but takes its title from the caller, carries the text a second time
// for assistive tools, can close itself after a timeout, closes when the
// desktop session ends and copies its content to the clipboard on Ctrl+C.

#include <QChar>
#include <QDialog>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

class QLabel;
class QKeyEvent;
class QPushButton;
class QShowEvent;
class QTimer;

// What the caller passes as type; each selects the icon and the standard title.
enum TMsgDlgType : int
{
    mtWarning = 0,
    mtError = 1,
    mtInformation = 2,
    mtConfirmation = 3,
    mtCustom = 4,
};

// Button kinds in their fixed order; a button set has bit n for kind n.
enum TMsgDlgBtn : int
{
    mbYes = 0,
    mbNo = 1,
    mbOK = 2,
    mbCancel = 3,
    mbAbort = 4,
    mbRetry = 5,
    mbIgnore = 6,
    mbAll = 7,
    mbNoToAll = 8,
    mbYesToAll = 9,
    mbHelp = 10,
    mbClose = 11,
};
constexpr int MsgDlgButtonKindCount = 12;

using TMsgDlgButtons = uint16_t;

constexpr TMsgDlgButtons MsgDlgButtons(std::initializer_list<TMsgDlgBtn> kinds)
{
    TMsgDlgButtons set = 0;
    for (TMsgDlgBtn kind : kinds)
        set = static_cast<TMsgDlgButtons>(set | (1u << kind));
    return set;
}

constexpr bool HasButton(TMsgDlgButtons set, TMsgDlgBtn kind)
{
    return (set & (1u << kind)) != 0;
}

// The result a dialog closes with; 0 is never returned by a closed dialog.
enum TModalResult : int
{
    mrNone = 0,
    mrOk = 1,
    mrCancel = 2,
    mrAbort = 3,
    mrRetry = 4,
    mrIgnore = 5,
    mrYes = 6,
    mrNo = 7,
    mrClose = 8,
    mrAll = 12,
    mrNoToAll = 13,
    mrYesToAll = 14,
};

// Control name, caption and result of one button kind.
struct TMsgDlgButtonInfo
{
    const char *Name;
    const char *Caption;
    int Result;
};
const TMsgDlgButtonInfo &MsgDlgButtonInfo(TMsgDlgBtn kind);

// OK when the set has OK, else Yes when it has Yes, else Retry (which is no
// default at all when the set has no Retry button).
TMsgDlgBtn DefaultButtonFor(TMsgDlgButtons buttons);
// The button Escape presses: Cancel, else No, else OK, else none.
std::optional<TMsgDlgBtn> CancelButtonFor(TMsgDlgButtons buttons);

class TMessageForm : public QDialog
{
    Q_OBJECT

public:
    using TTimerEvent = std::function<void(TMessageForm *sender)>;

    ~TMessageForm() override;

    // Seconds until an unanswered box closes with the cancel result.
    int Timeout() const;
    void SetTimeout(int seconds);
    bool TimeoutEnabled() const;
    void SetTimeoutEnabled(bool enabled);

    int HelpContext() const { return f_HelpContext; }
    void SetHelpContext(int helpContext) { f_HelpContext = helpContext; }
    const QString &HelpFile() const { return f_HelpFile; }
    void SetHelpFile(const QString &helpFile) { f_HelpFile = helpFile; }

    const QString &MessageText() const { return f_Text; }
    // What Ctrl+C puts on the clipboard: title, text and button captions
    // between lines of hyphens, every line ended by CR LF.
    QString FormText() const;

    // The buttons in kind order, the default (may be null) and the cancel
    // button (may be null).
    const QList<QPushButton *> &Buttons() const { return f_Buttons; }
    QPushButton *DefaultButton() const { return f_DefaultButton; }
    QPushButton *CancelButton() const { return f_CancelButton; }

public Q_SLOTS:
    // The desktop session is ending: let it end and close as cancelled.
    void SessionEnding();
    void reject() override;

Q_SIGNALS:
    // The Help button was pressed; it shows help instead of closing.
    void HelpRequested(const QString &helpFile, int helpContext);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    friend std::unique_ptr<TMessageForm> CreateTimedMessageForm(const QString &text, TMsgDlgType type,
                                                                TMsgDlgButtons buttons,
                                                                TMsgDlgBtn defaultButton,
                                                                TTimerEvent timerEvent);

    explicit TMessageForm(TTimerEvent timerEvent);

    void CopyToClipboard();
    bool PressMnemonic(QChar key);
    void ShowHelp();

    QTimer *tmrTimeout = nullptr;
    TTimerEvent f_TimerEvent;
    QTimer *tmrCancelDialog = nullptr;
    QLabel *Message = nullptr;
    QLabel *hiddenmsg = nullptr;

    QString f_Text;
    int f_HelpContext = 0;
    QString f_HelpFile;
    QList<QPushButton *> f_Buttons;
    QPushButton *f_DefaultButton = nullptr;
    QPushButton *f_CancelButton = nullptr;
};

// A new, laid out and not yet shown message form.
std::unique_ptr<TMessageForm> CreateTimedMessageForm(const QString &text, TMsgDlgType type,
                                                     TMsgDlgButtons buttons, TMsgDlgBtn defaultButton,
                                                     TMessageForm::TTimerEvent timerEvent);

// Shows the message form modally and answers the result of the pressed
// button. X and Y place the form when 0 or more; both negative centre it.
int TimedMessageDlg(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons,
                    int helpContext, int x, int y, const QString &helpFile, TMsgDlgBtn defaultButton,
                    int timeoutSeconds, TMessageForm::TTimerEvent timerEvent);
int TimedMessageDlg(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons,
                    int helpContext, int x, int y, int timeoutSeconds);

int MessageDlgPosHelpEx(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons,
                        int helpContext, int x, int y, const QString &helpFile, TMsgDlgBtn defaultButton);
int MessageDlgPosHelpEx(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons,
                        int helpContext, int x, int y, const QString &helpFile);
int MessageDlgEx(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons);

// The information box: type information, one OK button.
void ShowMessagePosEx(const QString &caption, const QString &text, int x, int y, int timeoutSeconds);
void ShowMessagePosEx(const QString &caption, const QString &text, int x, int y);
void ShowMessageEx(const QString &caption, const QString &text);

// The input box: true when OK was pressed, and then value holds the edited
// text; otherwise value is left as it was. A password character other than
// the null character masks the input.
bool InputQueryEx(const QString &caption, const QString &prompt, QString &value,
                  QChar passwordChar = QChar());
