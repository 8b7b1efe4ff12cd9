#pragma once

// What the window benchmarks share: the program's start-up on the offscreen
// platform (registries, components, the visual style), a configuration store
// that selects the TCP data source, a dialog provider that ends the
// benchmark instead of waiting for a click, and the detection of a window's
// first paint.

#include "unitDialogProvider.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>

class QWidget;

namespace Bench {

// Before the QApplication exists: the offscreen platform unless a platform
// was chosen, and no session-wide single-instance lock.
void PrepareWindowEnvironment(QTemporaryDir &lockDir);

// After the QApplication exists: what tallivex-admin's main does before it
// creates the window.
void StartLikeTheProgram();

// The machine hive names the TCP data source; TStore writes the rest.
void WriteTcpCommunicationsClass();

// A box during a timed run means the run went wrong: say which and end.
class TNoDialogs final : public IDialogProvider
{
public:
    int MessageBox(const QString &caption, const QString &text, TMsgDlgType type, TMsgDlgButtons buttons,
                   std::optional<TMsgDlgBtn> defaultButton, int helpContext) override;
    void InformationBox(const QString &caption, const QString &text) override;
    bool InputBox(const QString &caption, const QString &prompt, QString &value, QChar passwordChar) override;
    void ErrorBox(const QString &text) override;
    int StandardConfirmationBox(const QString &text, TMsgDlgButtons buttons) override;
};

// Notes the first paint event that a widget, or any widget inside it in the
// same window, receives. A window's paint pass runs inside one event of the
// loop, so once the loop pass that delivered that paint event returns, the
// frame has been painted whole and flushed.
class TFirstPaintWatcher final : public QObject
{
public:
    // Installs itself on the application; widgets created later count too.
    explicit TFirstPaintWatcher(QWidget *widget = nullptr);
    ~TFirstPaintWatcher() override;
    // Watches another widget, from now on.
    void Watch(QWidget *widget);
    bool Painted() const { return m_painted; }
    // Runs the event loop until the first paint has been delivered and the
    // loop pass that delivered it is over; exits the benchmark after 30 s.
    void WaitForFirstPaint();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_widget;
    bool m_painted = false;
};

} // namespace Bench
