#include "unitServerCalls.h"

#include "AbortSignal.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

Q_LOGGING_CATEGORY(lcServerCalls, "tallivex.window.servercalls", QtInfoMsg)

// How long destruction waits for the threads of calls still running; they
// were told to stop, so only work that is pure computation keeps them.
constexpr auto ThreadEndWait = std::chrono::milliseconds(1000);

// The hourglass while a workflow waits.
class TBusyPointer
{
public:
    TBusyPointer() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~TBusyPointer() { QGuiApplication::restoreOverrideCursor(); }
    TBusyPointer(const TBusyPointer &) = delete;
    TBusyPointer &operator=(const TBusyPointer &) = delete;
};

bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::NativeGesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        return true;
    default:
        return false;
    }
}

} // namespace

namespace ServerCallsDetail {

// One call's thread and what the caller's thread shares with it.
class TCall
{
public:
    const std::shared_ptr<AbortSignal> Abort = std::make_shared<AbortSignal>();

    // Runs on the call's own thread: the task, then its end. The task's
    // captures are released on this thread, before the end is reported.
    static void Run(std::shared_ptr<TCall> call, std::function<void()> task)
    {
        {
            const AbortSignal::TScope scope(call->Abort);
            task();
            task = nullptr;
        }
        const std::lock_guard lock(call->m_mutex);
        call->m_done = true;
        if (call->m_notify)
            call->m_notify();
        call->m_ended.notify_all();
    }

    // What runs on the call's thread when it is done (it must only post).
    // Null stops it: once this returns, it runs no more.
    void SetNotify(std::function<void()> notify)
    {
        const std::lock_guard lock(m_mutex);
        m_notify = std::move(notify);
    }

    bool Done() const
    {
        const std::lock_guard lock(m_mutex);
        return m_done;
    }

    // Until the thread has ended its work, or the deadline.
    bool WaitUntilDone(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        return m_ended.wait_until(lock, deadline, [this] { return m_done; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    std::function<void()> m_notify;
    bool m_done = false;
};

} // namespace ServerCallsDetail

using ServerCallsDetail::TCall;

// One workflow waiting, with the event loop it waits in.
struct TServerCalls::TWaitFrame
{
    std::shared_ptr<TCall> Call;
    QEventLoop *Loop = nullptr;
    bool Abandoned = false;
};

TServerCalls::TServerCalls(QObject *parent) : QObject(parent)
{
    QCoreApplication::instance()->installEventFilter(this);
}

TServerCalls::~TServerCalls()
{
    QCoreApplication::instance()->removeEventFilter(this);
    if (!m_waits.empty())
        qCCritical(lcServerCalls, "destroyed while a workflow waits on a server call");
    AbandonAll();
    // Threads left running past the program's end could touch what the
    // program's exit tears down: give them a moment to end.
    const auto deadline = std::chrono::steady_clock::now() + ThreadEndWait;
    for (const std::shared_ptr<TCall> &call : m_live) {
        call->SetNotify(nullptr);
        if (!call->WaitUntilDone(deadline))
            qCWarning(lcServerCalls, "a server call's thread is still busy; it ends on its own");
    }
}

int TServerCalls::Running() const
{
    return int(std::count_if(m_live.cbegin(), m_live.cend(),
                             [](const std::shared_ptr<TCall> &call) { return !call->Done(); }));
}

std::shared_ptr<TCall> TServerCalls::Launch(std::function<void()> task, std::function<void()> notify)
{
    // Calls whose threads have ended need no watching any more.
    m_live.erase(std::remove_if(m_live.begin(), m_live.end(),
                                [](const std::shared_ptr<TCall> &call) { return call->Done(); }),
                 m_live.end());
    auto call = std::make_shared<TCall>();
    call->SetNotify(std::move(notify));
    std::thread(&TCall::Run, call, std::move(task)).detach();
    m_live.push_back(call);
    return call;
}

void TServerCalls::RunAndWait(std::function<void()> task)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const TBusyPointer busy;
    QEventLoop loop;
    TWaitFrame frame;
    frame.Loop = &loop;
    frame.Call = Launch(std::move(task), [&loop] {
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    m_waits.push_back(&frame);
    if (!frame.Call->Done())
        loop.exec();
    // Whatever ended the loop, the call's thread posts nothing more to it.
    frame.Call->SetNotify(nullptr);
    m_waits.erase(std::find(m_waits.begin(), m_waits.end(), &frame));
    FlushAfterWaitsLater();
    // The loop also ends when the application quits: the call is abandoned then too.
    if (frame.Abandoned || !frame.Call->Done()) {
        frame.Call->Abort->Raise();
        throw EServerCallAbandoned();
    }
}

void TServerCalls::RunInBackground(std::function<void()> task, std::function<void()> done)
{
    const quint64 id = ++m_nextId;
    std::shared_ptr<TCall> call = Launch(std::move(task), [this, id] {
        QMetaObject::invokeMethod(
            this, [this, id] { StartedFinished(id); }, Qt::QueuedConnection);
    });
    m_started.push_back({std::move(call), std::move(done), id});
}

void TServerCalls::StartedFinished(quint64 id)
{
    const auto found = std::find_if(m_started.begin(), m_started.end(),
                                    [id](const TStarted &started) { return started.Id == id; });
    if (found == m_started.end())
        return; // abandoned
    std::function<void()> done = std::move(found->Done);
    m_started.erase(found);
    AfterWaits([done = std::move(done)] { RunQuietly(done); });
}

void TServerCalls::RunQuietly(const std::function<void()> &step)
{
    try {
        step();
    } catch (const std::exception &error) {
        qCWarning(lcServerCalls, "a step after a server call failed: %s", error.what());
    } catch (const EServerCallAbandoned &) {
        // Its own wait was abandoned: nothing more to do.
    }
}

void TServerCalls::AfterWaits(std::function<void()> step)
{
    if (m_waits.empty()) {
        step();
        return;
    }
    m_afterWaits.push_back(std::move(step));
}

void TServerCalls::FlushAfterWaitsLater()
{
    if (!m_waits.empty() || m_afterWaits.empty() || m_flushPosted)
        return;
    m_flushPosted = true;
    QMetaObject::invokeMethod(this, &TServerCalls::FlushAfterWaits, Qt::QueuedConnection);
}

void TServerCalls::FlushAfterWaits()
{
    m_flushPosted = false;
    // A step that waits defers the steps after it; they run once its wait is over.
    std::vector<std::function<void()>> steps = std::exchange(m_afterWaits, {});
    for (std::function<void()> &step : steps) {
        if (m_waits.empty())
            RunQuietly(step);
        else
            m_afterWaits.push_back(std::move(step));
    }
}

void TServerCalls::AbandonAll()
{
    for (TWaitFrame *frame : m_waits) {
        frame->Abandoned = true;
        frame->Call->SetNotify(nullptr);
        frame->Call->Abort->Raise();
        frame->Loop->quit();
    }
    for (TStarted &started : m_started) {
        started.Call->SetNotify(nullptr);
        started.Call->Abort->Raise();
    }
    m_started.clear();
}

bool TServerCalls::eventFilter(QObject *watched, QEvent *event)
{
    if (m_waits.empty() || !IsUserInput(event->type()))
        return false;
    if (!watched->isWidgetType() && !watched->isWindowType())
        return false;
    // Accepted, a shortcut override keeps the key from triggering a shortcut.
    event->accept();
    return true;
}
