#pragma once

#include "unitLogging.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <sys/types.h>

// What the command client needs to tell the user-notification program that a
// server answered (TIndyClient::NotificationTargets and SendServerNotification):
// the registered instances of the program, the process of the program, and
// the queueing of an application notice. All of it lives with the local
// message server, which the transport does not know; the programs that send
// commands plug the user-session notification sender in at start-up
// (InstallServerNotificationSender). Without one, nothing is sent.
class INotificationMessenger
{
public:
    virtual ~INotificationMessenger() = default;

    // The instances registered on the channel; empty without a message server.
    virtual QStringList GetRegisteredInstances(const QString &Channel) = 0;
    // A process of the program that owns a window on the desktop (empty: the
    // calling thread's), or 0.
    virtual pid_t FindProcessOnDesktop(const QString &Program, const QString &Desktop) = 0;
    // Queues the notice Kind with Params for the instance on the application
    // channel and logs it; nothing without a message server or with an empty
    // kind. A queueing or logging call that fails raises.
    virtual void SendAppNoticeMessage(const QString &Instance, const QString &Kind, const QString &Params,
                                      const std::shared_ptr<TLogging> &Logger, int32_t MessageNumber) = 0;
};

// The process-wide messenger; null (the default) sends nothing. Safe to call
// from any thread, though programs set it once at start-up.
void SetNotificationMessenger(std::shared_ptr<INotificationMessenger> Messenger);

// The installed messenger, or null.
std::shared_ptr<INotificationMessenger> GetNotificationMessenger();
