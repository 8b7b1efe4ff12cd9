#pragma once

#include "unitMessageServer.h"

#include <QSet>
#include <QString>
#include <QStringList>

// How a badge reader's driver hands a message to the programs that listen:
// one copy queued for every client instance registered on the channel.

// The instances registered on the channel, in their order (blank entries
// dropped).
QStringList RegisteredInstances(IMessageServer &Server, const QString &Channel);

// Queues the message for every instance registered on the channel, or only
// for Instance when it is not empty, and returns how many copies it queued.
// Instances in Queued are skipped, and each instance queued for is added to
// it: a sender that tries again after a failure never queues a message twice
// for one instance. A failure for one instance does not keep the message from
// the others; once all are tried it raises, naming the first instance that
// failed. Raises Exception as well when no instance is registered and none
// has had the message yet.
int QueueForInstances(IMessageServer &Server, const QString &Channel, const QString &Instance,
                      const QString &Kind, const QString &Params, QSet<QString> &Queued);
int QueueForInstances(IMessageServer &Server, const QString &Channel, const QString &Instance,
                      const QString &Kind, const QString &Params);
