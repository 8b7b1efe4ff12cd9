// tallivex-admin: the Brindlecor Tallivex Administrator window.

#include "AppComponents.h"
#include "FirstPaintReport.h"
#include "PlatformComponents.h"
#include "SignalWatcher.h"
#include "TallivexVersion.h"
#include "formMain.h"
#include "unitBadgeRules.h"
#include "unitCodecRegistry.h"
#include "unitNotifyUserSender.h"
#include "unitVisualStyle.h"

#include <QApplication>
#include <QLoggingCategory>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {
Q_LOGGING_CATEGORY(lcAdmin, "tallivex.admin", QtInfoMsg)

const char *const HelpText =
    "Usage: tallivex-admin [QT-OPTIONS]\n"
    "\n"
    "The Brindlecor Tallivex Administrator: enrols proximity badges, searches and deletes\n"
    "enrolments and manages temporary badge schedules on the badge server named in the\n"
    "configuration store (/etc/brindlecor/machine.reg). 'tallivexctl config check' says\n"
    "what the store lacks.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Show this help.\n"
    "  -v, --version  Show the version.\n"
    "\n"
    "Qt's own options apply as well, for example -platform NAME, -style NAME or -display DISPLAY.\n";

// --help and --version are answered before the window's application starts,
// so that they work without a display.
bool AnswersInformationOption(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(HelpText, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::fputs("tallivex-admin " TALLIVEX_VERSION "\n", stdout);
            return true;
        }
    }
    return false;
}
} // namespace

int main(int argc, char *argv[])
{
    if (AnswersInformationOption(argc, argv))
        return 0;

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tallivex-admin"));
    QApplication::setApplicationVersion(QStringLiteral(TALLIVEX_VERSION));
    // Ties the window to its desktop entry (its icon and name in the task bar).
    QGuiApplication::setDesktopFileName(QStringLiteral("tallivex-admin"));
    QApplication::setWindowIcon(ProgramIcon());

    RegisterAllCodecs();
    RegisterPlatformComponents();
    RegisterAppComponents();
    RegisterBadgeScanComponents();
    // Every "OK" from the badge server tells this desktop's notification
    // program that the server is up.
    InstallServerNotificationSender();

    // Without its style the program still runs, in the default look.
    ApplyVisualStyle(application);

    // A session that ends (or a kill) asks with SIGTERM: the loop ends
    // without asking the window (nobody is there to answer a box), and the
    // window is torn down as after closing it, which hands badge taps back.
    std::unique_ptr<TSignalWatcher> stopSignals;
    try {
        stopSignals = std::make_unique<TSignalWatcher>();
        QObject::connect(stopSignals.get(), &TSignalWatcher::Stop, &application, [](int signalNumber) {
            qCDebug(lcAdmin, "signal %d: ending", signalNumber);
            QCoreApplication::exit(0);
        });
    } catch (const std::exception &error) {
        qCWarning(lcAdmin, "SIGTERM and SIGINT end the program at once: %s", error.what());
    }

    TfrmMainDependencies dependencies;
    dependencies.CompleteHiddenTabsAfterFirstPaint = true;
    TfrmMain window(std::move(dependencies));
    if (window.TerminateRequested()) {
        qCDebug(lcAdmin, "ended during start-up");
        return window.ExitCode();
    }
    // With "tallivex.admin.debug" on, the start-up's end as a user sees it.
    std::unique_ptr<TFirstPaintReport> firstPaint;
    if (lcAdmin().isDebugEnabled())
        firstPaint = std::make_unique<TFirstPaintReport>(&window, [] { qCDebug(lcAdmin, "first paint"); });
    if (window.ShowMainForm()) {
        window.show();
        qCDebug(lcAdmin, "main window shown");
    }
    return application.exec();
}
