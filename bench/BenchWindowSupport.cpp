/*
 * Sets up and watches the window benchmarks. PrepareWindowEnvironment must run before the
 * QApplication exists, because it installs the message filter and sets the platform and lock
 * variables. StartLikeTheProgram and WriteTcpCommunicationsClass run after it. TNoDialogs ends the
 * process with exit code 2 on any dialog. TFirstPaintWatcher filters every application event and
 * sets its flag on the first paint of the watched widget or one of its children; WaitForFirstPaint
 * spins the event loop until that flag is set.
 */
#include "BenchWindowSupport.h"

#include "AppComponents.h"
#include "PlatformComponents.h"
#include "RegistryStore.h"
#include "unitClientConfiguration.h"
#include "unitCodecRegistry.h"
#include "unitVisualStyle.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace Bench {

namespace {

// Holds the handler that was installed before MessageHandler, as returned by
// qInstallMessageHandler. MessageHandler calls it for every message it does not drop, so
// PrepareWindowEnvironment must have run first.
QtMessageHandler DefaultMessageHandler = nullptr;

// The offscreen platform cannot raise windows and says so each time the
// status display shows; the rest goes on as usual.
void MessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1StringView("This plugin does not support")))
        return;
    DefaultMessageHandler(type, context, message);
}

} // namespace

void PrepareWindowEnvironment(QTemporaryDir &lockDir)
{
    // Installed before the QApplication exists, so messages from the platform's start-up pass
    // through the filter too.
    DefaultMessageHandler = qInstallMessageHandler(MessageHandler);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The lock folder is the caller's temporary folder, which must outlive the run; each run gets
    // its own lock.
    qputenv("TALLIVEX_LOCK_DIR", lockDir.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", lockDir.path().toLocal8Bit());
}

void StartLikeTheProgram()
{
    QApplication::setApplicationName(QStringLiteral("tallivex-admin"));
    QApplication::setWindowIcon(ProgramIcon());
    RegisterAllCodecs();
    RegisterPlatformComponents();
    RegisterAppComponents();
    // A failure here uses the same exit code 2 as every other failure in these helpers.
    if (!ApplyVisualStyle(*qApp)) {
        std::fprintf(stderr, "the visual style did not apply\n");
        std::exit(2);
    }
}

void WriteTcpCommunicationsClass()
{
    TRegistryStore client(RegistryRoot::LocalMachine);
    if (!client.OpenKey(ClientConfigurationKeys::Client, true)) {
        std::fprintf(stderr, "cannot write the configuration store %s\n", qPrintable(client.HivePath()));
        std::exit(2);
    }
    client.WriteString(QStringLiteral("CommunicationsClass"), QStringLiteral("TCPSERVER"));
}

namespace {

// Being noreturn lets the box overrides that return int or bool end without a return statement.
[[noreturn]] void UnexpectedBox(const char *kind, const QString &text)
{
    std::fprintf(stderr, "unexpected %s during the benchmark: %s\n", kind, qPrintable(text));
    std::exit(2);
}

} // namespace

int TNoDialogs::MessageBox(const QString &, const QString &text, TMsgDlgType, TMsgDlgButtons,
                           std::optional<TMsgDlgBtn>, int)
{
    UnexpectedBox("message box", text);
}

void TNoDialogs::InformationBox(const QString &, const QString &text)
{
    UnexpectedBox("information box", text);
}

bool TNoDialogs::InputBox(const QString &, const QString &prompt, QString &, QChar)
{
    UnexpectedBox("input box", prompt);
}

void TNoDialogs::ErrorBox(const QString &text)
{
    UnexpectedBox("error box", text);
}

int TNoDialogs::StandardConfirmationBox(const QString &text, TMsgDlgButtons)
{
    UnexpectedBox("confirmation", text);
}

TFirstPaintWatcher::TFirstPaintWatcher(QWidget *widget) : m_widget(widget)
{
    // A filter on the application sees events sent to every object, which is why widgets created
    // after construction count; qApp must already exist.
    qApp->installEventFilter(this);
}

TFirstPaintWatcher::~TFirstPaintWatcher()
{
    qApp->removeEventFilter(this);
}

void TFirstPaintWatcher::Watch(QWidget *widget)
{
    // The flag is cleared, so the next wait needs a fresh paint of the new widget.
    m_widget = widget;
    m_painted = false;
}

void TFirstPaintWatcher::WaitForFirstPaint()
{
    QDeadlineTimer deadline(30000);
    // Wakes the loop now and then, so that the deadline is looked at.
    QTimer wake;
    // Every 100 ms the timer posts an event that wakes processEvents. Without it, an idle loop
    // would block in WaitForMoreEvents and the deadline would never be checked.
    wake.start(100);
    while (!m_painted) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "the window was not painted within 30 s\n");
            std::exit(2);
        }
        // The flag is tested only after processEvents returns, so the pass that delivered the
        // paint has finished.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

bool TFirstPaintWatcher::eventFilter(QObject *watched, QEvent *event)
{
    // m_widget is a QPointer and reads null once the widget is destroyed; from then on no paint
    // counts.
    if (!m_painted && m_widget && event->type() == QEvent::Paint && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        // isAncestorOf stops at window boundaries, so a paint in a separate child window does not
        // count.
        if (widget == m_widget || m_widget->isAncestorOf(widget))
            m_painted = true;
    }
    // Returning false lets the paint event still reach its widget.
    return false;
}

} // namespace Bench
