#pragma once

#include "Exceptions.h"

#include <atomic>
#include <cstdint>
#include <memory>

// The work of a thread is no longer wanted: one of its waits gave up early.
class EOperationAborted : public Exception
{
public:
    EOperationAborted() : Exception(QStringLiteral("The operation was abandoned.")) {}
};

// Tells a thread that the work it does is no longer wanted. Installed on a
// thread (TScope), it makes the thread's blocking waits (TcpConnection's
// connect, read and write, and AbortSignal::Sleep) end early with
// EOperationAborted as soon as any thread raises it, so a worker that waits
// on a silent server ends within moments instead of at its time-out.
// A thread without a signal waits as it always did.
class AbortSignal
{
public:
    AbortSignal();
    ~AbortSignal();
    AbortSignal(const AbortSignal &) = delete;
    AbortSignal &operator=(const AbortSignal &) = delete;

    // From any thread, any number of times.
    void Raise();
    bool Raised() const { return m_raised.load(std::memory_order_acquire); }
    // Becomes readable once raised; for poll() beside other descriptors.
    int Fd() const { return m_fd; }

    // Installs a signal on the calling thread for the scope's life.
    class TScope
    {
    public:
        explicit TScope(std::shared_ptr<AbortSignal> signal);
        ~TScope();
        TScope(const TScope &) = delete;
        TScope &operator=(const TScope &) = delete;

    private:
        std::shared_ptr<AbortSignal> m_signal;
        AbortSignal *m_previous;
    };

    // The calling thread's signal; null when none is installed.
    static AbortSignal *Current();
    // Raises EOperationAborted when the calling thread's signal is raised.
    static void ThrowIfRaised();
    // Sleeps Ms milliseconds, or raises EOperationAborted as soon as the
    // calling thread's signal is raised.
    static void Sleep(int64_t Ms);

private:
    int m_fd = -1;
    std::atomic<bool> m_raised{false};
};
