#pragma once

// The one way the main window asks and informs the user, so that tests can
// put a scripted fake in place of the modal boxes.

#include "unitBRXDialogs.h"

#include <QChar>
#include <QDialog>
#include <QString>
#include <optional>

class IDialogProvider
{
public:
    virtual ~IDialogProvider() = default;

    // The message box; answers the result of the pressed button (mrCancel
    // when it was closed). Without a default button the usual one is taken
    // (OK, else Yes, else Retry).
    virtual int MessageBox(const QString &caption, const QString &text, TMsgDlgType type,
                           TMsgDlgButtons buttons, std::optional<TMsgDlgBtn> defaultButton = std::nullopt,
                           int helpContext = 0) = 0;

    // The information box: one OK button.
    virtual void InformationBox(const QString &caption, const QString &text) = 0;

    // The input box: true when OK was pressed, and then value holds the
    // edited text; otherwise value is left as it was.
    virtual bool InputBox(const QString &caption, const QString &prompt, QString &value,
                          QChar passwordChar = QChar()) = 0;

    // The application's standard error box for an error that escaped an
    // event handler: the error's text, the application title, one OK button.
    virtual void ErrorBox(const QString &text) = 0;

    // The platform's stock confirmation box (question icon, title "Confirm"),
    // not the program's own message form; answers mrYes, mrNo, ... or
    // mrCancel when it was closed.
    virtual int StandardConfirmationBox(const QString &text, TMsgDlgButtons buttons) = 0;

    // Shows one of the program's own forms (the schedule editor) modally and
    // answers its result (QDialog::Accepted after OK).
    virtual int ShowModal(QDialog &form) { return form.exec(); }
};

// Shows the real boxes.
class TBRXDialogProvider final : public IDialogProvider
{
public:
    int MessageBox(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons,
                   std::optional<TMsgDlgBtn> defaultButton, int helpContext) override;
    void InformationBox(const QString &caption, const QString &text) override;
    bool InputBox(const QString &caption, const QString &prompt, QString &value, QChar passwordChar) override;
    void ErrorBox(const QString &text) override;
    int StandardConfirmationBox(const QString &text, TMsgDlgButtons buttons) override;
};
