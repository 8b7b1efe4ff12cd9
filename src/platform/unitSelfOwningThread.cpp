/*
 * Runs a detached thread that frees its own object when its work ends, while a shared
 * TThreadControl keeps the termination, suspension and completion flags alive for the handles.
 * Start creates the thread and waits until it has stored its kernel ID. Run then calls Execute,
 * reports through OnDone, deletes the object and only afterwards marks the control done. Pause is
 * where the work waits, and where Terminate and SetSuspended take effect through the shared
 * condition variable.
 */
#include "unitSelfOwningThread.h"

#include "DebuggerOutput.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

// What a thread shares with its handles; it outlives the thread object.
class TThreadControl
{
public:
    // Guards every field below. One condition variable serves termination, suspension changes and
    // completion alike, so every waiter rechecks its own condition.
    mutable std::mutex lock;
    std::condition_variable wake;
    bool terminated = false;
    bool suspended = false;
    bool done = false;
    pid_t threadId = 0;

    void Terminate()
    {
        {
            const std::lock_guard hold(lock);
            // The flag is set under the lock so that a Pause which has checked it but not yet
            // begun waiting cannot miss the wake-up.
            terminated = true;
        }
        wake.notify_all();
    }
};

void TThreadHandle::Terminate() const
{
    if (m_control)
        m_control->Terminate();
}

pid_t TThreadHandle::ThreadID() const
{
    if (!m_control)
        return 0;
    const std::lock_guard hold(m_control->lock);
    return m_control->threadId;
}

bool TThreadHandle::Done() const
{
    if (!m_control)
        return true;
    const std::lock_guard hold(m_control->lock);
    return m_control->done;
}

bool TThreadHandle::WaitDone(int TimeoutMs) const
{
    if (!m_control)
        return true;
    std::unique_lock hold(m_control->lock);
    // The predicate form rechecks done after every wake-up, including those caused by Terminate
    // and SetSuspended; a timeout returns false while the run goes on.
    return m_control->wake.wait_for(hold, std::chrono::milliseconds(TimeoutMs),
                                    [this] { return m_control->done; });
}

TSelfOwningThread::TSelfOwningThread(TNotifyEvent OnDone)
    : m_control(std::make_shared<TThreadControl>()), m_onDone(std::move(OnDone))
{}

TSelfOwningThread::~TSelfOwningThread() = default;

void TSelfOwningThread::Start()
{
    std::promise<void> running;
    std::future<void> known = running.get_future();
    std::thread([this, &running] {
        {
            const std::lock_guard hold(m_control->lock);
            m_control->threadId = ::gettid();
        }
        running.set_value();
        Run(this);
    }).detach();
    // Once this returns, ThreadID gives the real ID. The thread is detached, so nothing ever joins
    // it.
    known.wait();
}

void TSelfOwningThread::Run(TSelfOwningThread *Self)
{
    // The object is gone at the end; what the handles share is not.
    const std::shared_ptr<TThreadControl> control = Self->m_control;
    try {
        Self->Execute();
    } catch (const std::exception &error) {
        // The run is over either way; OnDone still reports it.
        OutputDebugString(QStringLiteral("Thread %1 ended by: %2")
                              .arg(control->threadId)
                              .arg(QString::fromUtf8(error.what())));
    } catch (...) {
        OutputDebugString(QStringLiteral("Thread %1 ended by an unknown error").arg(control->threadId));
    }
    try {
        if (Self->m_onDone)
            Self->m_onDone(Self);
    } catch (...) {
    }
    // The virtual destructor frees the whole derived object here, on the thread itself.
    delete Self;
    {
        const std::lock_guard hold(control->lock);
        // done is set only after the delete, so a handle that sees Done knows the object has
        // already been freed.
        control->done = true;
    }
    control->wake.notify_all();
}

void TSelfOwningThread::Terminate()
{
    m_control->Terminate();
}

bool TSelfOwningThread::Terminated() const
{
    const std::lock_guard hold(m_control->lock);
    return m_control->terminated;
}

bool TSelfOwningThread::Suspended() const
{
    const std::lock_guard hold(m_control->lock);
    return m_control->suspended;
}

void TSelfOwningThread::SetSuspended(bool Value)
{
    {
        const std::lock_guard hold(m_control->lock);
        m_control->suspended = Value;
    }
    m_control->wake.notify_all();
}

pid_t TSelfOwningThread::ThreadID() const
{
    const std::lock_guard hold(m_control->lock);
    return m_control->threadId;
}

void TSelfOwningThread::Pause(int Milliseconds)
{
    // The deadline is fixed before any suspension, so time spent suspended counts against it:
    // Pause(1000) suspended for 3000 ms returns as soon as the thread is resumed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
    std::unique_lock hold(m_control->lock);
    for (;;) {
        // While the thread is suspended, neither Terminate nor the deadline ends the wait; only a
        // resume does, and the loop then checks both.
        if (m_control->suspended) {
            m_control->wake.wait(hold);
            continue;
        }
        if (m_control->terminated || std::chrono::steady_clock::now() >= deadline)
            return;
        m_control->wake.wait_until(hold, deadline);
    }
}
