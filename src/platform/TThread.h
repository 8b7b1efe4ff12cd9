#pragma once

#include "TObject.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <sys/types.h>

// A notify callback: the sender is the object that calls (may be null).
using TNotifyEvent = std::function<void(TObject *Sender)>;

class TThreadControl;

// The creator's non-owning handle on a thread: it may ask the thread to end
// at any time, also after the thread has ended and freed itself, and learn
// that the run is over. It never reaches the thread object itself.
class TThreadHandle
{
public:
    TThreadHandle() = default;

    explicit operator bool() const { return static_cast<bool>(m_control); }
    // Sets the terminate request and wakes the thread from its sleeps.
    void Terminate() const;
    // The kernel's ID of the thread; 0 for an empty handle.
    pid_t ThreadID() const;
    // True once the run is over and the thread has freed itself.
    bool Done() const;
    // Waits up to TimeoutMs for Done; returns Done.
    bool WaitDone(int TimeoutMs) const;

private:
    friend class TThread;
    explicit TThreadHandle(std::shared_ptr<TThreadControl> control) : m_control(std::move(control)) {}
    std::shared_ptr<TThreadControl> m_control;
};

// A background thread object in the way the product's threads live: created
// suspended, then started; with free-on-terminate (the default here) the
// object destroys itself when Execute has returned, so its creator keeps only
// a TThreadHandle and learns of the end through the callback the subclass
// calls at the end of its run. The system thread is always detached.
class TThread : public TObject
{
public:
    ~TThread() override;
    TThread(const TThread &) = delete;
    TThread &operator=(const TThread &) = delete;

    TThreadHandle Handle() const { return TThreadHandle(m_control); }
    pid_t ThreadID() const;
    void Terminate();
    bool Terminated() const;

protected:
    // Suspended: nothing runs until Start.
    TThread();

    // Starts the run; returns once the thread's kernel ID is known.
    void Start();
    bool FreeOnTerminate() const { return m_freeOnTerminate; }
    void SetFreeOnTerminate(bool Value) { m_freeOnTerminate = Value; }

    // The run. An exception leaving it ends the run quietly (written to the
    // debugger output).
    virtual void Execute() = 0;

    // Sleeps Ms milliseconds, waking early on a terminate request. Returns
    // false when the request is set.
    bool SleepUnlessTerminated(int Ms);

private:
    void Run();

    std::shared_ptr<TThreadControl> m_control;
    bool m_freeOnTerminate = true;
    bool m_started = false;
};
