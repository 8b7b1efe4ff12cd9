#pragma once

// A thread for tests whose end ThreadSanitizer can see. QThread::wait() may
// return through Qt's own mutex, which Debian's Qt (built without the
// sanitizer) hides from it, so what the thread did would look unordered
// with what the test reads afterwards. The work ends with a release that
// Wait() acquires.

#include <QDeadlineTimer>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

class TTestThread
{
public:
    // Starts the work at once.
    explicit TTestThread(std::function<void()> work)
        : m_thread(QThread::create([this, work = std::move(work)] {
              work();
              m_done.store(true, std::memory_order_release);
          }))
    {
        m_thread->start();
    }
    ~TTestThread() { Wait(); }
    TTestThread(const TTestThread &) = delete;
    TTestThread &operator=(const TTestThread &) = delete;

    // True when the work ended within the bound.
    bool Wait(int ms = 60000)
    {
        return m_thread->wait(QDeadlineTimer(ms)) && m_done.load(std::memory_order_acquire);
    }

private:
    std::atomic<bool> m_done{false};
    std::unique_ptr<QThread> m_thread;
};
