#pragma once

#include "DesktopNotifier.h"
#include "unitMessageServer.h"
#include "unitPipes.h"

#include <QObject>
#include <QTimer>
#include <memory>

// The notification program's side of the local message server: one instance,
// "<program>::<process ID>.<thread ID>", registered on the user and the
// application notification channels with the named event of the same name.
// When the server sets the event, every message queued for the instance is
// fetched on the program's main thread and shown: "NOTIFY" as a notice,
// "SVRDWN" as a critical notice that stays until a later "SRVUP" withdraws
// it. Registration is renewed every 10 seconds, so a server that starts late
// or restarts is picked up, and the queues are looked at then too, in case a
// signal went missing.
class TNoticeReceiver final : public QObject
{
public:
    TNoticeReceiver(TDesktopNotifier &Notifier, bool Verbose);
    // Removes the instance from both channels.
    ~TNoticeReceiver() override;

    QString InstanceName() const { return m_instance; }
    // Registers, watches the event and starts the renewal.
    void Start();

private:
    void Register();
    void Drain();
    void Handle(const TFetchedMessage &Message);
    void Note(const QString &Line) const;

    TDesktopNotifier &m_notifier;
    bool m_verbose;
    QString m_instance;
    std::shared_ptr<IMessageServer2> m_server;
    std::unique_ptr<TPipeServer> m_watcher;
    QTimer m_renewal;
    QString m_lastProblem;
    // The server-down notice on show, and its ID with the service (0 on stderr).
    bool m_serverDownShown = false;
    uint32_t m_serverDownNotice = 0;
};
