/*
 * A TThread and every TThreadHandle made from it share one TThreadControl holding the terminate
 * request, the kernel thread ID and the done flag under its mutex. One condition variable wakes
 * both sleeping runs and waiting handles. Start runs Run on a detached thread; Run calls Execute,
 * frees the object if asked, and only then sets done, so handles stay usable after the object is
 * gone.
 */
#include "TThread.h"

#include "DebuggerOutput.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

// What the thread and its handles share; it outlives the thread object.
class TThreadControl
{
public:
    std::mutex mutex;
    std::condition_variable changed;
    bool terminateRequested = false;
    bool done = false;
    pid_t threadId = 0;
};

void TThreadHandle::Terminate() const
{
    // A default-constructed handle has no control to signal.
    if (!m_control)
        return;
    {
        std::lock_guard<std::mutex> lock(m_control->mutex);
        m_control->terminateRequested = true;
    }
    m_control->changed.notify_all();
}

pid_t TThreadHandle::ThreadID() const
{
    if (!m_control)
        return 0;
    std::lock_guard<std::mutex> lock(m_control->mutex);
    return m_control->threadId;
}

bool TThreadHandle::Done() const
{
    if (!m_control)
        return true;
    std::lock_guard<std::mutex> lock(m_control->mutex);
    return m_control->done;
}

bool TThreadHandle::WaitDone(int TimeoutMs) const
{
    if (!m_control)
        return true;
    std::unique_lock<std::mutex> lock(m_control->mutex);
    // The predicate's result is returned, so a time-out still reports true if the run ended in the
    // meantime.
    return m_control->changed.wait_for(lock, std::chrono::milliseconds(TimeoutMs),
                                       [this] { return m_control->done; });
}

TThread::TThread() : m_control(std::make_shared<TThreadControl>()) {}

TThread::~TThread() = default;

pid_t TThread::ThreadID() const
{
    return Handle().ThreadID();
}

void TThread::Terminate()
{
    Handle().Terminate();
}

bool TThread::Terminated() const
{
    std::lock_guard<std::mutex> lock(m_control->mutex);
    return m_control->terminateRequested;
}

bool TThread::SleepUnlessTerminated(int Ms)
{
    std::unique_lock<std::mutex> lock(m_control->mutex);
    // A negative Ms counts as 0, which only checks the request without sleeping.
    m_control->changed.wait_for(lock, std::chrono::milliseconds(Ms < 0 ? 0 : Ms),
                                [this] { return m_control->terminateRequested; });
    return !m_control->terminateRequested;
}

void TThread::Start()
{
    if (m_started)
        return;
    m_started = true;
    std::promise<void> running;
    std::future<void> known = running.get_future();
    std::thread([this, &running] {
        {
            std::lock_guard<std::mutex> lock(m_control->mutex);
            m_control->threadId = ::gettid();
        }
        running.set_value();
        Run();
    }).detach();
    // Waiting here makes ThreadID valid once Start returns.
    known.wait();
}

void TThread::Run()
{
    // The object may be gone below; the shared state is not.
    const std::shared_ptr<TThreadControl> control = m_control;
    try {
        Execute();
    } catch (const std::exception &error) {
        OutputDebugString(QStringLiteral("Thread %1 ended by: %2")
                              .arg(control->threadId)
                              .arg(QString::fromUtf8(error.what())));
    } catch (...) {
        OutputDebugString(QStringLiteral("Thread %1 ended by an unknown error").arg(control->threadId));
    }
    // The flag is read before the deletion, and afterwards only the local control is touched. Done
    // is set last, so a handle that sees it knows the object is gone.
    if (m_freeOnTerminate)
        delete this;
    {
        std::lock_guard<std::mutex> lock(control->mutex);
        control->done = true;
    }
    control->changed.notify_all();
}
