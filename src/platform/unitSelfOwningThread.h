#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

// A background thread that owns itself: created suspended, started once, and
// freed by its own thread when its run ends, right after it has reported the
// end through OnDone. The creator keeps a non-owning handle only for as long
// as OnDone has not run, and must serialise its calls through that handle with
// OnDone (OnDone is where it drops the handle); nothing may touch the object
// after OnDone.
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

    // Runs Execute on a new thread of its own. Raises std::system_error when
    // the system cannot create one; the object is then still the caller's.
    void Start();

    // Asks the run to end; a Pause under way returns at once unless the
    // thread is suspended.
    void Terminate();
    bool Terminated() const;

    bool Suspended() const;
    void SetSuspended(bool Value);

protected:
    explicit TSelfOwningThread(TNotifyEvent OnDone);
    virtual ~TSelfOwningThread();

    // The thread's work. An error that escapes it ends the run like a return.
    virtual void Execute() = 0;

    // Waits Milliseconds, or less when the run is asked to end; while the
    // thread is suspended it waits on until it is resumed.
    void Pause(int Milliseconds);

private:
    static void Run(TSelfOwningThread *Self);

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_terminated = false;
    bool m_suspended = false;
    TNotifyEvent m_onDone;
};
