#pragma once

// Builds the Administrator window for a test: a configuration store that
// selects the TCP data source, the fake server behind both connections, the
// scripted dialog provider and a clock the test moves by hand. The window is
// shown and active, so that focus moves as the administrator's would.

#include "FakeBadgeServer.h"
#include "ScriptedDialogProvider.h"
#include "formMain.h"
#include "unitTickSource.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

class TFakeTickSource final : public ITickSource
{
public:
    uint32_t Now = 100000;
    uint32_t TickCount() override { return Now; }
};

// Forwards to the scripted provider, but answers a message box nobody
// expected with Abort, so that a surprise in a retry loop ends the loop
// instead of retrying for ever (the surprise is still reported).
class TAbortingDialogs final : public IDialogProvider
{
public:
    explicit TAbortingDialogs(std::shared_ptr<TScriptedDialogProvider> script) : m_script(std::move(script))
    {}

    int MessageBox(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons,
                   std::optional<TMsgDlgBtn> defaultButton, int helpContext) override
    {
        const int result = m_script->MessageBox(caption, text, type, buttons, defaultButton, helpContext);
        return m_script->Calls().last().Expected ? result : int(mrAbort);
    }
    void InformationBox(const QString &caption, const QString &text) override
    {
        m_script->InformationBox(caption, text);
    }
    bool InputBox(const QString &caption, const QString &prompt, QString &value, QChar passwordChar) override
    {
        return m_script->InputBox(caption, prompt, value, passwordChar);
    }
    void ErrorBox(const QString &text) override { m_script->ErrorBox(text); }
    int StandardConfirmationBox(const QString &text, TMsgDlgButtons buttons) override
    {
        return m_script->StandardConfirmationBox(text, buttons);
    }
    int ShowModal(QDialog &form) override { return m_script->ShowModal(form); }

private:
    std::shared_ptr<TScriptedDialogProvider> m_script;
};

class TFormMainFixture
{
public:
    // machineReg: the machine hive; the default selects TCPSERVER with one
    // loopback server.
    explicit TFormMainFixture(const QString &machineReg = DefaultMachineReg());
    ~TFormMainFixture();

    static QString DefaultMachineReg();
    // Writes the hive into the configuration folder the process reads.
    void WriteMachineReg(const QString &text);

    // Creates, shows and activates the window. Every box it shows must have
    // been scripted on Dialogs.
    TfrmMain &Open(bool show = true);
    // The timer's task: starts the server-information refresh and waits
    // until its answer has been applied. False (with a warning) when that
    // did not happen within 30 s.
    [[nodiscard]] bool Refresh();
    TfrmMain &Window() { return *m_window; }
    void Close();
    // Destroys the window (its tear-down runs); the store stays for the test.
    void DestroyWindow() { m_window.reset(); }

    // Typing into a field the way the administrator does: focus, text, and
    // leave it with Tab.
    void TypeBadge(const QString &badge, bool leave = true);
    void Leave();

    // Searches with the filter on the Maintenance tab.
    void Search(const QString &filter = QString());
    // Edit on the row of the results list, with the look-up's message
    // handled and the debounce interval gone by.
    void EditRow(int row);
    // Types into the user-name field or the domain box (replacing the text).
    void TypeUserName(const QString &name);
    void TypeDomain(const QString &domain);

    QString ConfigDir() const { return m_configDir.path(); }
    QString ProgramPath() const;

    // Whether the window runs its badge-tap thread (off unless a test needs
    // it: taps are otherwise handed to CardRead directly), and where its
    // notices look for the message server and the notification program.
    bool BadgeTaps = false;
    TNoticeServices Notices;

    TFakeBadgeServer Server;
    // The window's connections; the fake server's unless a test sets its own
    // (the TCP objects, for tests against the reference server).
    std::shared_ptr<IDataSourceFactory> DataSources;
    std::shared_ptr<TScriptedDialogProvider> Dialogs = std::make_shared<TScriptedDialogProvider>();
    std::shared_ptr<TFakeTickSource> Clock = std::make_shared<TFakeTickSource>();
    int TerminateCalls = 0;
    // As the program opens its window: the hidden tabs built after the first paint.
    bool CompleteHiddenTabsAfterFirstPaint = false;

private:
    QTemporaryDir m_configDir;
    QTemporaryDir m_programDir;
    std::unique_ptr<TfrmMain> m_window;
};
