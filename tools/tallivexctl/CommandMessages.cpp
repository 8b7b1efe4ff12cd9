/*
 * Reports what the local message server holds for a channel: either the instances registered on
 * it, or the number of messages queued for one instance. The action and its argument count are
 * checked together before anything connects.
 */
#include "CtlCommand.h"
#include "CtlMessageServer.h"

// tallivexctl messages list CHANNEL | pending CHANNEL INSTANCE: what the
// local message server holds.
int RunMessagesCommand(const QStringList &arguments)
{
    const QString name = QStringLiteral("messages");
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows what the local message server holds.\n\n"
                       "  list CHANNEL               the instances registered on the channel, one per line\n"
                       "  pending CHANNEL INSTANCE   how many messages are queued for the instance\n\n"
                       "CHANNEL \"reader\" stands for the badge reader's channel %1.")
            .arg(ProxReaderChannel));
    parser.addPositionalArgument(QStringLiteral("action"), QStringLiteral("list or pending"));
    int exitCode = CtlOk;
    if (!Ctl::Parse(parser, name, arguments, exitCode))
        return exitCode;
    const QStringList positional = parser.positionalArguments();
    const QString action = positional.value(0);
    // Each action is accepted only with its exact count: list with one argument after it, pending
    // with two.
    const bool list = action == QLatin1String("list") && positional.size() == 2;
    const bool pending = action == QLatin1String("pending") && positional.size() == 3;
    if (!list && !pending)
        return Ctl::Fail(name,
                         QStringLiteral("expects 'list CHANNEL' or 'pending CHANNEL INSTANCE' (see --help)"),
                         CtlUsage);
    // Index 1 exists in both accepted shapes. The channel argument goes through ChannelName before
    // it is used.
    const QString channel = CtlMessageServer::ChannelName(positional[1]);
    try {
        // Connecting can throw, and that lands in the catch below like any failed query.
        const auto server = CtlMessageServer::Connect();
        if (list) {
            for (const QString &instance : RegisteredInstances(*server, channel))
                Ctl::PrintLine(instance);
        } else {
            Ctl::PrintLine(QString::number(server->PendingCount(channel, positional[2])));
        }
    } catch (const std::exception &error) {
        return Ctl::Fail(name, CtlMessageServer::ErrorText(error));
    }
    return CtlOk;
}
