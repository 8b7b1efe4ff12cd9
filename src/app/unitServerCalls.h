#pragma once

// TServerCalls runs the window's server calls off the user-interface thread,
// so that a slow or silent server never freezes the window.
//
// A workflow step that needs the answer before its next step waits for it:
//
//     const QString list = m_serverCalls->Wait([connection = WriteConnection()] {
//         return connection->GetAllUsers(QStringLiteral("qvname,%%"));
//     });
//
// Work whose answer may come later leaves the window fully usable:
//
//     m_serverCalls->Start([server] { return server->GetServerVersion(); },
//                          [this](TServerCallResult<uint32_t> version) { ... });
//
// The work function runs on a thread of its own:
// - Capture by value what it uses (the connection's shared_ptr, copies of
//   texts). Never the window, a widget, or a reference to a local: an
//   abandoned call's work goes on after the caller has moved on.
// - Put everything of one exchange into it, e.g. a command and the
//   ProtocolVersion() read that belongs to it, and the reading of a long
//   reply, which is work the window need not wait for either.
// - It may raise anything; Wait raises it again on the caller's thread, so
//   the workflow's own catch blocks and retry boxes work unchanged.
//
// While Wait waits (Waiting() is true):
// - the window repaints, status texts and the status display paint, timers
//   fire and posted events are delivered;
// - user input to the application (keys, mouse buttons, wheel, shortcuts) is
//   swallowed, and the busy pointer shows;
// - a Start's Done and every step given to AfterWaits wait until no wait is
//   in progress. The window defers its posted badge events the same way,
//   and its 500 ms tick starts no server call. So no wait starts inside
//   another; if one did, the outer one would return only after the inner one.
//
// AbandonAll (the window does it when it is closed during a wait) ends every
// wait at once with EServerCallAbandoned, which is no std::exception: the
// workflow's catch (const std::exception &) blocks let it pass, and it
// unwinds without reporting anything as done. The abandoned work is told to
// stop (its connect, reply and pause waits end at once, see AbortSignal) and
// its result is dropped. Destroying the object does the same for what is
// still running, waiting at most a second for those threads to end.

#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

class QEventLoop;

// A wait was abandoned: the workflow that waited unwinds, reporting nothing.
// Deliberately not derived from std::exception.
class EServerCallAbandoned
{};

// The outcome of a call started with TServerCalls::Start.
template<class T>
class TServerCallResult
{
public:
    TServerCallResult(std::optional<T> value, std::exception_ptr error)
        : m_value(std::move(value)), m_error(std::move(error))
    {}

    bool Succeeded() const { return !m_error; }
    // The value; raises the call's error when it failed.
    const T &Value() const
    {
        if (m_error)
            std::rethrow_exception(m_error);
        return *m_value;
    }
    std::exception_ptr Error() const { return m_error; }

private:
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

namespace ServerCallsDetail {

class TCall;

// Where a call's work leaves its result, shared by the worker and the caller.
template<class R>
struct TOutcome
{
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> Value{};
    std::exception_ptr Error;
};

template<class Work>
using TResultOf = std::invoke_result_t<Work &>;

// Runs work and stores its result or its error in outcome.
template<class Work>
void Capture(Work &work, TOutcome<TResultOf<Work>> &outcome)
{
    try {
        if constexpr (std::is_void_v<TResultOf<Work>>) {
            work();
            outcome.Value = true;
        } else {
            outcome.Value.emplace(work());
        }
    } catch (...) {
        outcome.Error = std::current_exception();
    }
}

} // namespace ServerCallsDetail

class TServerCalls final : public QObject
{
public:
    // Lives on, and is used from, the thread that creates it (the
    // user-interface thread). Swallows user input through an application
    // event filter: create it after any filter that must not see input
    // during a wait.
    explicit TServerCalls(QObject *parent = nullptr);
    ~TServerCalls() override;
    TServerCalls(const TServerCalls &) = delete;
    TServerCalls &operator=(const TServerCalls &) = delete;

    // Runs work on a thread of its own and waits for it (see above).
    // Returns its result or raises its error; raises EServerCallAbandoned
    // when the wait was abandoned, or when the application quit meanwhile.
    template<class Work>
    auto Wait(Work work) -> ServerCallsDetail::TResultOf<Work>
    {
        using R = ServerCallsDetail::TResultOf<Work>;
        auto outcome = std::make_shared<ServerCallsDetail::TOutcome<R>>();
        RunAndWait(
            [outcome, work = std::move(work)]() mutable { ServerCallsDetail::Capture(work, *outcome); });
        if (outcome->Error)
            std::rethrow_exception(outcome->Error);
        if constexpr (!std::is_void_v<R>)
            return std::move(*outcome->Value);
    }

    // Runs work on a thread of its own and returns at once. Done runs later
    // on this thread with the TServerCallResult, once no wait is in
    // progress; never when the call was abandoned. Errors that escape Done
    // are logged and dropped: handle them in it.
    template<class Work, class Done>
    void Start(Work work, Done done)
    {
        using R = ServerCallsDetail::TResultOf<Work>;
        static_assert(!std::is_void_v<R>, "Start needs work that answers something");
        auto outcome = std::make_shared<ServerCallsDetail::TOutcome<R>>();
        RunInBackground(
            [outcome, work = std::move(work)]() mutable { ServerCallsDetail::Capture(work, *outcome); },
            [outcome, done = std::move(done)]() mutable {
                done(TServerCallResult<R>(std::move(outcome->Value), outcome->Error));
            });
    }

    // Whether a workflow waits on a call.
    bool Waiting() const { return !m_waits.empty(); }
    // Calls whose work has not reported back yet, waited for or started.
    int Running() const;

    // Runs step now when no wait is in progress; else in a later pass of the
    // event loop once none is, in the order given.
    void AfterWaits(std::function<void()> step);

    // Ends every wait with EServerCallAbandoned and drops every started
    // call's Done; their work is told to stop. Returns at once.
    void AbandonAll();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct TWaitFrame;
    struct TStarted
    {
        std::shared_ptr<ServerCallsDetail::TCall> Call;
        std::function<void()> Done;
        quint64 Id = 0;
    };

    void RunAndWait(std::function<void()> task);
    void RunInBackground(std::function<void()> task, std::function<void()> done);
    std::shared_ptr<ServerCallsDetail::TCall> Launch(std::function<void()> task,
                                                     std::function<void()> notify);
    static void RunQuietly(const std::function<void()> &step);
    void StartedFinished(quint64 id);
    void FlushAfterWaitsLater();
    void FlushAfterWaits();

    std::vector<TWaitFrame *> m_waits;
    std::vector<TStarted> m_started;
    // Every call whose thread may still run, so that destruction can stop them.
    std::vector<std::shared_ptr<ServerCallsDetail::TCall>> m_live;
    std::vector<std::function<void()>> m_afterWaits;
    bool m_flushPosted = false;
    quint64 m_nextId = 0;
};
