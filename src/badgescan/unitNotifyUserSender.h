#pragma once

// The user-session notification sender: notices for the user-notification
// program (our usernotification), queued on the local message server for the
// program's registered instances. Three kinds:
//
//   user notice         channel USER_NOTIFICATIONS, kind "NOTIFY"
//   server-down notice  channel APP_NOTIFICATIONS, kind "SVRDWN"
//   application notice  channel APP_NOTIFICATIONS, the caller's kind
//                       (the command client's "SRVUP")
//
// Payloads; title and text go in as they are, quotes unescaped:
//
//   user notice, no title         "text"
//   user notice, code below 0     "title","text"
//   user notice, code 0 or more   code,"title","text"
//   server-down notice            "title","text"   (title "Error" when none)
//   application notice            the caller's parameters
//
// Every operation takes an optional message server. A given one is probed
// first; when the probe fails, or none is given, the running server is looked
// up. Without a server the operation does nothing (a listing is empty); a
// failing queueing, listing or logging call raises to the caller. Choosing
// the instances (the program's process on a desktop, the instances of that
// process) is in unitNotifyUserTargets.h, included here.

#include "ILogging.h"
#include "unitDesktopNames.h"
#include "unitLogging.h"
#include "unitMessageServer.h"
#include "unitNotifyUserTargets.h"
#include "unitServerNotification.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

inline const QString NotifyKind = QStringLiteral("NOTIFY");
inline const QString ServerDownKind = QStringLiteral("SVRDWN");
inline const QString ServerUpKind = QStringLiteral("SRVUP");

// Where the sender finds the running message server and the running
// processes. Empty members take the real ones; tests replace what they need.
struct TNoticeServices
{
    std::function<std::shared_ptr<IMessageServer2>()> GetActiveMessageServer;
    TProcessSnapshot ProcessSnapshot;

    // A copy with every empty member filled with the real one.
    TNoticeServices Resolved() const;
};

// NoticeCounter: shared by every thread of the process, 0 at start, one up
// before each user notice that has a text, wrapping past the largest 32-bit
// number to the smallest. It keeps the message numbers of successive user
// notices apart.
int32_t NoticeCounter();
// Test seam: where the counter stands.
void SetNoticeCounterForTesting(int32_t Value);

// The payloads of the table above.
QString UserNoticePayload(int32_t Code, const QString &Title, const QString &Text);
QString ServerDownPayload(const QString &Title, const QString &Text);

// Queues a user notice for the instance: when the text is not empty the
// counter goes up and the payload is built; an empty text queues an empty
// payload and leaves the counter. Number: Base + NoticeCounter; lifetime 60
// seconds. Then logs "Sent notification message (<text>) to instance:
// <instance>" when a logger is given.
void SendUserNoticeMessage(const std::shared_ptr<IMessageServer> &Server, const QString &Instance, int32_t Code,
                           const QString &Title, const QString &Text, const std::shared_ptr<ILogging> &Logger,
                           int32_t MessageNumberBase, const TNoticeServices &Services = {});

// Queues a server-down notice for the instance, only when the text is not
// empty: number Base + NoticeCounter (read, not increased), lifetime 60
// seconds; then logs as above.
void SendServerDownMessage(const std::shared_ptr<IMessageServer> &Server, const QString &Instance,
                           const QString &Text, const QString &Title, const std::shared_ptr<ILogging> &Logger,
                           int32_t MessageNumberBase, const TNoticeServices &Services = {});

// Queues an application notice for the instance, only when the kind is not
// empty; then logs "Sent notification message (<kind> - <params>) to
// instance: <instance>" when a logger is given.
void SendAppNoticeMessage(const std::shared_ptr<IMessageServer> &Server, const QString &Instance,
                          const QString &Kind, const QString &Params, const std::shared_ptr<TLogging> &Logger,
                          int32_t MessageNumber, const TNoticeServices &Services = {});

// The instances registered on the channel, split at line breaks.
QStringList GetRegisteredInstances(const std::shared_ptr<IMessageServer> &Server, const QString &Channel,
                                   const TNoticeServices &Services = {});

// A notice as the notification program reads it back from a payload. The
// title ends at the first "," after it, so a title that holds one cannot
// be told apart; texts may hold anything.
struct TNoticePayload
{
    bool HasCode = false;
    int32_t Code = -1;
    QString Title;
    QString Text;
};
TNoticePayload ReadNoticePayload(const QString &Payload);

// The sender as the command client's notification messenger (see
// unitServerNotification.h): what makes the "SRVUP" notice real.
class TNotifyUserMessenger final : public INotificationMessenger
{
public:
    explicit TNotifyUserMessenger(TNoticeServices Services = {}) : m_services(Services.Resolved()) {}

    QStringList GetRegisteredInstances(const QString &Channel) override;
    pid_t FindProcessOnDesktop(const QString &Program, const QString &Desktop) override;
    void SendAppNoticeMessage(const QString &Instance, const QString &Kind, const QString &Params,
                              const std::shared_ptr<TLogging> &Logger, int32_t MessageNumber) override;

private:
    TNoticeServices m_services;
};

// Installs TNotifyUserMessenger for every command client of the process. The
// programs that send commands call it once at start-up.
void InstallServerNotificationSender(TNoticeServices Services = {});
