#pragma once

#include "Exceptions.h"
#include "WaitableEvent.h"
#include "unitSelfOwningThread.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>

// Opens (or creates) the event of a full name such as "Global\name". The
// default opens a TNamedEvent; tests put their own events in its place.
// An opener that can never succeed (the setting up of the event itself is
// impossible) raises EEventSetupFailure, which ends the worker's run; any
// other failure leaves the worker without an event, trying again each slice.
class EEventSetupFailure : public Exception
{
public:
    using Exception::Exception;
};

using TEventOpener = std::function<std::unique_ptr<IWaitableEvent>(const QString &FullName)>;

// What a worker shares with its watcher: the name it watches and the open
// event. It outlives whichever of the two ends first, so the watcher's
// properties never reach a worker that has freed itself.
class TPipeWorkerState
{
public:
    QString PipeName() const;
    // Full name: "Global\" + Value when global, else Value; reopened by the
    // worker at its next cycle.
    void SetPipeName(const QString &Value);
    bool GlobalPipe() const;
    // Moves the name into or out of the global namespace (see TPipeServer).
    void SetGlobalPipe(bool Value);
    void ResetEvent();
    // While the event is open and set (and the worker runs): sleep 10 ms and
    // look again. Gives up after a generous bound rather than hang.
    void WaitForReset();

private:
    friend class TPipeServerWorker;

    mutable std::mutex m_lock;
    QString f_PipeName;
    bool f_PipeNameChange = false;
    bool f_GlobalPipe = false;
    bool m_running = true;
    std::shared_ptr<IWaitableEvent> f_Event;
};

// The thread that watches one named manual-reset event: each time it finds
// the event set it calls OnSignal, then resets the event. It waits in slices
// of 500 ms, so it notices a terminate request or a new name within one
// slice. Self-owning: it frees itself after calling OnDone (its sender is the
// worker).
class TPipeServerWorker : public TSelfOwningThread
{
public:
    // Creates the worker and starts it; the result is only for the creator's
    // first look (its handle and state): the worker may free itself any time.
    static TPipeServerWorker *Create(const QString &PipeName, TNotifyEvent OnDone, TNotifyEvent OnSignal,
                                     bool bGlobalPipe, TEventOpener Opener = {});

    const std::shared_ptr<TPipeWorkerState> &State() const { return m_state; }

protected:
    void Execute() override;

private:
    TPipeServerWorker(const QString &PipeName, TNotifyEvent OnDone, TNotifyEvent OnSignal, bool bGlobalPipe,
                      TEventOpener Opener);
    // Closes any open event and opens the one of the current name. A failure
    // leaves no event (written to the debugger output) and the run goes on,
    // except EEventSetupFailure, which passes on and ends the run.
    void OpenEvent();
    void CloseEvent();
    void WatchUntilTerminated();

    std::shared_ptr<TPipeWorkerState> m_state;
    TNotifyEvent f_OnSignal;
    TEventOpener m_opener;
};

// The named-event watcher: watches "Global\<name>" (or "<name>") on a worker
// thread and calls OnPipeMessage, on that thread and under the watcher's
// monitor, every time the event is found set. Destroying the watcher clears
// the callback (waiting for one in progress), asks the worker to end and
// waits up to 2.5 s for it; a worker that outlives its watcher never calls
// into it again.
class TPipeServer : public TObject
{
public:
    // OnPipeMessage given here is in place before the worker first looks at
    // the event, so an event that is set already is not missed.
    TPipeServer(const QString &PipeName, bool bGlobalPipe, TNotifyEvent OnPipeMessage = {},
                TEventOpener Opener = {});
    ~TPipeServer() override;
    TPipeServer(const TPipeServer &) = delete;
    TPipeServer &operator=(const TPipeServer &) = delete;

    void SetOnPipeMessage(TNotifyEvent Value);
    // The full name watched, "Global\" included; empty without a worker.
    QString PipeName() const;
    void SetPipeName(const QString &Value);
    // False without a worker.
    bool GlobalPipe() const;
    void SetGlobalPipe(bool Value);
    void ResetEvent();
    void WaitForReset();

    // Whether the worker still runs (the watcher's worker reference is set).
    bool HasWorker() const;

private:
    struct TLink;
    std::shared_ptr<TPipeWorkerState> WorkerState() const;

    std::shared_ptr<TLink> m_link;
    TNotifyEvent f_OnPipeMessage;
};
