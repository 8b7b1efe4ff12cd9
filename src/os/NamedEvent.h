#pragma once

#include "WaitableEvent.h"

#include <QByteArray>
#include <QString>
#include <memory>

struct TNamedEventShared;

// A named manual-reset event that any process may open, standing in for a
// kernel event: a small shared-memory object (mode 0666, so every account can
// open and set it) holding a robust process-shared mutex, a condition
// variable on the monotonic clock and the signalled flag.
//
// Names: "Global\name" is machine-wide (/dev/shm/Global.name); "Local\name"
// or a bare name belongs to this user (/dev/shm/Local.<uid>.name). A process
// killed while holding the lock does not wedge the others: the next locker
// takes the lock over. A live process that holds it too long only makes a
// wait return at its time-out. An object of the right name that is not an
// event of ours (wrong size, wrong content) is refused with an Exception,
// never used.
class TNamedEvent : public IWaitableEvent
{
public:
    ~TNamedEvent() override;
    TNamedEvent(const TNamedEvent &) = delete;
    TNamedEvent &operator=(const TNamedEvent &) = delete;

    // Opens the event, creating it (not set) when it does not exist yet.
    // The creator removes the name when it closes the event, as the last
    // kernel handle would; openers that still hold it keep a working object.
    static std::unique_ptr<TNamedEvent> OpenOrCreate(const QString &Name);
    // Opens an existing event; null when there is none of that name.
    // SetUpGraceMs: how long an object that is not set up yet may take before
    // it is refused (a server that must not stall on one passes little).
    static std::unique_ptr<TNamedEvent> OpenExisting(const QString &Name,
                                                     int SetUpGraceMs = DefaultSetUpGraceMs);

    static constexpr int DefaultSetUpGraceMs = 1000;

    bool Created() const { return m_created; }
    const QString &Name() const { return m_name; }

    void Set() override;
    void Reset() override;
    bool IsSet() override;
    WaitResult Wait(int TimeoutMs) override;

private:
    TNamedEvent(QString name, QByteArray objectName, TNamedEventShared *shared, bool created);
    static std::unique_ptr<TNamedEvent> Open(const QString &Name, bool create, int setUpGraceMs);

    QString m_name;
    QByteArray m_objectName;
    TNamedEventShared *m_shared;
    bool m_created;
};
