/*
 * Answers dialog requests from a queue of expectations. Each Expect method appends one entry to
 * m_script, and each box method fills a TDialogCall describing the request and hands it to Take.
 * Take logs the call in m_calls and dequeues the head only when its kind matches. A matched entry
 * runs its WhileOpen hook and supplies the answer; a mismatch is logged as a problem, and the
 * caller answers as a closed box would. Form fill functions wait in m_forms beside their Form
 * entries, and Problems later joins the surprises with every entry still queued.
 */
#include "ScriptedDialogProvider.h"

#include <QGuiApplication>
#include <QtGlobal>

void TScriptedDialogProvider::ExpectMessageBox(int result, TWhileOpen whileOpen)
{
    // Accept stays false for every kind except the input box, which is the only one that reads it.
    m_script.append({TDialogKind::Message, result, false, QString(), std::move(whileOpen)});
}

void TScriptedDialogProvider::ExpectInformationBox(TWhileOpen whileOpen)
{
    m_script.append({TDialogKind::Information, mrOk, false, QString(), std::move(whileOpen)});
}

void TScriptedDialogProvider::ExpectInputBox(bool accept, const QString &value, TWhileOpen whileOpen)
{
    // A declined input box stores mrCancel, though InputBox looks only at Accept and Value.
    m_script.append({TDialogKind::Input, accept ? mrOk : mrCancel, accept, value, std::move(whileOpen)});
}

void TScriptedDialogProvider::ExpectErrorBox(TWhileOpen whileOpen)
{
    m_script.append({TDialogKind::Error, mrOk, false, QString(), std::move(whileOpen)});
}

void TScriptedDialogProvider::ExpectStandardConfirmationBox(int result, TWhileOpen whileOpen)
{
    m_script.append({TDialogKind::StandardConfirmation, result, false, QString(), std::move(whileOpen)});
}

void TScriptedDialogProvider::ExpectForm(TFillForm fill)
{
    // The fill goes to m_forms; only ExpectForm appends there and only a matched ShowModal takes
    // from it, so the two lists keep the same order.
    m_script.append({TDialogKind::Form, mrNone, false, QString(), {}});
    m_forms.append(std::move(fill));
}

QString TScriptedDialogProvider::KindName(TDialogKind kind)
{
    switch (kind) {
    case TDialogKind::Message:
        return QStringLiteral("message box");
    case TDialogKind::Information:
        return QStringLiteral("information box");
    case TDialogKind::Input:
        return QStringLiteral("input box");
    case TDialogKind::Error:
        return QStringLiteral("error box");
    case TDialogKind::StandardConfirmation:
        return QStringLiteral("standard confirmation box");
    case TDialogKind::Form:
        return QStringLiteral("form");
    }
    // Reached only for a value outside the enumerators.
    return QString();
}

QString TScriptedDialogProvider::Problems() const
{
    // Surprises come first, in the order they came, then one line for each expectation still
    // queued; for example, one surprise and one unused box give two lines.
    QStringList problems = m_unexpected;
    for (const TExpectation &expectation : m_script)
        problems.append(QStringLiteral("expected %1 never came").arg(KindName(expectation.Kind)));
    return problems.join(QLatin1Char('\n'));
}

std::optional<TScriptedDialogProvider::TExpectation> TScriptedDialogProvider::Take(TDialogCall call)
{
    // Only the head is compared, and a mismatch does not consume it, so the expected box can still
    // come later. The call is logged with its Expected flag either way, and TAbortingDialogs reads
    // that flag straight after.
    const bool matches = !m_script.isEmpty() && m_script.first().Kind == call.Kind;
    call.Expected = matches;
    m_calls.append(call);
    if (!matches) {
        const QString expected =
            m_script.isEmpty() ? QStringLiteral("no box") : KindName(m_script.first().Kind);
        const QString problem = QStringLiteral("unexpected %1 \"%2\": \"%3\" (expected %4)")
                                    .arg(KindName(call.Kind), call.Caption, call.Text, expected);
        m_unexpected.append(problem);
        // Logged as critical so it shows in the test output; tests that provoke it on purpose
        // declare it with ignoreMessage.
        qCritical("TScriptedDialogProvider: %s", qPrintable(problem));
        return std::nullopt;
    }
    TExpectation expectation = m_script.takeFirst();
    // The hook runs after the entry has left the queue, so a box that the hook opens meets the
    // next entry.
    if (expectation.WhileOpen)
        expectation.WhileOpen();
    return expectation;
}

int TScriptedDialogProvider::MessageBox(const QString &caption, const QString &text, TMsgDlgType type,
                                        TMsgDlgButtons buttons, std::optional<TMsgDlgBtn> defaultButton,
                                        int helpContext)
{
    TDialogCall call;
    call.Kind = TDialogKind::Message;
    call.Caption = caption;
    call.Text = text;
    call.Type = type;
    call.Buttons = buttons;
    call.DefaultButton = defaultButton;
    call.HelpContext = helpContext;
    const auto expectation = Take(call);
    // An unexpected box answers as a closed box does.
    return expectation ? expectation->Result : int(mrCancel);
}

void TScriptedDialogProvider::InformationBox(const QString &caption, const QString &text)
{
    TDialogCall call;
    call.Kind = TDialogKind::Information;
    call.Caption = caption;
    call.Text = text;
    call.Type = mtInformation;
    call.Buttons = MsgDlgButtons({mbOK});
    Take(call);
}

bool TScriptedDialogProvider::InputBox(const QString &caption, const QString &prompt, QString &value,
                                       QChar passwordChar)
{
    TDialogCall call;
    call.Kind = TDialogKind::Input;
    call.Caption = caption;
    call.Text = prompt;
    call.Buttons = MsgDlgButtons({mbOK, mbCancel});
    call.Value = value;
    call.PasswordChar = passwordChar;
    const auto expectation = Take(call);
    // Nothing is written back on a decline or a surprise.
    if (!expectation || !expectation->Accept)
        return false;
    value = expectation->Value;
    return true;
}

void TScriptedDialogProvider::ErrorBox(const QString &text)
{
    TDialogCall call;
    call.Kind = TDialogKind::Error;
    // The caption is the application's display name, which is what the real error box shows.
    call.Caption = QGuiApplication::applicationDisplayName();
    call.Text = text;
    call.Type = mtError;
    call.Buttons = MsgDlgButtons({mbOK});
    Take(call);
}

int TScriptedDialogProvider::StandardConfirmationBox(const QString &text, TMsgDlgButtons buttons)
{
    TDialogCall call;
    call.Kind = TDialogKind::StandardConfirmation;
    call.Caption = QStringLiteral("Confirm");
    call.Text = text;
    call.Type = mtConfirmation;
    call.Buttons = buttons;
    const auto expectation = Take(call);
    return expectation ? expectation->Result : int(mrCancel);
}

int TScriptedDialogProvider::ShowModal(QDialog &form)
{
    TDialogCall call;
    call.Kind = TDialogKind::Form;
    call.Caption = form.windowTitle();
    call.FormName = form.objectName();
    // Preset to Rejected, so an unexpected form, or one without a fill function, answers that; a
    // fill may change it by accepting or rejecting the form.
    form.setResult(QDialog::Rejected);
    if (Take(call)) {
        const TFillForm fill = m_forms.takeFirst();
        if (fill)
            fill(form);
    }
    return form.result();
}
