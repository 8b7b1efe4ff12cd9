/*
 * Assigns one badge to an account and domain. The badge and both options are trimmed and checked
 * by CtlAdmin::CheckEnrolment before any connection is made. CtlAdmin::Enroll then runs on a new
 * connection, and its result picks the wording of the confirmation.
 */
#include "CtlAdmin.h"
#include "CtlCommand.h"
#include "RegionalText.h"

// tallivexctl enroll BADGE --user NAME --domain DOMAIN: assigns a badge.
int RunEnrollCommand(const QStringList &arguments)
{
    const QString name = QStringLiteral("enroll");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Assigns a badge to a Windows user and domain on the configured badge server. An enrolled badge is "
        "edited where the server can edit users (its other fields kept), else stored anew."));
    parser.addPositionalArgument(QStringLiteral("BADGE"), QStringLiteral("The badge ID."));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("The Windows account name."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption domain(QStringLiteral("domain"), QStringLiteral("The Windows domain."),
                                    QStringLiteral("DOMAIN"));
    parser.addOptions({user, domain});
    int exitCode = CtlOk;
    if (!Ctl::Parse(parser, name, arguments, exitCode))
        return exitCode;
    // Exactly one badge is accepted, because the options name one account.
    if (parser.positionalArguments().size() != 1)
        return Ctl::Fail(name, QStringLiteral("expects one badge ID (see --help)"), CtlUsage);
    // Both options must be present. An empty value passes here and is left to CheckEnrolment after
    // trimming.
    if (!parser.isSet(user) || !parser.isSet(domain))
        return Ctl::Fail(name, QStringLiteral("needs --user and --domain (see --help)"), CtlUsage);
    const QString badge = RegionalText::Trim(parser.positionalArguments().first());
    const QString account = RegionalText::Trim(parser.value(user));
    const QString domainName = RegionalText::Trim(parser.value(domain));
    // Validation runs before Init and the connection, so bad arguments fail with the usage code
    // and never reach the server.
    const QString problem = CtlAdmin::CheckEnrolment(badge, account, domainName);
    if (!problem.isEmpty())
        return Ctl::Fail(name, problem, CtlUsage);

    CtlAdmin::Init();
    try {
        CtlAdmin::TConnection connection;
        // The result tells a newly added badge from one that was already enrolled and is now
        // reassigned.
        const CtlAdmin::TEnrolled done = CtlAdmin::Enroll(connection, badge, account, domainName);
        // Prints, for example, "Badge 1234 enrolled as DOM/user." for Added, and "now assigned to"
        // in every other case.
        Ctl::PrintLine(QStringLiteral("Badge %1 %2 %3/%4.")
                           .arg(badge,
                                done == CtlAdmin::TEnrolled::Added ? QStringLiteral("enrolled as")
                                                                   : QStringLiteral("now assigned to"),
                                domainName, account));
    } catch (const std::exception &error) {
        // Any std::exception from connecting or enrolling ends the command, with the message built
        // by CtlAdmin::ErrorText.
        return Ctl::Fail(name, CtlAdmin::ErrorText(error));
    }
    return CtlOk;
}
