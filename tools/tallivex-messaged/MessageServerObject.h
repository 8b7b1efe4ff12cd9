#pragma once

#include "MessageStore.h"

#include <QDBusVirtualObject>

// The message server's object on the session bus: both interfaces, every
// method dispatched to the store by name and signature, refusals as D-Bus
// errors. After a message is queued for an instance with an event name, the
// named event "Global\<event name>" is set (if someone has created it).
class TMessageServerObject : public QDBusVirtualObject
{
    Q_OBJECT

public:
    TMessageServerObject(TMessageStoreLimits limits, bool verbose, QObject *parent = nullptr);

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

    // The reply to a call whose arguments have this D-Bus signature (a call
    // that came off the bus carries its own; one made in this process has
    // none), or an invalid message for a call that is not ours.
    QDBusMessage Answer(const QDBusMessage &message, const QString &signature);

    // Drops messages whose lifetime is over; the daemon calls it on a timer.
    void DropExpired() { m_store.DropExpired(); }

private:
    void SetEvent(const QString &eventName);
    void Trace(const QDBusMessage &message, const QString &outcome) const;

    TMessageStore m_store;
    bool m_verbose;
};
