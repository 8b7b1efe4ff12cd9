/*
 * Moves SIGINT and SIGTERM out of signal context. The handler writes the signal number as one byte
 * into one end of a socket pair, a QSocketNotifier on the other end wakes the event loop, and
 * Drain reads the bytes and emits Stop. The pair lives in a global because the static handler has
 * no object to reach, so one watcher can exist at a time.
 */
#include "SignalWatcher.h"

#include "Exceptions.h"

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};

} // namespace

TSignalWatcher::TSignalWatcher(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        throw Exception(QStringLiteral("Cannot set up the signal handling"));
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TSignalWatcher::Drain);

    struct sigaction action = {};
    action.sa_handler = &TSignalWatcher::Handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A client that goes away mid-reply must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
}

TSignalWatcher::~TSignalWatcher()
{
    // Handlers go back to the default before the descriptors close, so a late signal can never
    // write into a closed or reused descriptor.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    m_notifier.reset();
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void TSignalWatcher::Handle(int signalNumber)
{
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Async-signal-safe: nothing but a write.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[0], &byte, 1);
}

void TSignalWatcher::Drain()
{
    unsigned char byte = 0;
    int last = 0;
    while (::read(g_pipe[1], &byte, 1) == 1)
        last = byte;
    if (last != 0)
        Q_EMIT Stop(last);
}
