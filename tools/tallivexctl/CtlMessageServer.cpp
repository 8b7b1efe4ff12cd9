#include "CtlMessageServer.h"

namespace CtlMessageServer {

std::shared_ptr<IMessageServer2> Connect()
{
    return StartMessageServer();
}

QString ChannelName(const QString &text)
{
    return text.compare(QLatin1String("reader"), Qt::CaseInsensitive) == 0 ? ProxReaderChannel : text;
}

QStringList Instances(IMessageServer &server, const QString &channel)
{
    QStringList instances = server.ListInstances(channel).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &instance : instances)
        instance = instance.trimmed();
    instances.removeAll(QString());
    return instances;
}

int QueueForInstances(IMessageServer &server, const QString &channel, const QString &instance,
                      const QString &kind, const QString &params)
{
    const QStringList targets = instance.isEmpty() ? Instances(server, channel) : QStringList{instance};
    if (targets.isEmpty())
        throw Exception(QStringLiteral("no instance is registered on the channel %1").arg(channel));
    int queued = 0;
    for (const QString &target : targets) {
        try {
            server.QueueMessage(channel, target, kind, params, 0, MessageLifetimeSeconds);
            ++queued;
        } catch (const Exception &error) {
            throw Exception(QStringLiteral("cannot queue for %1: %2").arg(target, error.Message()));
        }
    }
    return queued;
}

QString ErrorText(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Exception *>(&error))
        return own->Message();
    return QString::fromUtf8(error.what());
}

} // namespace CtlMessageServer
