/*
 * Implements a client TCP connection on a non-blocking POSIX socket, with failures reported as
 * Winsock-style error numbers. Connect resolves the host in one address family and tries each
 * address through connectTo under one shared deadline. ReadLine and Write wait in pollSocket,
 * which also wakes on the thread's AbortSignal. errno values become Winsock numbers through
 * WinsockErrorFromErrno and are raised as ESocketError with text from describe. m_buffer and
 * m_start carry bytes received after a line end into the next ReadLine; Connect and Close reset
 * both.
 */
#include "TcpConnection.h"

#include "AbortSignal.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Small enough to come from the heap rather than a fresh mapping per
// connection; a long reply grows the buffer geometrically.
constexpr qsizetype ReadChunk = 16 * 1024;

int64_t monotonicMs()
{
    using namespace std::chrono;
    // A steady clock, so deadlines do not move when the wall clock is changed.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Milliseconds left before deadline for poll(): -1 waits without limit.
int pollTimeout(int64_t deadline)
{
    if (deadline < 0)
        return -1;
    // A deadline already passed gives 0, so poll returns at once and the caller sees a time-out;
    // poll takes an int, hence the clamp to INT32_MAX.
    const int64_t left = deadline - monotonicMs();
    if (left <= 0)
        return 0;
    return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

int64_t deadlineFor(int64_t timeoutMs)
{
    // A timeout of 0 or below means no deadline (-1); for example, a 5000 ms timeout at monotonic
    // time 1000 gives the deadline 6000.
    return timeoutMs > 0 ? monotonicMs() + timeoutMs : -1;
}

// poll() on one socket until the deadline, as poll() answers (>0 ready,
// 0 timed out, <0 failed with errno); the socket's events in revents. While
// the thread has an abort signal, the wait also watches it and raises
// EOperationAborted once it is raised.
int pollSocket(int fd, short events, int64_t deadline, short *revents = nullptr)
{
    // The second slot's fd of -1 is never passed when there is no abort signal, since poll then
    // gets a count of 1.
    std::array<pollfd, 2> waiters{pollfd{fd, events, 0}, pollfd{-1, POLLIN, 0}};
    AbortSignal *abort = AbortSignal::Current();
    if (abort)
        waiters[1].fd = abort->Fd();
    const int ready = ::poll(waiters.data(), abort ? 2 : 1, pollTimeout(deadline));
    // The abort check comes after poll whatever poll returned, so a raised signal wins over
    // readiness, a time-out or an error.
    if (abort && abort->Raised())
        throw EOperationAborted();
    if (revents)
        *revents = waiters[0].revents;
    return ready;
}

QString describe(int32_t winsockError, int error)
{
    switch (winsockError) {
    case WinsockError::AddressInUse:
        return QStringLiteral("Address already in use.");
    case WinsockError::AddressNotAvailable:
        return QStringLiteral("Cannot assign requested address.");
    case WinsockError::ConnectionReset:
        return QStringLiteral("Connection reset by peer.");
    case WinsockError::TimedOut:
        return QStringLiteral("Connection timed out.");
    case WinsockError::ConnectionRefused:
        return QStringLiteral("Connection refused.");
    case WinsockError::HostUnreachable:
        return QStringLiteral("No route to host.");
    default:
        // Numbers without their own text fall back to the system's message for the errno.
        return QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char('.');
    }
}

[[noreturn]] void raiseErrno(int error)
{
    const int32_t number = WinsockErrorFromErrno(error);
    throw ESocketError(number, describe(number, error));
}

void closeQuietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// One connect attempt to one resolved address; returns the connected socket
// or raises. Deadline -1: no limit of our own.
int connectTo(const sockaddr *address, socklen_t length, int family, int64_t deadline)
{
    // Non-blocking so the connect wait can be bounded with poll; SOCK_CLOEXEC keeps the descriptor
    // out of child processes.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0)
        raiseErrno(errno);
    if (::connect(fd, address, length) == 0)
        return fd;
    // EINPROGRESS is the usual answer of a non-blocking connect; any other errno fails this
    // address at once.
    if (errno != EINPROGRESS) {
        const int error = errno;
        closeQuietly(fd);
        raiseErrno(error);
    }
    short revents = 0;
    for (;;) {
        int ready = 0;
        try {
            ready = pollSocket(fd, POLLOUT, deadline, &revents);
        } catch (...) {
            closeQuietly(fd);
            throw;
        }
        if (ready > 0)
            break;
        if (ready == 0) {
            closeQuietly(fd);
            throw ESocketError(WinsockError::TimedOut, describe(WinsockError::TimedOut, ETIMEDOUT));
        }
        // After EINTR the loop polls again, and pollTimeout recomputes the remaining time from the
        // same deadline.
        if (errno != EINTR) {
            const int error = errno;
            closeQuietly(fd);
            raiseErrno(error);
        }
    }
    // Writable without an error or hang-up: connected, nothing more to ask.
    if (!(revents & (POLLERR | POLLHUP)))
        return fd;
    // SO_ERROR holds the reason the pending connect failed.
    int error = 0;
    socklen_t size = sizeof(error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0)
        error = errno;
    closeQuietly(fd);
    raiseErrno(error != 0 ? error : ECONNREFUSED); // hung up without saying why
}

bool parsesAs(int family, const QByteArray &host)
{
    // Sized for an IPv6 address, the larger of the two, so either family fits.
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(family, host.constData(), address) == 1;
}

bool canCreateSocket(int family)
{
    // Only a probe: the socket is closed at once.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

ESocketError::ESocketError(int32_t winsockError, const QString &description)
    : Exception(QStringLiteral("Socket Error # ") + QString::number(winsockError) + QStringLiteral("\r\n") +
                description),
      m_winsockError(winsockError), m_description(description)
{}

ETcpConnectionClosed::ETcpConnectionClosed(bool midLine)
    : Exception(midLine ? QStringLiteral("Connection closed by the peer in the middle of a line.")
                        : QStringLiteral("Connection closed by the peer.")),
      m_midLine(midLine)
{}

int32_t WinsockErrorFromErrno(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return WinsockError::ConnectionRefused;
    case ETIMEDOUT:
        return WinsockError::TimedOut;
    case EHOSTUNREACH:
    case ENETUNREACH:
        return WinsockError::HostUnreachable;
    case EADDRINUSE:
        return WinsockError::AddressInUse;
    case EADDRNOTAVAIL:
        return WinsockError::AddressNotAvailable;
    case ECONNRESET:
    case EPIPE:
        return WinsockError::ConnectionReset;
    case ECONNABORTED:
        return 10053; // WSAECONNABORTED
    case ENETDOWN:
        return 10050; // WSAENETDOWN
    case EACCES:
        return 10013; // WSAEACCES
    case EAFNOSUPPORT:
        return 10047; // WSAEAFNOSUPPORT
    case EINVAL:
        return 10022; // WSAEINVAL
    case EMFILE:
    case ENFILE:
        return 10024; // WSAEMFILE
    case ENOBUFS:
    case ENOMEM:
        return 10055; // WSAENOBUFS
    default:
        // Any errno not listed becomes 10000 plus the errno; for example, errno 5 gives 10005.
        return 10000 + error;
    }
}

TcpConnection::~TcpConnection()
{
    Close();
}

void TcpConnection::Connect(const QString &host, uint16_t port, TcpAddressFamily family, int64_t timeoutMs)
{
    // Closing first means a failing Connect leaves no old socket and no buffered bytes behind.
    Close();
    AbortSignal::ThrowIfRaised();
    const int64_t deadline = deadlineFor(timeoutMs);
    const int wanted = family == TcpAddressFamily::IPv6 ? AF_INET6 : AF_INET;
    const int other = family == TcpAddressFamily::IPv6 ? AF_INET : AF_INET6;
    // The host must be non-empty and free of NUL bytes, since a NUL would cut the C string handed
    // to getaddrinfo.
    const QByteArray name = host.toUtf8();

    // A literal of the other family cannot be reached in this one; asking the
    // resolver about it would only send a pointless query.
    if (host.isEmpty() || name.contains('\0') || (!parsesAs(wanted, name) && parsesAs(other, name)))
        throw ESocketError(WinsockError::HostNotFound, QStringLiteral("Host not found."));

    addrinfo hints{};
    hints.ai_family = wanted;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // AI_NUMERICHOST when the host is a literal of the wanted family, so no lookup is sent;
    // AI_NUMERICSERV because the service is the port's digits.
    hints.ai_flags = AI_NUMERICSERV | (parsesAs(wanted, name) ? AI_NUMERICHOST : 0);
    addrinfo *found = nullptr;
    const QByteArray service = QByteArray::number(port);
    const int status = ::getaddrinfo(name.constData(), service.constData(), &hints, &found);
    if (status != 0) {
        // EAI_AGAIN maps to TryAgain and EAI_SYSTEM to its errno; every other resolver failure
        // reads as host not found.
        if (status == EAI_AGAIN)
            throw ESocketError(WinsockError::TryAgain,
                               QStringLiteral("Temporary failure in name resolution."));
        if (status == EAI_SYSTEM)
            raiseErrno(errno);
        throw ESocketError(WinsockError::HostNotFound, QStringLiteral("Host not found."));
    }
    // Frees the address list on every exit, including the rethrow after the last address.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);

    for (const addrinfo *address = found; address; address = address->ai_next) {
        try {
            m_fd = connectTo(address->ai_addr, address->ai_addrlen, address->ai_family, deadline);
            break;
        } catch (const ESocketError &) {
            // The last address's error or an expired deadline is rethrown; otherwise the next
            // address gets the remaining time. With no deadline, pollTimeout gives -1, so every
            // address is tried.
            if (!address->ai_next || pollTimeout(deadline) == 0)
                throw;
        }
    }
    // One request line, one reply: do not hold the request back.
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    m_buffer.clear();
    m_start = 0;
}

QByteArray TcpConnection::ReadLine(qsizetype maxLength, int64_t timeoutMs)
{
    if (m_fd < 0)
        throw ESocketError(10057, QStringLiteral("Socket is not connected.")); // WSAENOTCONN
    const int64_t deadline = deadlineFor(timeoutMs);
    // scanned marks where the LF search resumes, so bytes already searched are not searched again.
    qsizetype scanned = m_start;
    for (;;) {
        const qsizetype lf = m_buffer.indexOf('\n', scanned);
        if (lf >= 0) {
            // A CR is dropped only when it lies inside the current line, i.e. after m_start.
            qsizetype end = lf;
            if (end > m_start && m_buffer.at(end - 1) == '\r')
                --end;
            // For example, with maxLength 10, "0123456789\r\n" gives a length of 10 and is
            // returned; one more byte raises.
            if (end - m_start > maxLength)
                throw ETcpLineTooLong();
            QByteArray line = m_buffer.mid(m_start, end - m_start);
            m_start = lf + 1;
            // Once every byte is consumed the buffer is emptied, so it does not keep growing
            // across lines.
            if (m_start == m_buffer.size()) {
                m_buffer.clear();
                m_start = 0;
            }
            return line;
        }
        // Room for a CR before the LF that has not come yet.
        if (m_buffer.size() - m_start > maxLength + 1)
            throw ETcpLineTooLong();
        scanned = m_buffer.size();

        const int ready = pollSocket(m_fd, POLLIN, deadline);
        if (ready == 0) {
            // poll may return 0 before the deadline, for example when the wait was clamped to
            // INT32_MAX; the loop then waits again for the rest.
            if (deadline >= 0 && monotonicMs() < deadline)
                continue; // woke early
            throw ETcpReadTimeout();
        }
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            raiseErrno(errno);
        }
        // Consumed bytes are dropped before reading, and scanned moves back by the same amount so
        // it still points at the first unsearched byte.
        if (m_start > 0) {
            m_buffer.remove(0, m_start);
            scanned -= m_start;
            m_start = 0;
        }
        const qsizetype used = m_buffer.size();
        // Capacity at least doubles, so a long line read chunk by chunk is copied in amortised
        // linear time.
        if (m_buffer.capacity() < used + ReadChunk)
            m_buffer.reserve(std::max(used + ReadChunk, 2 * m_buffer.capacity()));
        // The buffer is grown and recv writes into the new tail; on failure it shrinks back to the
        // bytes already held.
        m_buffer.resize(used + ReadChunk);
        const ssize_t received = ::recv(m_fd, m_buffer.data() + used, ReadChunk, 0);
        if (received < 0) {
            const int error = errno;
            m_buffer.resize(used);
            // EAGAIN after poll reported readiness is spurious, so the loop waits again.
            if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)
                continue;
            raiseErrno(error);
        }
        m_buffer.resize(used + received);
        if (received == 0)
            throw ETcpConnectionClosed(used > 0);
    }
}

void TcpConnection::Write(const QByteArray &data, int64_t timeoutMs)
{
    if (m_fd < 0)
        throw ESocketError(10057, QStringLiteral("Socket is not connected.")); // WSAENOTCONN
    const int64_t deadline = deadlineFor(timeoutMs);
    const char *next = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        // MSG_NOSIGNAL makes a closed peer give EPIPE, which maps to ConnectionReset, instead of a
        // SIGPIPE signal.
        const ssize_t sent = ::send(m_fd, next, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (sent >= 0) {
            next += sent;
            left -= sent;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            raiseErrno(errno);
        // The wait happens only when the send buffer is full, and one deadline spans the whole
        // write.
        const int ready = pollSocket(m_fd, POLLOUT, deadline);
        if (ready == 0)
            throw ESocketError(WinsockError::TimedOut, describe(WinsockError::TimedOut, ETIMEDOUT));
        // EINTR during the wait falls through to another send attempt.
        if (ready < 0 && errno != EINTR)
            raiseErrno(errno);
    }
}

void TcpConnection::Close()
{
    closeQuietly(m_fd);
    m_fd = -1;
    m_buffer.clear();
    m_start = 0;
}

// The protocols installed do not change while the program runs; asking once
// keeps two system calls off every connect attempt.
bool IsIPv4Available()
{
    // A function-local static is initialised once, and C++ makes that first call thread-safe.
    static const bool available = canCreateSocket(AF_INET);
    return available;
}

bool IsIPv6Available()
{
    static const bool available = canCreateSocket(AF_INET6);
    return available;
}
