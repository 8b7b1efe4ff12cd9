// tallivex-admin: the Brindlecor Tallivex Administrator window.

#include "AppComponents.h"
#include "FirstPaintReport.h"
#include "PlatformComponents.h"
#include "SignalWatcher.h"
#include "formMain.h"
#include "unitBadgeRules.h"
#include "unitCodecRegistry.h"
#include "unitNotifyUserSender.h"
#include "unitVisualStyle.h"

#include <QApplication>
#include <QLoggingCategory>
#include <memory>

namespace {
Q_LOGGING_CATEGORY(lcAdmin, "tallivex.admin", QtInfoMsg)
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tallivex-admin"));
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
