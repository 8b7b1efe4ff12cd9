#pragma once

#include "unitMessageBroadcast.h"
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

QString ErrorText(const std::exception &error);

} // namespace CtlMessageServer
