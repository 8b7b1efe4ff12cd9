// tallivex-admin: the Brindlecor Tallivex Administrator window.

#include "AppComponents.h"
#include "PlatformComponents.h"
#include "formMain.h"
#include "unitCodecRegistry.h"
#include "unitVisualStyle.h"

#include <QApplication>
#include <QLoggingCategory>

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

    // Without its style the program still runs, in the default look.
    ApplyVisualStyle(application);

    TfrmMain window;
    if (window.TerminateRequested()) {
        qCDebug(lcAdmin, "ended during start-up");
        return window.ExitCode();
    }
    if (window.ShowMainForm()) {
        window.show();
        qCDebug(lcAdmin, "main window shown");
    }
    return application.exec();
}
