#pragma once

#include "unitMessageServer.h"

#include <QString>
#include <QStringList>
#include <memory>

// What the reader and messages commands share about the message server.
namespace CtlMessageServer {

// The running server; the session bus starts it from its service file when
// it is not running yet. Raises EOleException when there is none.
std::shared_ptr<IMessageServer2> Connect();

// "reader" names the badge reader's channel; any other text is a channel.
QString ChannelName(const QString &text);

// The instances registered on the channel, in their order.
QStringList Instances(IMessageServer &server, const QString &channel);

// Queues one message for the named instance, or for every instance
// registered on the channel when Instance is empty. Returns how many were
// queued; raises when there is no instance, or a queueing failed (naming
// the instance).
int QueueForInstances(IMessageServer &server, const QString &channel, const QString &instance,
                      const QString &kind, const QString &params);

QString ErrorText(const std::exception &error);

} // namespace CtlMessageServer
