// tallivex-admin: the Brindlecor Tallivex Administrator window.

#include "AppComponents.h"
#include "PlatformComponents.h"
#include "formMain.h"
#include "unitCodecRegistry.h"
#include "unitVisualStyle.h"

#include <QApplication>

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
    if (window.TerminateRequested())
        return window.ExitCode();
    if (window.ShowMainForm())
        window.show();
    return application.exec();
}
