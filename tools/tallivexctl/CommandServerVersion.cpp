/*
 * Reports the protocol version of the configured badge server and the capabilities the client
 * derives from it. The command opens a CtlAdmin connection, asks the server once for its version,
 * and wraps that number in TProtocolRules. The Can* answers of those rules feed both the JSON
 * object and the text lines. A std::exception thrown by the connection or the request ends the
 * command through Ctl::Fail.
 */
#include "CtlAdmin.h"
#include "CtlCommand.h"
#include "unitProtocolRules.h"

#include <QJsonDocument>
#include <QJsonObject>

// tallivexctl server-version [--json]: the protocol version of the
// configured badge server and what it can do.
int RunServerVersionCommand(const QStringList &arguments)
{
    const QString name = QStringLiteral("server-version");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Asks the configured badge server for its protocol version."));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print the answer as JSON."));
    parser.addOption(json);
    int exitCode = CtlOk;
    if (!Ctl::Parse(parser, name, arguments, exitCode))
        return exitCode;
    // Any positional argument is rejected with CtlUsage before a connection is opened.
    if (!parser.positionalArguments().isEmpty())
        return Ctl::Fail(name, QStringLiteral("takes no arguments (see --help)"), CtlUsage);

    CtlAdmin::Init();
    try {
        CtlAdmin::TConnection connection;
        // Every capability printed below is derived from this single version value through
        // TProtocolRules. No further server request is made for them.
        const TProtocolRules rules(connection.Server().GetServerVersion());
        if (parser.isSet(json)) {
            // Version() is cast to int so that the JSON value is written as a plain number.
            const QJsonObject answer{{QStringLiteral("protocolVersion"), static_cast<int>(rules.Version())},
                                     {QStringLiteral("server"), rules.ServerDescription()},
                                     {QStringLiteral("canSearch"), rules.CanSearchUsers()},
                                     {QStringLiteral("canEdit"), rules.CanEditUsers()},
                                     {QStringLiteral("canResetPins"), rules.CanResetPins()},
                                     {QStringLiteral("canManageSchedules"), rules.CanManageSchedules()}};
            Ctl::WriteStdout(QJsonDocument(answer).toJson());
        } else {
            // The text form spells the flags as yes/no, while the JSON form keeps them as real
            // booleans.
            auto yesNo = [](bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); };
            Ctl::PrintLine(QStringLiteral("Protocol version: %1 (%2)")
                               .arg(rules.Version())
                               .arg(rules.ServerDescription()));
            Ctl::PrintLine(QStringLiteral("User search:      %1").arg(yesNo(rules.CanSearchUsers())));
            Ctl::PrintLine(QStringLiteral("Editing users:    %1").arg(yesNo(rules.CanEditUsers())));
            Ctl::PrintLine(QStringLiteral("PIN reset:        %1").arg(yesNo(rules.CanResetPins())));
            Ctl::PrintLine(QStringLiteral("Schedules:        %1").arg(yesNo(rules.CanManageSchedules())));
        }
    } catch (const std::exception &error) {
        return Ctl::Fail(name, CtlAdmin::ErrorText(error));
    }
    return CtlOk;
}
