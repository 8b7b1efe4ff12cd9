/*
 * Removes enrolments one badge at a time over a single admin connection. Every argument is trimmed
 * and checked before connecting, and a failure on one badge is reported without stopping the
 * others.
 */
#include "CtlAdmin.h"
#include "CtlCommand.h"
#include "RegionalText.h"

// tallivexctl delete BADGE...: removes enrolments.
int RunDeleteCommand(const QStringList &arguments)
{
    const QString name = QStringLiteral("delete");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Removes the enrolment of each badge from the configured "
                                                    "badge server. Every badge is tried; the exit "
                                                    "status is 0 only when all were removed."));
    parser.addPositionalArgument(QStringLiteral("BADGE"), QStringLiteral("Badge IDs to remove."),
                                 QStringLiteral("BADGE..."));
    int exitCode = CtlOk;
    if (!Ctl::Parse(parser, name, arguments, exitCode))
        return exitCode;
    QStringList badges;
    for (const QString &argument : parser.positionalArguments()) {
        const QString badge = RegionalText::Trim(argument);
        // One blank argument rejects the whole command before anything is deleted.
        if (badge.isEmpty())
            return Ctl::Fail(name, QStringLiteral("a badge ID is empty"), CtlUsage);
        badges.append(badge);
    }
    // Reached only when no BADGE was given at all.
    if (badges.isEmpty())
        return Ctl::Fail(name, QStringLiteral("expects at least one badge ID (see --help)"), CtlUsage);

    CtlAdmin::Init();
    // Opened once before the loop and shared by every deletion.
    CtlAdmin::TConnection connection;
    int failed = 0;
    for (const QString &badge : badges) {
        try {
            connection.Admin().DeleteUser(badge);
            Ctl::PrintLine(QStringLiteral("Deleted badge %1.").arg(badge));
        } catch (const std::exception &error) {
            ++failed;
            Ctl::Fail(name, QStringLiteral("badge %1: %2").arg(badge, CtlAdmin::ErrorText(error)));
        }
    }
    // The count summary is printed only for several badges, because with one badge its own message
    // already says it. For example, 3 badges with 1 failure gives "1 of 3 badges were not deleted"
    // and CtlFailed.
    if (badges.size() > 1 && failed > 0)
        Ctl::Fail(name, QStringLiteral("%1 of %2 badges were not deleted").arg(failed).arg(badges.size()));
    return failed == 0 ? CtlOk : CtlFailed;
}
