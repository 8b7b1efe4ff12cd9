#include "unitSelfOwningThread.h"

#include <chrono>
#include <thread>

TSelfOwningThread::TSelfOwningThread(TNotifyEvent OnDone) : m_onDone(std::move(OnDone)) {}

TSelfOwningThread::~TSelfOwningThread() = default;

void TSelfOwningThread::Start()
{
    std::thread(&TSelfOwningThread::Run, this).detach();
}

void TSelfOwningThread::Run(TSelfOwningThread *Self)
{
    try {
        Self->Execute();
    } catch (...) {
        // The run is over either way; OnDone still reports it.
    }
    try {
        if (Self->m_onDone)
            Self->m_onDone(Self);
    } catch (...) {
    }
    delete Self;
}

void TSelfOwningThread::Terminate()
{
    {
        const std::lock_guard hold(m_lock);
        m_terminated = true;
    }
    m_wake.notify_all();
}

bool TSelfOwningThread::Terminated() const
{
    const std::lock_guard hold(m_lock);
    return m_terminated;
}

bool TSelfOwningThread::Suspended() const
{
    const std::lock_guard hold(m_lock);
    return m_suspended;
}

void TSelfOwningThread::SetSuspended(bool Value)
{
    {
        const std::lock_guard hold(m_lock);
        m_suspended = Value;
    }
    m_wake.notify_all();
}

void TSelfOwningThread::Pause(int Milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
    std::unique_lock hold(m_lock);
    for (;;) {
        if (m_suspended) {
            m_wake.wait(hold);
            continue;
        }
        if (m_terminated || std::chrono::steady_clock::now() >= deadline)
            return;
        m_wake.wait_until(hold, deadline);
    }
}
