/*
 * Holds one process-wide notification messenger in a function-local shared pointer. A mutex makes
 * setting it and reading it take turns, and each reader gets its own shared reference to whatever
 * was installed.
 */
#include "unitServerNotification.h"

#include <mutex>

namespace {

std::mutex g_MessengerLock;

std::shared_ptr<INotificationMessenger> &installedMessenger()
{
    static std::shared_ptr<INotificationMessenger> messenger;
    return messenger;
}

} // namespace

void SetNotificationMessenger(std::shared_ptr<INotificationMessenger> Messenger)
{
    const std::lock_guard<std::mutex> guard(g_MessengerLock);
    installedMessenger() = std::move(Messenger);
}

std::shared_ptr<INotificationMessenger> GetNotificationMessenger()
{
    const std::lock_guard<std::mutex> guard(g_MessengerLock);
    return installedMessenger();
}
