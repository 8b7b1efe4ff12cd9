/*
 * Lists the enrolled users whose name matches an optional filter, either as a JSON array or as an
 * aligned text table followed by a count. The trimmed filter goes to CtlAdmin::Search over a new
 * connection, and each returned TQVUser is formatted from its badge ID, account name and domain.
 * Any std::exception thrown while connecting or searching is turned into a failure through
 * Ctl::Fail with CtlAdmin::ErrorText. CtlAdmin::Init runs before the connection is built.
 */
#include "CtlAdmin.h"
#include "CtlCommand.h"
#include "RegionalText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

// tallivexctl search [FILTER] [--json]: enrolled users by name.
int RunSearchCommand(const QStringList &arguments)
{
    const QString name = QStringLiteral("search");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lists the enrolled users whose user name (DOMAIN/account) contains FILTER, without regard to case; "
        "every user without a filter."));
    parser.addPositionalArgument(QStringLiteral("FILTER"), QStringLiteral("Part of the user name."),
                                 QStringLiteral("[FILTER]"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print the users as a JSON array."));
    parser.addOption(json);
    int exitCode = CtlOk;
    if (!Ctl::Parse(parser, name, arguments, exitCode))
        return exitCode;
    // More than one positional argument is a usage error, so a filter that contains blanks must be
    // passed as one quoted argument.
    if (parser.positionalArguments().size() > 1)
        return Ctl::Fail(name, QStringLiteral("expects at most one filter (quote one with blanks)"),
                         CtlUsage);
    // value(0) yields an empty string when no FILTER is given, and that empty filter is what
    // Search receives.
    const QString filter = RegionalText::Trim(parser.positionalArguments().value(0));

    CtlAdmin::Init();
    try {
        CtlAdmin::TConnection connection;
        const QList<TQVUser> users = CtlAdmin::Search(connection, filter);
        if (parser.isSet(json)) {
            QJsonArray list;
            for (const TQVUser &user : users)
                list.append(CtlAdmin::UserJson(user));
            Ctl::WriteStdout(QJsonDocument(list).toJson());
            return CtlOk;
        }
        // The widths start at the heading lengths, 5 for BADGE and 4 for USER, so a column is
        // never narrower than its heading. For example, badges "12" and "123456" give a badge
        // column of 6.
        qsizetype badgeWidth = 5;
        qsizetype userWidth = 4;
        for (const TQVUser &user : users) {
            badgeWidth = std::max(badgeWidth, user.BadgeID().size());
            userWidth = std::max(userWidth, user.NTName().size());
        }
        // The heading is printed only when at least one user was found, so an empty result prints
        // just "0 users".
        if (!users.isEmpty()) {
            Ctl::PrintLine(QStringLiteral("%1  %2  %3")
                               .arg(QStringLiteral("BADGE").leftJustified(badgeWidth),
                                    QStringLiteral("USER").leftJustified(userWidth),
                                    QStringLiteral("DOMAIN")));
        }
        for (const TQVUser &user : users) {
            // trimmed() removes the trailing blanks that padding leaves when the domain is empty.
            Ctl::PrintLine(QStringLiteral("%1  %2  %3")
                               .arg(user.BadgeID().leftJustified(badgeWidth),
                                    user.NTName().leftJustified(userWidth), user.NTDomain())
                               .trimmed());
        }
        // The singular form is used only for exactly one user; zero users prints "0 users".
        Ctl::PrintLine(users.size() == 1 ? QStringLiteral("1 user")
                                         : QStringLiteral("%1 users").arg(users.size()));
    } catch (const std::exception &error) {
        return Ctl::Fail(name, CtlAdmin::ErrorText(error));
    }
    return CtlOk;
}
