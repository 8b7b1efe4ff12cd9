#pragma once

#include "TObject.h"

#include <functional>
#include <memory>
#include <sys/types.h>

// A notify callback of a component: the sender is the object that calls (may
// be null).
using TNotifyEvent = std::function<void(TObject *Sender)>;

class TThreadControl;

// A creator's non-owning handle on a self-owning thread: it may ask the
// thread to end at any time, also after the thread has ended and freed
// itself, and learn that the run is over. It never reaches the thread object.
class TThreadHandle
{
public:
    TThreadHandle() = default;

    explicit operator bool() const { return static_cast<bool>(m_control); }
    // Asks the run to end, as TSelfOwningThread::Terminate does.
    void Terminate() const;
    // The kernel's ID of the thread once it runs; 0 for an empty handle.
    pid_t ThreadID() const;
    // True once OnDone has run and the thread has freed itself.
    bool Done() const;
    // Waits up to TimeoutMs for Done; returns Done.
    bool WaitDone(int TimeoutMs) const;

private:
    friend class TSelfOwningThread;
    explicit TThreadHandle(std::shared_ptr<TThreadControl> control) : m_control(std::move(control)) {}
    std::shared_ptr<TThreadControl> m_control;
};

// A background thread that owns itself: created suspended, started once, and
// freed by its own thread when its run ends, right after it has reported the
// end through OnDone. The creator keeps either a raw pointer, only for as
// long as OnDone has not run (serialising its calls with OnDone, where it
// drops the pointer), or a TThreadHandle, which stays safe to use for ever;
// nothing may touch the object after OnDone.
//
// Suspending is real but takes effect at the run's next Pause: the thread then
// stays there, doing nothing, until it is resumed. It is never stopped in the
// middle of its work, so it can never be stopped while it holds a lock that
// the creator needs.
class TSelfOwningThread
{
public:
    using TNotifyEvent = std::function<void(TSelfOwningThread *Sender)>;

    TSelfOwningThread(const TSelfOwningThread &) = delete;
    TSelfOwningThread &operator=(const TSelfOwningThread &) = delete;

    // Runs Execute on a new thread of its own and returns once that thread's
    // kernel ID is known. Raises std::system_error when the system cannot
    // create one; the object is then still the caller's.
    void Start();

    // Asks the run to end; a Pause under way returns at once unless the
    // thread is suspended.
    void Terminate();
    bool Terminated() const;

    bool Suspended() const;
    void SetSuspended(bool Value);

    // A handle that outlives the thread; take it before Start.
    TThreadHandle Handle() const { return TThreadHandle(m_control); }
    // The kernel's ID of the thread (0 before Start).
    pid_t ThreadID() const;

protected:
    explicit TSelfOwningThread(TNotifyEvent OnDone);
    virtual ~TSelfOwningThread();

    // The thread's work. An error that escapes it ends the run like a return
    // (its text goes to the debugger output).
    virtual void Execute() = 0;

    // Waits Milliseconds, or less when the run is asked to end; while the
    // thread is suspended it waits on until it is resumed.
    void Pause(int Milliseconds);

private:
    static void Run(TSelfOwningThread *Self);

    std::shared_ptr<TThreadControl> m_control;
    TNotifyEvent m_onDone;
};
