#include "CtlAdmin.h"
#include "CtlCommand.h"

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
    if (!parser.positionalArguments().isEmpty())
        return Ctl::Fail(name, QStringLiteral("takes no arguments (see --help)"), CtlUsage);

    CtlAdmin::Init();
    try {
        CtlAdmin::TConnection connection;
        const uint32_t protocol = connection.Server().GetServerVersion();
        if (parser.isSet(json)) {
            const QJsonObject answer{{QStringLiteral("protocolVersion"), static_cast<int>(protocol)},
                                     {QStringLiteral("server"), CtlAdmin::DescribeProtocol(protocol)},
                                     {QStringLiteral("canSearch"), CtlAdmin::CanSearch(protocol)},
                                     {QStringLiteral("canEdit"), CtlAdmin::CanEdit(protocol)}};
            Ctl::WriteStdout(QJsonDocument(answer).toJson());
        } else {
            auto yesNo = [](bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); };
            Ctl::PrintLine(QStringLiteral("Protocol version: %1 (%2)")
                               .arg(protocol)
                               .arg(CtlAdmin::DescribeProtocol(protocol)));
            Ctl::PrintLine(QStringLiteral("User search:      %1").arg(yesNo(CtlAdmin::CanSearch(protocol))));
            Ctl::PrintLine(QStringLiteral("Editing users:    %1").arg(yesNo(CtlAdmin::CanEdit(protocol))));
        }
    } catch (const std::exception &error) {
        return Ctl::Fail(name, CtlAdmin::ErrorText(error));
    }
    return CtlOk;
}
