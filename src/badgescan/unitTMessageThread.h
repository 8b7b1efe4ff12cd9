#pragma once

#include "StringList.h"
#include "unitLogging.h"
#include "unitMessageServer.h"
#include "unitPipes.h"
#include "unitReaderEvents.h"
#include "unitSelfOwningThread.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class TThreadedStringList;

// The one seam of the badge-scan threads: where they find the message server,
// what time it is, how their named event is opened and what the program is
// called. Empty members take the real ones; tests replace what they need.
struct TBadgeScanServices
{
    std::function<std::shared_ptr<IMessageServer2>()> GetActiveMessageServer;
    std::function<QDateTime()> CurrentUtc;
    TEventOpener OpenEvent;
    // The program's file name for instance names; empty: the running one's.
    QString ProgramFileName;

    // A copy with every empty member filled with the real one.
    TBadgeScanServices Resolved() const;
};

// The file name of the running program (no directory).
QString RunningProgramFileName();

// What a message-server thread publishes to its creator: the last scan the
// base notification stored (never half-written) and the instance name in use.
class TMessageThreadState
{
public:
    void SetLastCardScanned(int32_t bitCount, uint64_t cardID);
    void GetLastCardScanned(int32_t &bitCount, uint64_t &cardID) const;
    void SetInstanceID(const QString &instanceID);
    QString InstanceID() const;

private:
    mutable std::mutex m_lock;
    int32_t m_bitCount = 0;
    uint64_t m_cardID = 0;
    QString m_instanceID;
};

// The creator's non-owning handle on a message-server thread.
class TMessageThreadHandle : public TThreadHandle
{
public:
    TMessageThreadHandle() = default;
    TMessageThreadHandle(TThreadHandle thread, std::shared_ptr<TMessageThreadState> state)
        : TThreadHandle(std::move(thread)), m_state(std::move(state))
    {}

    // The last scan notified to the subscribers; 0 and 0 before the first.
    void GetLastCardScanned(int32_t &bitCount, uint64_t &cardID) const;
    // The client instance name the thread uses with the server right now
    // (empty before its run starts, or while single notify finds no one).
    QString InstanceID() const;

private:
    std::shared_ptr<TMessageThreadState> m_state;
};

// The message-server client thread, abstract: the operations its run uses.
class TMessaging : public TSelfOwningThread
{
protected:
    explicit TMessaging(TNotifyEvent OnDone) : TSelfOwningThread(std::move(OnDone)) {}

    virtual void NotifyCardScanned(int32_t bitCount, uint64_t cardId) = 0;
    virtual void NotifyDisconnected() = 0;
    virtual void NotifyConnected() = 0;
    // Tells the subscribers that are not in Notified the reader state.
    virtual void ConnectNotifyAddedOnly(TStringList &Notified) = 0;
    virtual bool ShouldCheckMessages() = 0;
};

// Connects this process to the local message server for the badge reader:
// registers a client instance on the reader channel every 10 seconds, is woken
// by its named event "Global\<instance name>" when a message is queued,
// fetches one message per signal and hands scans, attach and detach to the
// Notify operations, which deliver them to the subscriber list's sinks.
// Self-owning: the creator keeps the handle from Create, may ask it to end
// at any time and learns of the end through OnDone (sender: the thread),
// called on the thread as its last act; nothing may touch the thread after
// that.
class TMessageThread : public TMessaging
{
public:
    // MarshaledEvents: the host's subscriber list (subscription IDs with a
    // TMarshalingIntermediary each), or null; it must outlive the thread.
    // Logger: may be null (nothing is logged).
    static TMessageThreadHandle Create(TNotifyEvent OnDone, TThreadedStringList *MarshaledEvents,
                                       bool CheckStandardBadgeScanning, std::shared_ptr<TLogging> Logger,
                                       TBadgeScanServices Services = {});

    void GetLastCardScanned(int32_t &bitCount, uint64_t &cardID) const;

protected:
    TMessageThread(TNotifyEvent OnDone, TThreadedStringList *MarshaledEvents, bool CheckStandardBadgeScanning,
                   std::shared_ptr<TLogging> Logger, TBadgeScanServices Services);
    TMessageThreadHandle StartThread();

    void Execute() override;
    void NotifyCardScanned(int32_t bitCount, uint64_t cardId) override;
    void NotifyDisconnected() override;
    void NotifyConnected() override;
    void ConnectNotifyAddedOnly(TStringList &Notified) override;
    bool ShouldCheckMessages() override;

    // The class name that starts every trace line.
    virtual QString ClassName() const { return QStringLiteral("TMessageThread"); }

    // The steps of the run, named as in the trace lines.
    std::shared_ptr<IMessageServer2> GetMessageInst();
    void RegForEvents();
    void UnRegForEvents();
    void DoGetMessage();
    // Returns how many messages the server still holds for the instance.
    int32_t CheckForCardID();
    void ClearMessages();

private:
    void SubscriberStep(TStringList &Notified);
    void NotifySubscribers(const QString &method, const QString &missingLine,
                           const std::function<void(ITallivexReaderEvents &)> &call);
    std::shared_ptr<ITallivexReaderEvents> UnmarshalSink(const QString &method, TObject *entry);
    QString DefaultInstanceName() const;
    void SetInstanceID(const QString &Value);
    void Trace(const QString &method, const QString &line) const;
    void Failure(const QString &method, const QString &line) const;
    void RunLoop(TStringList &Notified);
    void EndRun();

    QString f_InstanceID;
    TThreadedStringList *f_MarshaledEvents;
    bool f_CheckStandardBadgeScanning;
    uint64_t f_LastCardScanned = 0;
    int32_t f_LastBitCardScanned = 0;
    std::unique_ptr<TPipeServer> f_Pipe;
    std::unique_ptr<std::mutex> f_Lock;
    bool f_MessageAvail = false;
    std::shared_ptr<IMessageServer2> f_MsgInstance;
    std::shared_ptr<TLogging> f_Logging;

    TBadgeScanServices m_services;
    std::shared_ptr<TMessageThreadState> m_state;
    // The name the named event is watched under (the first instance name);
    // every registration passes it as the event name.
    QString m_eventName;
};

// Parses the first field of a scan message's parameters, "<hex card>|<bits>".
// Raises Exception for a card that is not hexadecimal or does not fit in 64
// bits, and for a bit count that is not a 32-bit decimal number.
uint64_t ParseCardID(const QString &Text);
int32_t ParseBitCount(const QString &Text);
