#include "unitDialogProvider.h"

#include <QGuiApplication>

int TBRXDialogProvider::MessageBox(const QString &caption, const QString &text, TMsgDlgType type,
                                   TMsgDlgButtons buttons, std::optional<TMsgDlgBtn> defaultButton,
                                   int helpContext)
{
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
