#pragma once

#include <QString>
#include <memory>

// Where the command client announces that a server answered: after every
// reply that is, or decodes to, "OK" it sends the kind "SRVUP" with empty
// parameters. The transport only knows this interface; the program plugs the
// user-session notification sender in at start-up. Until then nothing is sent.
class IServerNotificationSender
{
public:
    virtual ~IServerNotificationSender() = default;

    // Kind: for example "SRVUP". Params: the notice's parameter text.
    virtual void SendServerNotification(const QString &Kind, const QString &Params) = 0;
};

// The process-wide sender; null restores the default, which sends nothing.
// Safe to call from any thread, though the program sets it once at start-up.
void SetServerNotificationSender(std::shared_ptr<IServerNotificationSender> Sender);

// Never null: the installed sender, or one that does nothing.
std::shared_ptr<IServerNotificationSender> GetServerNotificationSender();
