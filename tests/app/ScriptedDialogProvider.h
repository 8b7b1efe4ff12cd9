#pragma once

// A dialog provider for tests: answers boxes from a script, records every box
// that came, and reports clearly every box nobody expected and every
// expectation no box used.

#include "unitDialogProvider.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

enum class TDialogKind
{
    Message,
    Information,
    Input,
    Error,
    StandardConfirmation,
    Form,
};

struct TDialogCall
{
    TDialogKind Kind = TDialogKind::Message;
    QString Caption;
    QString Text; // the message, or the input box's prompt
    TMsgDlgType Type = mtCustom;
    TMsgDlgButtons Buttons = 0;
    std::optional<TMsgDlgBtn> DefaultButton;
    int HelpContext = 0;
    QString Value; // the input box's initial value
    QChar PasswordChar;
    QString FormName; // the form's object name
    bool Expected = true;
};

class TScriptedDialogProvider final : public IDialogProvider
{
public:
    using TWhileOpen = std::function<void()>;
    // Acts on a form as the administrator would (fills it in, presses OK or
    // Cancel); the form's result is then the answer.
    using TFillForm = std::function<void(QDialog &form)>;

    // Queue the next box and the answer it gives. whileOpen runs while the
    // box is "open", as events would reach the window behind a modal box.
    void ExpectMessageBox(int result, TWhileOpen whileOpen = {});
    void ExpectInformationBox(TWhileOpen whileOpen = {});
    void ExpectInputBox(bool accept, const QString &value = QString(), TWhileOpen whileOpen = {});
    void ExpectErrorBox(TWhileOpen whileOpen = {});
    void ExpectStandardConfirmationBox(int result, TWhileOpen whileOpen = {});
    void ExpectForm(TFillForm fill);

    // Every box that came, expected or not, in order.
    const QList<TDialogCall> &Calls() const { return m_calls; }
    qsizetype PendingExpectations() const { return m_script.size(); }
    // Empty when every box was expected and every expectation was used;
    // otherwise one line per problem, for QVERIFY2.
    QString Problems() const;

    int MessageBox(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons,
                   std::optional<TMsgDlgBtn> defaultButton, int helpContext) override;
    void InformationBox(const QString &caption, const QString &text) override;
    bool InputBox(const QString &caption, const QString &prompt, QString &value, QChar passwordChar) override;
    void ErrorBox(const QString &text) override;
    int StandardConfirmationBox(const QString &text, TMsgDlgButtons buttons) override;
    // Never runs a modal loop: an unexpected form answers as a cancelled one.
    int ShowModal(QDialog &form) override;

    static QString KindName(TDialogKind kind);

private:
    struct TExpectation
    {
        TDialogKind Kind;
        int Result = mrNone;
        bool Accept = false;
        QString Value;
        TWhileOpen WhileOpen;
    };

    // Records the call and takes the next expectation when it is of this
    // kind; otherwise notes the unexpected box.
    std::optional<TExpectation> Take(TDialogCall call);

    QList<TExpectation> m_script;
    // What each expected form does, in the order of the forms.
    QList<TFillForm> m_forms;
    QList<TDialogCall> m_calls;
    QStringList m_unexpected;
};
