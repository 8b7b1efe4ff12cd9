/*
 * Runs the badge reader's message-server client thread. Execute names the instance, creates the
 * lock and the pipe watcher, then runs RunLoop until asked to end. Each cycle tells new
 * subscribers the reader state, registers again every ten seconds, and checks the flag that the
 * watcher's callback DoGetMessage sets under f_Lock. When the flag is set, it fetches one message
 * through CheckForCardID or discards the queue through ClearMessages. Scans, attach and detach go
 * to the Notify methods, which unmarshal each subscriber's sink. EndRun unregisters, then frees
 * the watcher, the lock and the cached server, in that order.
 */
#include "unitTMessageThread.h"

#include "CommaText.h"
#include "NamedEvent.h"
#include "unitClientConfiguration.h"
#include "unitMarshalingIntermediary.h"
#include "unitThreadedStringList.h"

#include <QFile>
#include <QFileInfo>
#include <unistd.h>

namespace {

// Passed as the unit argument of every trace and critical-error line.
const QString UnitName = QStringLiteral("unitTMessageThread");
// Pause after each checking cycle. Since a cycle fetches at most one message, ten queued messages
// take ten cycles, about five seconds of pauses.
constexpr int CycleSleepMs = 500;
// Pause used when messages are not checked and after a cycle that raised, so a failing server is
// retried once a second rather than in a tight loop.
constexpr int IdleSleepMs = 1000;
// Seconds between repeated registrations in RunLoop while messages are checked.
constexpr int RegistrationIntervalSeconds = 10;
// The most messages one discard fetches: a sender that floods the queue
// cannot keep the thread in one discard for ever.
constexpr int LongestDiscard = 10000;

// Prefers the message of the code's own Exception type and otherwise decodes what() as UTF-8;
// every logged exception goes through here.
QString ErrorText(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Exception *>(&error))
        return own->Message();
    return QString::fromUtf8(error.what());
}

enum class TMessageKind
{
    Unknown,
    ScanUser,
    Connected,
    Disconnected,
};

// Compares case-insensitively against the three known kind strings. Any other kind is Unknown, and
// CheckForCardID ignores it.
TMessageKind KindOf(const QString &kind)
{
    if (kind.compare(ScanUserKind, Qt::CaseInsensitive) == 0)
        return TMessageKind::ScanUser;
    if (kind.compare(ConnectedKind, Qt::CaseInsensitive) == 0)
        return TMessageKind::Connected;
    if (kind.compare(DisconnectedKind, Qt::CaseInsensitive) == 0)
        return TMessageKind::Disconnected;
    return TMessageKind::Unknown;
}

// Releases the thread's reference to the subscriber list's read lock.
class TReadLocked
{
public:
    // Locks in the constructor and unlocks in the destructor, so an exception inside a walk still
    // releases the read lock.
    explicit TReadLocked(TThreadedStringList &list) : m_list(list) { m_list.ReadLock(); }
    ~TReadLocked() { m_list.ReadUnLock(); }
    TReadLocked(const TReadLocked &) = delete;
    TReadLocked &operator=(const TReadLocked &) = delete;

private:
    TThreadedStringList &m_list;
};

} // namespace

// ---- services, parsing, state

QString RunningProgramFileName()
{
    // Reads Linux's /proc/self/exe link and keeps only the file name; for example, /usr/bin/kiosk
    // gives kiosk.
    const QString target = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return QFileInfo(target).fileName();
}

TBadgeScanServices TBadgeScanServices::Resolved() const
{
    // Works on a copy and fills only empty members. For example, a test that sets just CurrentUtc
    // keeps its clock and gets the real server lookup and event opener.
    TBadgeScanServices resolved = *this;
    if (!resolved.GetActiveMessageServer)
        resolved.GetActiveMessageServer = &::GetActiveMessageServer;
    if (!resolved.CurrentUtc)
        resolved.CurrentUtc = &QDateTime::currentDateTimeUtc;
    if (!resolved.OpenEvent)
        resolved.OpenEvent = [](const QString &name) -> std::unique_ptr<IWaitableEvent> {
            return TNamedEvent::OpenOrCreate(name);
        };
    if (resolved.ProgramFileName.isEmpty())
        resolved.ProgramFileName = RunningProgramFileName();
    return resolved;
}

uint64_t ParseCardID(const QString &Text)
{
    // Without this check an empty text would parse as card 0.
    if (Text.isEmpty())
        throw Exception(QStringLiteral("'' is not a valid hexadecimal card number"));
    uint64_t value = 0;
    for (const QChar c : Text) {
        // The ASCII check excludes other Unicode digits that isDigit accepts. Any character
        // outside 0-9, a-f and A-F gives -1.
        const int digit = c.isDigit() && c.unicode() < 0x80            ? c.unicode() - '0'
                          : (c.unicode() >= 'a' && c.unicode() <= 'f') ? c.unicode() - 'a' + 10
                          : (c.unicode() >= 'A' && c.unicode() <= 'F') ? c.unicode() - 'A' + 10
                                                                       : -1;
        if (digit < 0)
            throw Exception(QStringLiteral("'%1' is not a valid hexadecimal card number").arg(Text.left(64)));
        // Checked before shifting: if the top four bits are already used, one more digit would
        // push them out. Sixteen F digits pass, and a seventeenth digit raises. Leading zeros do
        // not count, so '0' followed by sixteen F digits still fits.
        if (value >> 60 != 0)
            throw Exception(
                QStringLiteral("The card number '%1' does not fit in 64 bits").arg(Text.left(64)));
        // Example: '1A' gives 0x1, then (0x1 << 4) | 10 = 26.
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    return value;
}

int32_t ParseBitCount(const QString &Text)
{
    bool ok = false;
    // toInt fails both on non-decimal text and on values outside the 32-bit range, and both give
    // the same error.
    const int32_t value = Text.toInt(&ok, 10);
    if (!ok)
        throw Exception(QStringLiteral("'%1' is not a valid bit count").arg(Text.left(64)));
    return value;
}

void TMessageThreadState::SetLastCardScanned(int32_t bitCount, uint64_t cardID)
{
    // Bit count and card are written under one lock, so a reader never sees one from a new scan
    // and the other from an old one.
    std::lock_guard<std::mutex> lock(m_lock);
    m_bitCount = bitCount;
    m_cardID = cardID;
}

void TMessageThreadState::GetLastCardScanned(int32_t &bitCount, uint64_t &cardID) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    bitCount = m_bitCount;
    cardID = m_cardID;
}

void TMessageThreadState::SetInstanceID(const QString &instanceID)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_instanceID = instanceID;
}

QString TMessageThreadState::InstanceID() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_instanceID;
}

void TMessageThreadHandle::GetLastCardScanned(int32_t &bitCount, uint64_t &cardID) const
{
    // A default handle has no state, so it reports zeros, the same as before the first scan.
    bitCount = 0;
    cardID = 0;
    if (m_state)
        m_state->GetLastCardScanned(bitCount, cardID);
}

QString TMessageThreadHandle::InstanceID() const
{
    return m_state ? m_state->InstanceID() : QString();
}

// ---- TMessageThread: life

TMessageThread::TMessageThread(TNotifyEvent OnDone, TThreadedStringList *MarshaledEvents,
                               bool CheckStandardBadgeScanning, std::shared_ptr<TLogging> Logger,
                               TBadgeScanServices Services)
    : TMessaging(std::move(OnDone)), f_MarshaledEvents(MarshaledEvents),
      f_CheckStandardBadgeScanning(CheckStandardBadgeScanning), f_Logging(std::move(Logger)),
      m_services(Services.Resolved()), m_state(std::make_shared<TMessageThreadState>())
{}

TMessageThreadHandle TMessageThread::Create(TNotifyEvent OnDone, TThreadedStringList *MarshaledEvents,
                                            bool CheckStandardBadgeScanning, std::shared_ptr<TLogging> Logger,
                                            TBadgeScanServices Services)
{
    // Allocated with new and not deleted here, because the started thread owns itself.
    auto *thread = new TMessageThread(std::move(OnDone), MarshaledEvents, CheckStandardBadgeScanning,
                                      std::move(Logger), std::move(Services));
    return thread->StartThread();
}

TMessageThreadHandle TMessageThread::StartThread()
{
    // Taken before the start: once running, the thread may end and free
    // itself at any moment.
    TMessageThreadHandle handle(Handle(), m_state);
    Start();
    return handle;
}

void TMessageThread::GetLastCardScanned(int32_t &bitCount, uint64_t &cardID) const
{
    m_state->GetLastCardScanned(bitCount, cardID);
}

QString TMessageThread::DefaultInstanceName() const
{
    // Example: program kiosk, process 1234 and thread 77 give 'kiosk::1234.77'.
    return QStringLiteral("%1::%2.%3").arg(m_services.ProgramFileName).arg(::getpid()).arg(ThreadID());
}

void TMessageThread::SetInstanceID(const QString &Value)
{
    // Kept in two places: the field for this thread's own unlocked use, and the shared state for
    // the creator's handle.
    f_InstanceID = Value;
    m_state->SetInstanceID(Value);
}

void TMessageThread::Trace(const QString &method, const QString &line) const
{
    if (!f_Logging)
        return;
    try {
        f_Logging->LogMessage(UnitName, method, ClassName() + QLatin1Char(' ') + line);
    } catch (...) {
        // Logging never stops the work around it.
    }
}

void TMessageThread::Failure(const QString &method, const QString &line) const
{
    // Critical errors go to the logger's CriticalError with an empty first argument. As in Trace,
    // a null logger ends the call early.
    if (!f_Logging)
        return;
    try {
        f_Logging->CriticalError(QString(), UnitName, method, line);
    } catch (...) {
    }
}

void TMessageThread::Execute()
{
    Trace(QStringLiteral("Execute"), QStringLiteral("Thread Starting: %1").arg(ThreadID()));
    TStringList notified;
    try {
        f_LastCardScanned = 0;
        f_LastBitCardScanned = 0;
        SetInstanceID(DefaultInstanceName());
        // The event name is fixed here from the first instance name and never changes, even when
        // RegForEvents later takes another instance name.
        m_eventName = f_InstanceID;
        // The lock must exist before the pipe watcher, because the watcher's callback,
        // DoGetMessage, takes it.
        f_Lock = std::make_unique<std::mutex>();
        // The watcher waits on the named event for the instance name and calls DoGetMessage on
        // each signal.
        f_Pipe = std::make_unique<TPipeServer>(
            f_InstanceID, true, [this](TObject *) { DoGetMessage(); }, m_services.OpenEvent);
        // RunLoop returns only once Terminated is set. An exception during setup skips it, and
        // EndRun runs in both cases.
        RunLoop(notified);
    } catch (const std::exception &error) {
        Failure(QStringLiteral("Execute"), QStringLiteral("Execute Exception: ") + ErrorText(error));
    }
    EndRun();
}

void TMessageThread::RunLoop(TStringList &Notified)
{
    // The first cycle registers at once.
    QDateTime lastRegistration = m_services.CurrentUtc().addDays(-1);
    bool pending = false;
    while (!Terminated()) {
        try {
            // Subscriber notification runs every cycle, including cycles where ShouldCheckMessages
            // is false.
            if (IsConnectOnSubscribe())
                SubscriberStep(Notified);
            // A non-checking cycle neither registers nor fetches; a flag set in the meantime stays
            // set until checking resumes.
            if (!ShouldCheckMessages()) {
                Pause(IdleSleepMs);
                continue;
            }
            const QDateTime now = m_services.CurrentUtc();
            // Also registers when the clock has moved back, since secsTo would then be negative
            // and never reach the interval. Example: registered at t, so t+9 s waits and t+10 s
            // registers.
            if (lastRegistration > now || lastRegistration.secsTo(now) >= RegistrationIntervalSeconds) {
                RegForEvents();
                lastRegistration = now;
            }
            {
                // The flag is moved into the loop's own pending under f_Lock, so a signal that
                // arrives during the fetch sets the flag again rather than being lost.
                std::lock_guard<std::mutex> lock(*f_Lock);
                if (f_MessageAvail) {
                    f_MessageAvail = false;
                    pending = true;
                }
            }
            if (pending) {
                int32_t remaining = 0;
                // With the check switched on and standard badge scanning off, queued messages are
                // fetched and dropped. remaining stays 0, so pending clears.
                if (!f_CheckStandardBadgeScanning || IsStandardBadgeScanningEnabled()) {
                    remaining = CheckForCardID();
                } else {
                    Trace(QStringLiteral("Execute"),
                          QStringLiteral("*** BADGES DISABLED *** Discard Messages"));
                    ClearMessages();
                }
                // One message per cycle; messages that came together under
                // one signal are fetched in the next cycles instead of
                // waiting for a signal that may never come.
                pending = remaining > 0;
            }
            Pause(CycleSleepMs);
        } catch (const std::exception &error) {
            // The pending flag stays: the next checking cycle fetches again.
            Failure(QStringLiteral("Execute"), QStringLiteral("Execute Exception: ") + ErrorText(error));
            Pause(IdleSleepMs);
        }
    }
}

void TMessageThread::EndRun()
{
    Trace(QStringLiteral("Execute"), QStringLiteral("Unregistering for events - thread is terminating"));
    try {
        UnRegForEvents();
    } catch (const std::exception &error) {
        Failure(QStringLiteral("Execute"), QStringLiteral("Execute Exception: ") + ErrorText(error));
    }
    // The watcher goes first: after it no callback can reach the flag's lock.
    f_Pipe.reset();
    f_Lock.reset();
    f_MsgInstance.reset();
    // OnDone follows when Execute has returned.
    Trace(QStringLiteral("Execute"), QStringLiteral("TMessageThread Terminating: %1").arg(ThreadID()));
}

// ---- TMessageThread: the message server

std::shared_ptr<IMessageServer2> TMessageThread::GetMessageInst()
{
    // The server reference is cached across cycles and looked up only when none is held.
    if (!f_MsgInstance) {
        try {
            f_MsgInstance = m_services.GetActiveMessageServer();
        } catch (const std::exception &error) {
            Failure(QStringLiteral("GetMessageInst"),
                    QStringLiteral("Failed Getting MessageServer - Exception: ") + ErrorText(error));
        }
    }
    if (f_MsgInstance) {
        try {
            // The pending count serves only as a probe. Any failure drops the cached reference, so
            // this call returns null and the next call looks the server up again.
            f_MsgInstance->PendingCount(ProxReaderChannel, f_InstanceID);
        } catch (...) {
            f_MsgInstance.reset();
        }
    }
    return f_MsgInstance;
}

void TMessageThread::RegForEvents()
{
    const QString method = QStringLiteral("Execute.RegForEvents");
    std::shared_ptr<IMessageServer2> server;
    try {
        server = GetMessageInst();
    } catch (const std::exception &error) {
        Failure(method, QStringLiteral("Failed Getting MessageServer (RegForEvents) - Exception: ") +
                            ErrorText(error));
    }
    if (!server)
        return;
    // The process and thread IDs, used only in trace lines.
    const QString ids = QStringLiteral("%1.%2").arg(::getpid()).arg(ThreadID());
    // Multi notify: each thread registers its own instance name and unregisters it in EndRun.
    if (IsMultiNotify()) {
        Trace(method, QStringLiteral("Multi-Notify Reg Events ::") + ids);
        Trace(method, QStringLiteral("Instance: ") + f_InstanceID);
        server->RegisterInstance(ProxReaderChannel, f_InstanceID, m_eventName);
        return;
    }
    // Single notify: the thread takes over the first listed instance, renamed to end in this
    // thread's ID.
    const QStringList listed = CommaText::Read(server->ListInstances(ProxReaderChannel));
    if (listed.isEmpty()) {
        // With no instance listed, the name is cleared. That stops CheckForCardID and
        // ClearMessages until a later registration finds one.
        SetInstanceID(QString());
        return;
    }
    // Already listed under the current name, so nothing changes until the next interval.
    if (listed.contains(f_InstanceID, Qt::CaseSensitive))
        return;
    QString taken = listed.first();
    const QString threadId = QString::number(ThreadID());
    if (taken.isEmpty()) {
        taken = DefaultInstanceName();
    } else {
        // Example with thread ID 99: 'kiosk::1234.77' becomes 'kiosk::1234.99', 'kiosk' becomes
        // 'kiosk.99', and 'kiosk::1234.99' is kept as it is.
        const qsizetype dot = taken.indexOf(QLatin1Char('.'));
        if (dot < 0)
            taken += QLatin1Char('.') + threadId;
        else if (taken.mid(dot + 1) != threadId)
            taken = taken.left(dot) + QLatin1Char('.') + threadId;
    }
    SetInstanceID(taken);
    Trace(method, QStringLiteral("Single Notify Reg Events ::") + ids);
    Trace(method, QStringLiteral("Instance: ") + f_InstanceID);
    // The event name is the one watched, not the name taken over: the server
    // must set an event that this thread waits on.
    server->RegisterInstance(ProxReaderChannel, f_InstanceID, m_eventName);
}

void TMessageThread::UnRegForEvents()
{
    std::shared_ptr<IMessageServer2> server;
    try {
        server = GetMessageInst();
    } catch (const std::exception &error) {
        Failure(QStringLiteral("Execute.UnRegForEvents"),
                QStringLiteral("Failed Getting MessageServer (RegForEvents) - Exception: ") +
                    ErrorText(error));
    }
    // Only multi notify unregisters; in single notify the taken instance stays registered.
    if (server && IsMultiNotify())
        server->UnregisterInstance(ProxReaderChannel, f_InstanceID);
}

void TMessageThread::DoGetMessage()
{
    // Only sets the flag that RunLoop polls, so the watcher's callback makes no server calls;
    // fetching happens on this thread.
    if (!f_Lock)
        return;
    std::lock_guard<std::mutex> lock(*f_Lock);
    f_MessageAvail = true;
}

int32_t TMessageThread::CheckForCardID()
{
    const QString method = QStringLiteral("CheckForCardID");
    std::shared_ptr<IMessageServer2> server;
    try {
        server = GetMessageInst();
    } catch (const std::exception &error) {
        Failure(method, QStringLiteral("Failed Getting MessageServer - Exception: ") + ErrorText(error));
    }
    // Without a server or an instance name nothing is fetched, and 0 tells RunLoop that nothing
    // remains.
    if (!server || f_InstanceID.isEmpty())
        return 0;
    // One fetch per call; the reply's Remaining decides whether RunLoop fetches again in the next
    // cycle.
    const TFetchedMessage message = server->FetchMessage(ProxReaderChannel, f_InstanceID);
    switch (KindOf(message.Kind)) {
    case TMessageKind::ScanUser: {
        Trace(method, QStringLiteral("HaveCard data: ") + message.Params);
        // Example: Params '1A2B|26,x' gives the first field '1A2B|26', then card text '1A2B' and
        // bit count '26', so subscribers get card 0x1A2B with 26 bits.
        const QStringList fields = CommaText::ReadDelimited(message.Params, QLatin1Char(','));
        const QString first = fields.isEmpty() ? QString() : fields.first();
        if (fields.isEmpty())
            Trace(method, QStringLiteral("No data parsed"));
        else
            Trace(method, QStringLiteral("Data parsed from params: ") + first);
        if (first.isEmpty()) {
            Trace(method, QStringLiteral("Card data is empty."));
            break;
        }
        const QStringList parts = CommaText::ReadDelimited(first, QLatin1Char('|'));
        // A first field without a '|' part is dropped silently.
        if (parts.size() < 2)
            break;
        Trace(method, QStringLiteral("card: %1  bitcount: %2").arg(parts[0], parts[1]));
        // A bad number raises out of the cycle; the message is gone.
        const uint64_t cardId = ParseCardID(parts[0]);
        const int32_t bitCount = ParseBitCount(parts[1]);
        // A subscriber failure is only traced, and Remaining is still returned.
        try {
            NotifyCardScanned(bitCount, cardId);
        } catch (const std::exception &error) {
            Trace(method, QStringLiteral("NotifyCardScanned - Exception: ") + ErrorText(error));
        }
        break;
    }
    case TMessageKind::Connected:
        Trace(method, QStringLiteral("Reader attached"));
        try {
            NotifyConnected();
        } catch (const std::exception &error) {
            Failure(method, QStringLiteral("NotifyConnected - Exception: ") + ErrorText(error));
        }
        break;
    case TMessageKind::Disconnected:
        Trace(method, QStringLiteral("Reader disconnected"));
        try {
            NotifyDisconnected();
        } catch (const std::exception &error) {
            Failure(method, QStringLiteral("NotifyDisconnected - Exception: ") + ErrorText(error));
        }
        break;
    case TMessageKind::Unknown:
        break;
    }
    // Returned for every kind, so an unknown or unusable message does not stop the fetching of
    // those queued behind it.
    return message.Remaining;
}

void TMessageThread::ClearMessages()
{
    if (f_InstanceID.isEmpty())
        return;
    std::shared_ptr<IMessageServer2> server;
    try {
        // Asks the server lookup directly here, not the cached reference from GetMessageInst.
        server = m_services.GetActiveMessageServer();
    } catch (const std::exception &error) {
        Failure(QStringLiteral("ClearMessages"),
                QStringLiteral("Failed Getting MessageServer (clearmessages) - Exception: ") +
                    ErrorText(error));
        return;
    }
    // Stops at the end of the queue, after LongestDiscard fetches, or when the thread is asked to
    // end. A failing server call raises into RunLoop.
    for (int fetched = 0; fetched < LongestDiscard && !Terminated(); ++fetched) {
        if (server->PendingCount(ProxReaderChannel, f_InstanceID) <= 0)
            break;
        server->FetchMessage(ProxReaderChannel, f_InstanceID);
    }
}

bool TMessageThread::ShouldCheckMessages()
{
    // The base thread checks messages whenever the application is not in kiosk mode; subclasses
    // override this.
    return !IsKioskApplicationMode();
}

// ---- TMessageThread: the subscribers

void TMessageThread::SubscriberStep(TStringList &Notified)
{
    const QString method = QStringLiteral("Execute");
    if (!f_MarshaledEvents) {
        Trace(method, QStringLiteral("No marshaled events available for connect on subscribe notify"));
        return;
    }
    int32_t subscribed = 0;
    {
        TReadLocked lock(*f_MarshaledEvents);
        subscribed = f_MarshaledEvents->Count();
    }
    // Only a list that has grown past the notified copy triggers notification; an equal or shorter
    // count does nothing.
    if (Notified.Count() >= subscribed) {
        Trace(method, QStringLiteral("No new events marshaled"));
        return;
    }
    Trace(method, QStringLiteral("Have Marshaled events - notify connect and count is less than subscribed"));
    // Notified is then replaced by a copy of the whole list, so the next cycle compares against
    // what was just told.
    ConnectNotifyAddedOnly(Notified);
    TReadLocked lock(*f_MarshaledEvents);
    Notified.Assign(*f_MarshaledEvents);
}

std::shared_ptr<ITallivexReaderEvents> TMessageThread::UnmarshalSink(const QString &method, TObject *entry)
{
    // A static_cast suffices because both callers check the type with dynamic_cast first.
    auto *intermediary = static_cast<TMarshalingIntermediary *>(entry);
    try {
        Trace(method, QStringLiteral("Before Unmarshal Size: %1  Position: %2")
                          .arg(intermediary->GetSize())
                          .arg(intermediary->GetPosition()));
        ComObjectPtr object;
        // A fresh unmarshal happens each time a sink is needed, with the intermediary's size and
        // position traced before and after.
        intermediary->Unmarshal(true, object);
        Trace(method, QStringLiteral("After Unmarshal Size: %1  Position: %2")
                          .arg(intermediary->GetSize())
                          .arg(intermediary->GetPosition()));
        // Null when the object lacks the reader-events interface; the caller then traces and skips
        // that entry.
        return ComSupports<ITallivexReaderEvents>(object);
    } catch (const std::exception &error) {
        Failure(method, QStringLiteral("Unmarshal Notify Exception: ") + ErrorText(error));
    }
    return nullptr;
}

void TMessageThread::NotifySubscribers(const QString &method, const QString &missingLine,
                                       const std::function<void(ITallivexReaderEvents &)> &call)
{
    if (!f_MarshaledEvents)
        return;
    // The host changes the list under its write lock, so a walk never sees
    // it half-changed.
    TReadLocked lock(*f_MarshaledEvents);
    // The read lock is held for the whole walk, including every sink call, so the host cannot
    // change the list until every subscriber has been told.
    const int32_t count = f_MarshaledEvents->Count();
    for (int32_t i = 0; i < count; ++i) {
        TObject *entry = f_MarshaledEvents->Objects(i);
        // An entry without an intermediary is traced and skipped, not treated as fatal.
        if (!dynamic_cast<TMarshalingIntermediary *>(entry)) {
            Trace(method,
                  QStringLiteral("No notification object retrieved for index: %1 of %2").arg(i).arg(count));
            continue;
        }
        std::shared_ptr<ITallivexReaderEvents> sink = UnmarshalSink(method, entry);
        if (!sink) {
            Trace(method, missingLine + QStringLiteral("%1 of %2").arg(i).arg(count));
            continue;
        }
        // Each sink's failure is logged on its own, so one failing subscriber does not stop the
        // rest.
        try {
            call(*sink);
        } catch (const std::exception &error) {
            Failure(method, QStringLiteral("Exception: ") + ErrorText(error));
        }
    }
}

void TMessageThread::NotifyCardScanned(int32_t bitCount, uint64_t cardId)
{
    // The scan is stored before any subscriber is told, so the handle sees it even with no
    // subscribers or a failing one.
    f_LastCardScanned = cardId;
    f_LastBitCardScanned = bitCount;
    m_state->SetLastCardScanned(bitCount, cardId);
    NotifySubscribers(QStringLiteral("NotifyCardScanned"),
                      QStringLiteral("No notification object unmarshaled index: "),
                      [&](ITallivexReaderEvents &sink) { sink.OnTallivexRead(bitCount, cardId); });
}

void TMessageThread::NotifyConnected()
{
    NotifySubscribers(QStringLiteral("NotifyConnected"),
                      QStringLiteral("No notification object unmarshaled for index: "),
                      [](ITallivexReaderEvents &sink) { sink.OnConnected(); });
}

void TMessageThread::NotifyDisconnected()
{
    NotifySubscribers(QStringLiteral("NotifyDisconnected"),
                      QStringLiteral("No notification object unmarshaled for index: "),
                      [](ITallivexReaderEvents &sink) { sink.OnDisconnected(); });
}

void TMessageThread::ConnectNotifyAddedOnly(TStringList &Notified)
{
    const QString method = QStringLiteral("ConnectNotifyAddedOnly");
    if (!f_MarshaledEvents)
        return;
    TReadLocked lock(*f_MarshaledEvents);
    const int32_t count = f_MarshaledEvents->Count();
    for (int32_t i = 0; i < count; ++i) {
        const QString id = f_MarshaledEvents->Strings(i);
        // Subscription IDs already in Notified are skipped, so only new ones are told.
        if (Notified.IndexOf(id) >= 0) {
            Trace(method, QStringLiteral("Subscription already told the reader state: ") + id);
            continue;
        }
        Trace(method, QStringLiteral("Get object from f_MarshaledEvents at index %1").arg(i));
        TObject *entry = f_MarshaledEvents->Objects(i);
        if (!dynamic_cast<TMarshalingIntermediary *>(entry)) {
            Trace(method, QStringLiteral("No TMarshalingIntermediary object retrieved for index: %1 of %2")
                              .arg(i)
                              .arg(count));
            continue;
        }
        std::shared_ptr<ITallivexReaderEvents> sink = UnmarshalSink(method, entry);
        if (!sink) {
            Trace(method,
                  QStringLiteral("No notification interface as ITallivexReaderEvents retrieved for index: "
                                 "%1 of %2")
                      .arg(i)
                      .arg(count));
            continue;
        }
        try {
            // The current reader state decides which single event a new subscriber gets.
            if (IsReaderConnected()) {
                try {
                    sink->OnConnected();
                } catch (const std::exception &error) {
                    Trace(method, QStringLiteral("OnConnected - Exception: ") + ErrorText(error));
                }
            } else {
                try {
                    sink->OnDisconnected();
                } catch (const std::exception &error) {
                    Trace(method, QStringLiteral("OnDisconnected - Exception: ") + ErrorText(error));
                }
            }
        } catch (const std::exception &error) {
            Trace(method, QStringLiteral("Exception: ") + ErrorText(error));
        }
    }
}
