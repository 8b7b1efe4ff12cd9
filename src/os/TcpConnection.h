#pragma once

#include "Exceptions.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

enum class TcpAddressFamily
{
    IPv4,
    IPv6
};

// Winsock error numbers the callers' messages are chosen by.
namespace WinsockError {
constexpr int32_t AddressInUse = 10048;        // WSAEADDRINUSE
constexpr int32_t AddressNotAvailable = 10049; // WSAEADDRNOTAVAIL
constexpr int32_t ConnectionReset = 10054;     // WSAECONNRESET
constexpr int32_t TimedOut = 10060;            // WSAETIMEDOUT
constexpr int32_t ConnectionRefused = 10061;   // WSAECONNREFUSED
constexpr int32_t HostUnreachable = 10065;     // WSAEHOSTUNREACH
constexpr int32_t HostNotFound = 11001;        // WSAHOST_NOT_FOUND
constexpr int32_t TryAgain = 11002;            // WSATRY_AGAIN
} // namespace WinsockError

// A socket failure with its Winsock number. The message reads
// "Socket Error # <number>" CR LF "<description>".
class ESocketError : public Exception
{
public:
    ESocketError(int32_t winsockError, const QString &description);

    int32_t WinsockErrorNumber() const noexcept { return m_winsockError; }
    const QString &Description() const noexcept { return m_description; }

private:
    int32_t m_winsockError;
    QString m_description;
};

// No complete line arrived within the read time-out.
class ETcpReadTimeout : public Exception
{
public:
    ETcpReadTimeout() : Exception(QStringLiteral("Read timed out.")) {}
};

// The peer closed the connection; MidLine when part of a line had arrived.
class ETcpConnectionClosed : public Exception
{
public:
    explicit ETcpConnectionClosed(bool midLine);

    bool MidLine() const noexcept { return m_midLine; }

private:
    bool m_midLine;
};

// A line longer than the allowed maximum: "Max line length exceeded.".
class ETcpLineTooLong : public Exception
{
public:
    ETcpLineTooLong() : Exception(QStringLiteral("Max line length exceeded.")) {}
};

// One client TCP connection with line reads. Reads are buffered: a line is
// cut from what one recv brought, so a request/reply costs a few syscalls.
// Not shared between threads. Every wait (connect, read, write) ends early
// with EOperationAborted once the thread's AbortSignal is raised.
class TcpConnection
{
public:
    TcpConnection() = default;
    ~TcpConnection();
    TcpConnection(const TcpConnection &) = delete;
    TcpConnection &operator=(const TcpConnection &) = delete;

    // Resolves Host in Family (a numeric address of the other family is "host
    // not found" without any lookup) and connects to each address in turn
    // until one answers. TimeoutMs bounds the whole connect; 0 waits as long
    // as the system does. Raises ESocketError.
    void Connect(const QString &host, uint16_t port, TcpAddressFamily family, int64_t timeoutMs);
    bool IsConnected() const { return m_fd >= 0; }

    // The next line ended by LF, without the LF and without a CR right before
    // it. MaxLength bounds the line's bytes; TimeoutMs bounds the whole wait
    // (0: no limit). Raises ETcpLineTooLong, ETcpReadTimeout,
    // ETcpConnectionClosed or ESocketError.
    QByteArray ReadLine(qsizetype maxLength, int64_t timeoutMs);

    // Writes all of Data. TimeoutMs bounds a peer that stops reading (0: no
    // limit); on expiry raises ESocketError 10060.
    void Write(const QByteArray &data, int64_t timeoutMs);

    void Close();

private:
    int m_fd = -1;
    QByteArray m_buffer;   // received, not yet returned
    qsizetype m_start = 0; // first unread byte of m_buffer
};

// Whether a socket of the family can be created here (asked once per run).
bool IsIPv4Available();
bool IsIPv6Available();

// The Winsock number for an errno of connect, send or recv.
int32_t WinsockErrorFromErrno(int error);
