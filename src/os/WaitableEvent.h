#pragma once

#include <QString>
#include <memory>

// A manual-reset event as a waiter sees it: set stays set until someone
// resets it, and every wait while it is set returns at once. The named
// event in shared memory is the real one; tests put their own in its place.
class IWaitableEvent
{
public:
    enum class WaitResult
    {
        Signaled,
        Timeout,
    };

    virtual ~IWaitableEvent() = default;

    virtual void Set() = 0;
    virtual void Reset() = 0;
    // Without waiting: whether the event is set.
    virtual bool IsSet() = 0;
    // Waits up to TimeoutMs for the event to be set. Raises Exception when
    // the wait itself fails.
    virtual WaitResult Wait(int TimeoutMs) = 0;
};
