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

    // Drops messages whose lifetime is over; the daemon calls it on a timer.
    void DropExpired() { m_store.DropExpired(); }

private:
    QDBusMessage Dispatch(const QDBusMessage &message);
    void SetEvent(const QString &eventName);
    void Trace(const QDBusMessage &message, const QString &outcome) const;

    TMessageStore m_store;
    bool m_verbose;
};
