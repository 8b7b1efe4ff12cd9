/*
 * Watches one named event on a self-owning worker thread and passes each signal on to the
 * watcher's callback. TPipeServer starts a TPipeServerWorker and keeps only its thread handle and
 * the shared TPipeWorkerState, so later name, global and reset requests reach the worker through
 * that state's mutex and never through the worker object itself. The worker reopens the event
 * whenever the name changed or none is open, waits in 500 ms slices, calls OnSignal and resets the
 * event. The worker's callbacks reach the watcher only through a weak pointer to TLink, and the
 * destructor clears the server pointer there.
 */
#include "unitPipes.h"

#include "DebuggerOutput.h"
#include "NamedEvent.h"

#include <chrono>
#include <thread>

namespace {

const QString GlobalPrefix = QStringLiteral("Global\\");
constexpr int WaitSliceMs = 500;
constexpr int ResetPollMs = 10;
constexpr int LongestResetWaitMs = 10000;
constexpr int WorkerEndWaitMs = 2500;

// The default opener, used when the worker is given an empty one.
std::unique_ptr<IWaitableEvent> OpenNamedEvent(const QString &FullName)
{
    return TNamedEvent::OpenOrCreate(FullName);
}

} // namespace

// ---- TPipeWorkerState

QString TPipeWorkerState::PipeName() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return f_PipeName;
}

void TPipeWorkerState::SetPipeName(const QString &Value)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Reads f_GlobalPipe as it stands, so SetGlobalPipe changes the flag before calling here; with
    // the flag on, "scan" becomes "Global\scan". Setting f_PipeNameChange makes the worker reopen
    // at its next slice.
    f_PipeName = f_GlobalPipe ? GlobalPrefix + Value : Value;
    f_PipeNameChange = true;
}

bool TPipeWorkerState::GlobalPipe() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return f_GlobalPipe;
}

// The flag changes under the lock, but the name is rebuilt after it is released, because
// SetPipeName takes the same non-recursive mutex. Turning global off keeps what follows the first
// backslash: "Global\scan" becomes "scan".
void TPipeWorkerState::SetGlobalPipe(bool Value)
{
    QString current;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (f_GlobalPipe == Value)
            return;
        f_GlobalPipe = Value;
        current = f_PipeName;
    }
    if (Value) {
        SetPipeName(current);
    } else {
        const qsizetype slash = current.indexOf(QLatin1Char('\\'));
        SetPipeName(slash < 0 ? QString() : current.mid(slash + 1));
    }
}

// The event is copied under the lock and reset outside it; the shared pointer keeps it alive even
// if the worker closes it meanwhile.
void TPipeWorkerState::ResetEvent()
{
    std::shared_ptr<IWaitableEvent> event;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        event = f_Event;
    }
    if (event)
        event->Reset();
}

// Returns when the worker has stopped, no event is open, the event is found unset, or 10 s have
// passed. The sleep comes before the look, so even an unset event costs one 10 ms poll.
void TPipeWorkerState::WaitForReset()
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(LongestResetWaitMs);
    for (;;) {
        std::shared_ptr<IWaitableEvent> event;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_running)
                return;
            event = f_Event;
        }
        if (!event || std::chrono::steady_clock::now() >= giveUp)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(ResetPollMs));
        if (!event->IsSet())
            return;
    }
}

// ---- TPipeServerWorker

TPipeServerWorker::TPipeServerWorker(const QString &PipeName, TNotifyEvent OnDone, TNotifyEvent OnSignal,
                                     bool bGlobalPipe, TEventOpener Opener)
    : TSelfOwningThread(std::move(OnDone)), m_state(std::make_shared<TPipeWorkerState>()),
      f_OnSignal(std::move(OnSignal)), m_opener(Opener ? std::move(Opener) : TEventOpener(&OpenNamedEvent))
{
    // No lock is needed here: the thread has not started yet.
    m_state->f_GlobalPipe = bGlobalPipe;
    m_state->f_PipeName = bGlobalPipe ? GlobalPrefix + PipeName : PipeName;
}

TPipeServerWorker *TPipeServerWorker::Create(const QString &PipeName, TNotifyEvent OnDone,
                                             TNotifyEvent OnSignal, bool bGlobalPipe, TEventOpener Opener)
{
    auto *worker = new TPipeServerWorker(PipeName, std::move(OnDone), std::move(OnSignal), bGlobalPipe,
                                         std::move(Opener));
    // Started only after construction, so every member is in place before Execute runs.
    worker->Start();
    return worker;
}

void TPipeServerWorker::CloseEvent()
{
    std::shared_ptr<IWaitableEvent> closing;
    // The lock is declared after closing and so is released first: the old event is destroyed
    // outside the mutex.
    std::lock_guard<std::mutex> lock(m_state->m_lock);
    closing.swap(m_state->f_Event);
}

// A failing open leaves f_Event empty, since CloseEvent ran first. A rename arriving during the
// open sets f_PipeNameChange again, so the next slice reopens with the new name.
void TPipeServerWorker::OpenEvent()
{
    CloseEvent();
    const QString name = m_state->PipeName();
    try {
        std::shared_ptr<IWaitableEvent> event = m_opener(name);
        std::lock_guard<std::mutex> lock(m_state->m_lock);
        m_state->f_Event = std::move(event);
    } catch (const EEventSetupFailure &) {
        throw;
    } catch (const std::exception &error) {
        OutputDebugString(QStringLiteral("TPipeServerWorker: cannot open the event %1: %2")
                              .arg(name, QString::fromUtf8(error.what())));
    }
}

// EEventSetupFailure and any other escaping std::exception end the run here. m_running is cleared
// last, which makes WaitForReset stop waiting.
void TPipeServerWorker::Execute()
{
    try {
        OpenEvent();
        WatchUntilTerminated();
    } catch (const std::exception &error) {
        OutputDebugString(QStringLiteral("TPipeServerWorker ends: ") + QString::fromUtf8(error.what()));
    }
    CloseEvent();
    std::lock_guard<std::mutex> lock(m_state->m_lock);
    m_state->m_running = false;
}

void TPipeServerWorker::WatchUntilTerminated()
{
    while (!Terminated()) {
        try {
            bool reopen = false;
            std::shared_ptr<IWaitableEvent> event;
            {
                std::lock_guard<std::mutex> lock(m_state->m_lock);
                // The flag is cleared under the same lock it is read under, so a rename made while
                // OpenEvent runs is kept for the next slice.
                reopen = m_state->f_PipeNameChange || !m_state->f_Event;
                m_state->f_PipeNameChange = false;
            }
            // A name that could not be opened is tried again each slice: a
            // broken object of that name may be gone by then.
            if (reopen)
                OpenEvent();
            {
                std::lock_guard<std::mutex> lock(m_state->m_lock);
                event = m_state->f_Event;
            }
            if (!event) {
                // Without an event the loop sleeps a slice instead of spinning.
                Pause(WaitSliceMs);
                continue;
            }
            // A timeout or any other result goes back to check Terminated and the name.
            if (event->Wait(WaitSliceMs) != IWaitableEvent::WaitResult::Signaled)
                continue;
            // The event is reset also when the callback raises, or a failing
            // callback would be called again at once, for ever.
            struct ResetAfter
            {
                IWaitableEvent &event;
                ~ResetAfter()
                {
                    try {
                        event.Reset();
                    } catch (const std::exception &error) {
                        OutputDebugString(QString::fromUtf8(error.what()));
                    }
                }
            } resetAfter{*event};
            if (f_OnSignal)
                f_OnSignal(this);
        } catch (const EEventSetupFailure &) {
            // Passed on to Execute, which ends the run.
            throw;
        } catch (const std::exception &error) {
            OutputDebugString(QString::fromUtf8(error.what()));
            // The pause keeps a callback or opener that always fails from spinning the thread.
            Pause(WaitSliceMs);
        } catch (...) {
            OutputDebugString(QStringLiteral("TPipeServerWorker: unknown error"));
            Pause(WaitSliceMs);
        }
    }
}

// ---- TPipeServer

struct TPipeServer::TLink
{
    // The watcher's monitor: held for every call of the host's callback and
    // for every change of it.
    std::recursive_mutex monitor;
    TPipeServer *server = nullptr;
    bool workerRunning = false;
    TThreadHandle worker;
    std::shared_ptr<TPipeWorkerState> state;
};

TPipeServer::TPipeServer(const QString &PipeName, bool bGlobalPipe, TNotifyEvent OnPipeMessage,
                         TEventOpener Opener)
    : m_link(std::make_shared<TLink>()), f_OnPipeMessage(std::move(OnPipeMessage))
{
    m_link->server = this;
    std::weak_ptr<TLink> link = m_link;
    // Runs when the worker ends; it clears workerRunning, after which WorkerState returns null and
    // the property calls do nothing.
    auto onDone = [link](TSelfOwningThread *) {
        if (const auto alive = link.lock()) {
            std::lock_guard<std::recursive_mutex> lock(alive->monitor);
            alive->workerRunning = false;
        }
    };
    // Holds the monitor for the whole call, so clearing the callback waits for a call in progress,
    // and a call can start only once the constructor has released the monitor.
    auto onSignal = [link](TSelfOwningThread *) {
        const auto alive = link.lock();
        if (!alive)
            return;
        std::lock_guard<std::recursive_mutex> lock(alive->monitor);
        if (alive->server && alive->server->f_OnPipeMessage)
            alive->server->f_OnPipeMessage(alive->server);
    };
    // Held across Create, so a signal that arrives at once waits until the handle and state are
    // recorded.
    std::lock_guard<std::recursive_mutex> lock(m_link->monitor);
    m_link->workerRunning = true;
    TPipeServerWorker *worker =
        TPipeServerWorker::Create(PipeName, onDone, onSignal, bGlobalPipe, std::move(Opener));
    // Only a terminate request ends a worker, and no one can make one before
    // its handle is taken here: the worker is still there to ask.
    m_link->worker = worker->Handle();
    m_link->state = worker->State();
}

TPipeServer::~TPipeServer()
{
    // Cleared first, under the monitor, so no new callback starts once this returns.
    SetOnPipeMessage({});
    TThreadHandle worker;
    {
        std::lock_guard<std::recursive_mutex> lock(m_link->monitor);
        worker = m_link->worker;
    }
    // Terminate and the wait run outside the monitor: onDone needs it, and holding it would keep
    // the worker from ending within the wait.
    worker.Terminate();
    worker.WaitDone(WorkerEndWaitMs);
    std::lock_guard<std::recursive_mutex> lock(m_link->monitor);
    // A worker still alive after the wait finds a null server and calls nothing.
    m_link->server = nullptr;
}

void TPipeServer::SetOnPipeMessage(TNotifyEvent Value)
{
    std::lock_guard<std::recursive_mutex> lock(m_link->monitor);
    f_OnPipeMessage = std::move(Value);
}

bool TPipeServer::HasWorker() const
{
    std::lock_guard<std::recursive_mutex> lock(m_link->monitor);
    return m_link->workerRunning;
}

std::shared_ptr<TPipeWorkerState> TPipeServer::WorkerState() const
{
    std::lock_guard<std::recursive_mutex> lock(m_link->monitor);
    // A null state is returned once the worker has ended, so every property call on a finished
    // watcher does nothing.
    return m_link->workerRunning ? m_link->state : nullptr;
}

QString TPipeServer::PipeName() const
{
    const auto state = WorkerState();
    return state ? state->PipeName() : QString();
}

void TPipeServer::SetPipeName(const QString &Value)
{
    if (const auto state = WorkerState())
        state->SetPipeName(Value);
}

bool TPipeServer::GlobalPipe() const
{
    const auto state = WorkerState();
    return state && state->GlobalPipe();
}

void TPipeServer::SetGlobalPipe(bool Value)
{
    if (const auto state = WorkerState())
        state->SetGlobalPipe(Value);
}

void TPipeServer::ResetEvent()
{
    if (const auto state = WorkerState())
        state->ResetEvent();
}

void TPipeServer::WaitForReset()
{
    if (const auto state = WorkerState())
        state->WaitForReset();
}
