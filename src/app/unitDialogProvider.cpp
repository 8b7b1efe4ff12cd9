/*
 * The real dialog provider: message, information, input and error boxes are passed on to the
 * program's own dialog helpers, while the stock confirmation box is built here with QMessageBox.
 */
#include "unitDialogProvider.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

int TBRXDialogProvider::MessageBox(const QString &caption, const QString &text, TMsgDlgType type,
                                   TMsgDlgButtons buttons, std::optional<TMsgDlgBtn> defaultButton,
                                   int helpContext)
{
    // With neither a default button nor a help context the plain call is enough; otherwise the
    // fuller call is used, and a missing default button falls back to DefaultButtonFor(buttons).
    if (!defaultButton && helpContext == 0)
        return MessageDlgEx(caption, text, type, buttons);
    return MessageDlgPosHelpEx(caption, text, type, buttons, helpContext, -1, -1, QString(),
                               defaultButton.value_or(DefaultButtonFor(buttons)));
}

void TBRXDialogProvider::InformationBox(const QString &caption, const QString &text)
{
    ShowMessageEx(caption, text);
}

bool TBRXDialogProvider::InputBox(const QString &caption, const QString &prompt, QString &value,
                                  QChar passwordChar)
{
    return InputQueryEx(caption, prompt, value, passwordChar);
}

void TBRXDialogProvider::ErrorBox(const QString &text)
{
    MessageDlgEx(QGuiApplication::applicationDisplayName(), text, mtError, MsgDlgButtons({mbOK}));
}

int TBRXDialogProvider::StandardConfirmationBox(const QString &text, TMsgDlgButtons buttons)
{
    // Buttons are added in kind order with Help skipped; each carries its modal result in a
    // property that is read back after exec, and Escape maps to CancelButtonFor(buttons) when
    // there is one.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    QPushButton *defaultButton = nullptr;
    for (int kind = 0; kind < MsgDlgButtonKindCount; ++kind) {
        if (!HasButton(buttons, TMsgDlgBtn(kind)) || kind == mbHelp)
            continue;
        const TMsgDlgButtonInfo &info = MsgDlgButtonInfo(TMsgDlgBtn(kind));
        QPushButton *button = box.addButton(QString::fromLatin1(info.Caption), QMessageBox::ActionRole);
        button->setProperty("modalResult", info.Result);
        if (TMsgDlgBtn(kind) == DefaultButtonFor(buttons))
            defaultButton = button;
        if (std::optional<TMsgDlgBtn> cancel = CancelButtonFor(buttons);
            cancel && *cancel == TMsgDlgBtn(kind))
            box.setEscapeButton(button);
    }
    if (defaultButton)
        box.setDefaultButton(defaultButton);
    box.exec();
    const QAbstractButton *clicked = box.clickedButton();
    // Closing the box without a click leaves clickedButton null, which answers mrCancel.
    return clicked ? clicked->property("modalResult").toInt() : int(mrCancel);
}
