/*
 * Removes a badge's PIN on the badge server by sending a PIN reset record stamped with the current
 * time.
 */
#include "CtlAdmin.h"
#include "CtlCommand.h"
#include "RegionalText.h"
#include "unitAPICommands.h"

// tallivexctl pin-reset BADGE: removes the PIN so that the user enrols again.
int RunPinResetCommand(const QStringList &arguments)
{
    const QString name = QStringLiteral("pin-reset");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Removes the PIN of an enrolled badge, so that its user must enrol a PIN again at the next login."));
    parser.addPositionalArgument(QStringLiteral("BADGE"), QStringLiteral("The badge ID."));
    int exitCode = CtlOk;
    if (!Ctl::Parse(parser, name, arguments, exitCode))
        return exitCode;
    if (parser.positionalArguments().size() != 1)
        return Ctl::Fail(name, QStringLiteral("expects one badge ID (see --help)"), CtlUsage);
    const QString badge = RegionalText::Trim(parser.positionalArguments().first());
    if (badge.isEmpty())
        return Ctl::Fail(name, QStringLiteral("the badge ID is empty"), CtlUsage);

    CtlAdmin::Init();
    try {
        // Created inside the try so that a failed connection takes the same error path as a failed
        // update.
        CtlAdmin::TConnection connection;
        // The time is taken once so that the record sent and the confirmation printed carry the
        // same text.
        const QString when = CtlAdmin::PinTimeText();
        connection.Admin().SetPinData(APIText::PinResetRecord(badge, when));
        Ctl::PrintLine(QStringLiteral("PIN of badge %1 removed (%2 UTC).").arg(badge, when));
    } catch (const std::exception &error) {
        return Ctl::Fail(name, CtlAdmin::ErrorText(error));
    }
    return CtlOk;
}
