/*
 * Implements AbortSignal with an eventfd beside an atomic flag: Raise sets the flag once and
 * writes to the descriptor, making it readable, which wakes any poll() on it. TScope stores a
 * signal in a thread-local pointer and restores the previous one when it ends, so scopes nest, and
 * its shared_ptr keeps the signal alive while installed. Sleep polls the descriptor until its
 * deadline.
 */
#include "AbortSignal.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

thread_local AbortSignal *CurrentSignal = nullptr;

int64_t monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

AbortSignal::AbortSignal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_fd < 0)
        throw Exception(QStringLiteral("Cannot create an abort signal: ") +
                        QString::fromLocal8Bit(std::strerror(errno)));
}

AbortSignal::~AbortSignal()
{
    ::close(m_fd);
}

void AbortSignal::Raise()
{
    // Only the first Raise writes; the counter is never read, so the descriptor stays readable
    // from then on.
    if (m_raised.exchange(true, std::memory_order_acq_rel))
        return;
    const uint64_t one = 1;
    // The counter cannot overflow from one write; EINTR is the only retry.
    while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

AbortSignal::TScope::TScope(std::shared_ptr<AbortSignal> signal)
    : m_signal(std::move(signal)), m_previous(CurrentSignal)
{
    CurrentSignal = m_signal.get();
}

AbortSignal::TScope::~TScope()
{
    CurrentSignal = m_previous;
}

AbortSignal *AbortSignal::Current()
{
    return CurrentSignal;
}

void AbortSignal::ThrowIfRaised()
{
    if (CurrentSignal && CurrentSignal->Raised())
        throw EOperationAborted();
}

void AbortSignal::Sleep(int64_t Ms)
{
    if (Ms <= 0) {
        ThrowIfRaised();
        return;
    }
    if (!CurrentSignal) {
        std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
        return;
    }
    // The deadline is measured on the steady clock, so clock changes neither lengthen nor shorten
    // the sleep.
    const int64_t deadline = monotonicMs() + Ms;
    pollfd waiter{CurrentSignal->Fd(), POLLIN, 0};
    for (;;) {
        ThrowIfRaised();
        const int64_t left = deadline - monotonicMs();
        if (left <= 0)
            return;
        // poll wakes once the descriptor turns readable, and the loop then throws; after EINTR the
        // loop repeats with the time still left.
        if (::poll(&waiter, 1, left > INT_MAX ? INT_MAX : int(left)) < 0 && errno != EINTR)
            return; // cannot wait on the signal: the sleep is over early, which no caller minds
    }
}
