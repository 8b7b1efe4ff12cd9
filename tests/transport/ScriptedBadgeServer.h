#pragma once

// A badge server that follows a script, for the command client's tests: it
// listens on a loopback address, and for every connection sends the chosen
// welcome bytes, records the request line byte for byte and sends the chosen
// reply bytes. It runs on a thread of its own (the client blocks its caller),
// serves connections one after the other, and every wait of it is bounded.

#include <QByteArray>
#include <QList>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

struct ServerScript
{
    QByteArray welcome = "X,2.2,{A439AF92-98CD-4C20-83AC-5FD12308F51A},abc\r\n";
    bool sendWelcome = true;
    bool readRequest = true;
    QByteArray reply = "OK\r\n";
    // Stay connected without a word after the welcome (or instead of it)
    // until the client goes away.
    bool silent = false;
    // Reset the connection (RST, not an orderly close) once the request is read.
    bool resetAfterRequest = false;
    // Send the reply one byte per interval instead of at once, until the
    // client goes away.
    int trickleIntervalMs = 0;
};

class ScriptedBadgeServer
{
public:
    // Listen: false leaves the port bound but refusing until startListening().
    explicit ScriptedBadgeServer(ServerScript script, bool ipv6 = false, bool listen = true)
        : m_script(std::move(script))
    {
        m_listener = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener < 0 || ::pipe(m_stop) != 0)
            return;
        const int on = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        bool bound = false;
        if (ipv6) {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_addr = in6addr_loopback;
            bound = ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
            socklen_t size = sizeof(address);
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size);
            m_port = ntohs(address.sin6_port);
        } else {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bound = ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
            socklen_t size = sizeof(address);
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size);
            m_port = ntohs(address.sin_port);
        }
        m_bound = bound;
        if (listen)
            startListening();
    }

    void startListening()
    {
        if (!m_bound || m_listening || ::listen(m_listener, 8) != 0)
            return;
        m_listening = true;
        m_thread = std::thread([this] { run(); });
    }

    ~ScriptedBadgeServer()
    {
        if (m_stop[1] >= 0) {
            const char byte = 0;
            [[maybe_unused]] const auto written = ::write(m_stop[1], &byte, 1);
        }
        if (m_thread.joinable())
            m_thread.join();
        for (const int fd : {m_listener, m_stop[0], m_stop[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    ScriptedBadgeServer(const ScriptedBadgeServer &) = delete;
    ScriptedBadgeServer &operator=(const ScriptedBadgeServer &) = delete;

    bool listening() const { return m_listening; }
    uint16_t port() const { return m_port; }
    int connections() const { return m_connections.load(); }
    QList<QByteArray> requests() const
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }

private:
    static constexpr int WaitLimitMs = 30000;

    // Waits for fd to become readable or the stop request; false on stop,
    // time-out or error.
    bool waitReadable(int fd) const
    {
        pollfd waiters[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        for (;;) {
            const int ready = ::poll(waiters, 2, WaitLimitMs);
            if (ready < 0 && errno == EINTR)
                continue;
            return ready > 0 && waiters[1].revents == 0 && waiters[0].revents != 0;
        }
    }

    static void sendAll(int fd, const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t sent =
                ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            done += sent;
        }
    }

    void serve(int fd)
    {
        if (m_script.sendWelcome)
            sendAll(fd, m_script.welcome);
        if (m_script.silent) {
            char sink[256];
            while (waitReadable(fd) && ::recv(fd, sink, sizeof(sink), 0) > 0) {
            }
            return;
        }
        if (!m_script.readRequest)
            return;
        QByteArray request;
        char chunk[4096];
        while (!request.contains('\n') && waitReadable(fd)) {
            const ssize_t received = ::recv(fd, chunk, sizeof(chunk), 0);
            if (received <= 0)
                return;
            request.append(chunk, received);
        }
        if (!request.contains('\n'))
            return;
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            m_requests << request;
        }
        if (m_script.resetAfterRequest) {
            // Closing with a zero linger time sends a reset.
            const linger abort{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
            return;
        }
        if (m_script.trickleIntervalMs > 0) {
            for (const char byte : m_script.reply) {
                if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1 ||
                    clientGoneWithin(fd, m_script.trickleIntervalMs))
                    return;
            }
            return;
        }
        sendAll(fd, m_script.reply);
    }

    // Waits up to ms; true when the client closed or the server is stopping.
    bool clientGoneWithin(int fd, int ms) const
    {
        pollfd waiters[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        int ready = -1;
        while ((ready = ::poll(waiters, 2, ms)) < 0 && errno == EINTR) {
        }
        return ready != 0;
    }

    void run()
    {
        while (waitReadable(m_listener)) {
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_connections;
            serve(fd);
            ::close(fd);
        }
    }

    ServerScript m_script;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    uint16_t m_port = 0;
    bool m_bound = false;
    bool m_listening = false;
    std::atomic<int> m_connections{0};
    mutable std::mutex m_lock;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};

// A loopback port that refuses connections: bound, never listening, held for
// the fixture's life so that nothing else takes it.
class RefusingPort
{
public:
    RefusingPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) {
            socklen_t size = sizeof(address);
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size);
            m_port = ntohs(address.sin_port);
        }
    }
    ~RefusingPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};
