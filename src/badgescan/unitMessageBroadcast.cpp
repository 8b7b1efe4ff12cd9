/*
 * Turns the server's newline-separated instance list into names and queues one copy of a message
 * for each target. A set held by the caller records which instances already have the message, so
 * retries skip them.
 */
#include "unitMessageBroadcast.h"

#include <optional>

QStringList RegisteredInstances(IMessageServer &Server, const QString &Channel)
{
    // SkipEmptyParts drops empty lines, and the trim plus removeAll also drop blank lines and
    // stray carriage returns. For example, "a\r\n\nb" gives a and b.
    QStringList instances = Server.ListInstances(Channel).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (QString &instance : instances)
        instance = instance.trimmed();
    instances.removeAll(QString());
    return instances;
}

int QueueForInstances(IMessageServer &Server, const QString &Channel, const QString &Instance,
                      const QString &Kind, const QString &Params, QSet<QString> &Queued)
{
    const QStringList targets =
        Instance.isEmpty() ? RegisteredInstances(Server, Channel) : QStringList{Instance};
    // When there is nothing to target but Queued is not empty, as on a retry after the instances
    // have gone, the call returns 0 instead of raising.
    if (targets.isEmpty() && Queued.isEmpty())
        throw Exception(QStringLiteral("no instance is registered on the channel %1").arg(Channel));
    int queued = 0;
    std::optional<Exception> firstFailure;
    for (const QString &target : targets) {
        if (Queued.contains(target))
            continue;
        try {
            Server.QueueMessage(Channel, target, Kind, Params, 0, MessageLifetimeSeconds);
            Queued.insert(target);
            ++queued;
        } catch (const Exception &error) {
            if (!firstFailure)
                firstFailure =
                    Exception(QStringLiteral("cannot queue for %1: %2").arg(target, error.Message()));
        }
    }
    // Instances queued before a failure stay in Queued, so a retry with the same set only tries
    // the ones that failed.
    if (firstFailure)
        throw *firstFailure;
    return queued;
}

int QueueForInstances(IMessageServer &Server, const QString &Channel, const QString &Instance,
                      const QString &Kind, const QString &Params)
{
    QSet<QString> queued;
    return QueueForInstances(Server, Channel, Instance, Kind, Params, queued);
}
