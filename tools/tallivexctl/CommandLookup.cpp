/*
 * Looks one badge up on the badge server and prints either a JSON object or aligned lines of text.
 * A badge that is not enrolled still gets its JSON printed, and the command then ends through
 * Ctl::Fail, so a script can rely on the exit code alone.
 */
#include "CtlAdmin.h"
#include "CtlCommand.h"
#include "RegionalText.h"

#include <QJsonDocument>

// tallivexctl lookup BADGE [--json]: the enrolment of one badge.
int RunLookupCommand(const QStringList &arguments)
{
    const QString name = QStringLiteral("lookup");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Looks a badge up on the configured badge server. Exits with 1 when it is not enrolled."));
    parser.addPositionalArgument(QStringLiteral("BADGE"), QStringLiteral("The badge ID."));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print the record as JSON."));
    parser.addOption(json);
    int exitCode = CtlOk;
    if (!Ctl::Parse(parser, name, arguments, exitCode))
        return exitCode;
    if (parser.positionalArguments().size() != 1)
        return Ctl::Fail(name, QStringLiteral("expects one badge ID (see --help)"), CtlUsage);
    // The ID is trimmed, so an argument made only of spaces counts as empty.
    const QString badge = RegionalText::Trim(parser.positionalArguments().first());
    if (badge.isEmpty())
        return Ctl::Fail(name, QStringLiteral("the badge ID is empty"), CtlUsage);

    CtlAdmin::Init();
    try {
        // The connection is made inside the try so that an unreachable server is reported like any
        // other error.
        CtlAdmin::TConnection connection;
        const CtlAdmin::TLookup found = CtlAdmin::LookUp(connection, badge);
        if (parser.isSet(json)) {
            // A badge that is not enrolled gives only {"badge", "enrolled": false}. An enrolled
            // badge replaces this with the user's record plus "enrolled": true.
            QJsonObject answer{{QStringLiteral("badge"), badge},
                               {QStringLiteral("enrolled"), found.Enrolled()}};
            if (found.Enrolled()) {
                answer = CtlAdmin::UserJson(found.User);
                answer.insert(QStringLiteral("enrolled"), true);
            }
            Ctl::WriteStdout(QJsonDocument(answer).toJson());
        } else if (found.Enrolled()) {
            const TQVUser &user = found.User;
            Ctl::PrintLine(QStringLiteral("Badge:      %1").arg(user.BadgeID()));
            Ctl::PrintLine(QStringLiteral("User:       %1").arg(user.NTName()));
            Ctl::PrintLine(QStringLiteral("Domain:     %1").arg(user.NTDomain()));
            Ctl::PrintLine(QStringLiteral("User name:  %1").arg(user.QVName()));
            Ctl::PrintLine(QStringLiteral("Bit count:  %1").arg(user.BitCount()));
            // Only whether a PIN is stored is shown, never the PIN data itself.
            Ctl::PrintLine(
                QStringLiteral("PIN:        %1")
                    .arg(user.PinData().isEmpty() ? QStringLiteral("not set") : QStringLiteral("set")));
            // The PIN time line appears only when the record holds a time.
            if (!user.PinTime().isEmpty())
                Ctl::PrintLine(QStringLiteral("PIN time:   %1 (UTC)").arg(user.PinTime()));
        }
        if (!found.Enrolled())
            return Ctl::Fail(name, QStringLiteral("badge %1 is not enrolled").arg(badge));
    } catch (const std::exception &error) {
        return Ctl::Fail(name, CtlAdmin::ErrorText(error));
    }
    return CtlOk;
}
