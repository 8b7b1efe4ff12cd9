#include "unitServerNotification.h"

#include <mutex>

namespace {

class TSilentNotificationSender : public IServerNotificationSender
{
public:
    void SendServerNotification(const QString &, const QString &) override {}
};

std::mutex g_SenderLock;

std::shared_ptr<IServerNotificationSender> &installedSender()
{
    static std::shared_ptr<IServerNotificationSender> sender;
    return sender;
}

} // namespace

void SetServerNotificationSender(std::shared_ptr<IServerNotificationSender> Sender)
{
    const std::lock_guard<std::mutex> guard(g_SenderLock);
    installedSender() = std::move(Sender);
}

std::shared_ptr<IServerNotificationSender> GetServerNotificationSender()
{
    static const auto silent = std::make_shared<TSilentNotificationSender>();
    const std::lock_guard<std::mutex> guard(g_SenderLock);
    const std::shared_ptr<IServerNotificationSender> &sender = installedSender();
    return sender ? sender : silent;
}
