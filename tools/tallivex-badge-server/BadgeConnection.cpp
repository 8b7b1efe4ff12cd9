#include "BadgeConnection.h"

#include "BadgeCommands.h"
#include "BadgeServer.h"
#include "BadgeStore.h"

#include <QHostAddress>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QByteArray ErrorReply(const QString &message, uint32_t protocol)
{
    return WireProtocol::PlainReply(QStringLiteral("ERROR:") + message, protocol);
}

QString PeerText(int socket)
{
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    if (::getpeername(socket, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return QStringLiteral("?");
    QHostAddress host(reinterpret_cast<const sockaddr *>(&address));
    quint16 port = 0;
    if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
    else if (address.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in *>(&address)->sin_port);
    const QString text = host.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + host.toString() + QLatin1Char(']')
                             : host.toString();
    return text + QLatin1Char(':') + QString::number(port);
}

} // namespace

TBadgeConnection::TBadgeConnection(int socket, const TServerContext &context, TStoreSlot &store,
                                   TConnectionBudget &budget, QObject *parent)
    : QObject(parent), m_context(context), m_store(store), m_budget(budget), m_socket(socket),
      m_readable(socket, QSocketNotifier::Read), m_writable(socket, QSocketNotifier::Write)
{
    if (m_context.Log->Enabled())
        m_peer = PeerText(socket);
    // The oldest welcome carries no connection data, so none keys the connection.
    if (m_context.Protocol() != 100)
        m_connectionData = WireProtocol::NewConnectionData();

    m_writable.setEnabled(false);
    connect(&m_readable, &QSocketNotifier::activated, this, &TBadgeConnection::ReadRequest);
    connect(&m_writable, &QSocketNotifier::activated, this, &TBadgeConnection::Flush);
    m_idle.setSingleShot(true);
    m_idle.setInterval(m_context.IdleTimeout);
    connect(&m_idle, &QTimer::timeout, this, &TBadgeConnection::IdleTimeout);

    m_idle.start();
    Send(WireProtocol::WelcomeLine(m_context.Version, m_context.HashID, m_connectionData) + "\r\n");
}

TBadgeConnection::~TBadgeConnection()
{
    m_readable.setEnabled(false);
    m_writable.setEnabled(false);
    if (m_socket >= 0)
        CloseSocket();
}

void TBadgeConnection::CloseSocket()
{
    ::close(m_socket);
    m_socket = -1;
    m_budget.Release();
}

void TBadgeConnection::ReadRequest()
{
    char chunk[16384];
    bool peerClosed = false;
    // A bounded share per wake-up: a peer that keeps sending cannot hold the
    // worker's other connections up. What is left wakes the worker again.
    for (int round = 0; round < 64; ++round) {
        const ssize_t got = ::recv(m_socket, chunk, sizeof(chunk), 0);
        if (got > 0) {
            // One request per connection: whatever follows is not kept.
            if (!m_answered)
                m_buffer.append(chunk, got);
            if (m_buffer.size() > ServerLimits::MaxRequestLine)
                break;
            // The request line is complete: a client has nothing more to
            // send, so no further read is spent on finding that out.
            if (!m_answered && chunk[got - 1] == '\n' && m_buffer.indexOf('\n') == m_buffer.size() - 1) {
                m_mayHaveUnreadInput = false;
                break;
            }
            m_mayHaveUnreadInput = true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        peerClosed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
    }
    // A closed input stays readable: stop watching it. A peer that only
    // closed its sending side still gets its reply.
    if (peerClosed)
        m_readable.setEnabled(false);
    if (m_answered)
        return;
    const qsizetype lineEnd = m_buffer.indexOf('\n');
    if (lineEnd >= 0) {
        QByteArray line = m_buffer.left(lineEnd);
        m_buffer.clear();
        if (line.endsWith('\r'))
            line.chop(1);
        HandleLine(std::move(line));
        return;
    }
    if (m_buffer.size() > ServerLimits::MaxRequestLine) {
        const QString message =
            QStringLiteral("Request line too long (more than %1 bytes)").arg(ServerLimits::MaxRequestLine);
        m_buffer.clear();
        Answer(ErrorReply(message, m_context.Protocol()), QString(), QStringLiteral("ERROR:") + message);
        return;
    }
    if (peerClosed) {
        // Gone before a whole request: nobody to answer.
        Finish();
        return;
    }
    m_idle.start();
}

void TBadgeConnection::HandleLine(QByteArray line)
{
    const uint32_t protocol = m_context.Protocol();
    QString command;
    QString failure;
    try {
        const WireProtocol::TRequest request = WireProtocol::ParseRequestLine(line, protocol);
        line.clear();
        command = request.Command;
        const WireProtocol::TSession session(
            protocol, m_context.CommunicationsTypes.Find(request.CommunicationsType),
            WireProtocol::TransportKey(protocol, m_context.SharedKey, m_context.HashID, m_connectionData));
        const QString parameters = session.DecodeParameters(request.Command, request.Payload);

        TBadgeStore *store = m_store.Store();
        const TCommandResult result =
            store ? TBadgeCommands(*store, protocol).Execute(request.Command, parameters)
                  : TCommandResult::Error(QStringLiteral("The badge database is not available: ") +
                                          m_store.Error());
        const QString note = result.Note.isEmpty() ? QString() : QStringLiteral(" (") + result.Note + u')';
        switch (result.Kind) {
        case TCommandResult::TKind::Ok:
            Answer(WireProtocol::PlainReply(QStringLiteral("OK"), protocol), command,
                   QStringLiteral("OK") + note);
            return;
        case TCommandResult::TKind::Error:
            failure = result.Text;
            break;
        case TCommandResult::TKind::Data: {
            qsizetype characters = 0;
            QByteArray reply = session.EncodeReply(result.Text, characters);
            if (characters > m_context.MaxReplyCharacters) {
                failure =
                    QStringLiteral("The reply is too long for one line (%1 characters); narrow the request")
                        .arg(characters);
                break;
            }
            const QString logResult = QStringLiteral("DATA %1 bytes").arg(reply.size()) + note;
            Answer(std::move(reply), command, logResult);
            return;
        }
        }
    } catch (const Exception &error) {
        failure = error.Message();
    } catch (const std::bad_alloc &) {
        failure = QStringLiteral("The request needs more memory than the server has");
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    Answer(ErrorReply(failure, protocol), command, QStringLiteral("ERROR:") + failure);
}

void TBadgeConnection::IdleTimeout()
{
    if (m_answered) {
        // The peer does not take the reply: give up on it.
        Finish();
        return;
    }
    const QString message =
        QStringLiteral("No request within %1 ms; connection closed").arg(m_context.IdleTimeout.count());
    Answer(ErrorReply(message, m_context.Protocol()), QString(), QStringLiteral("ERROR:") + message);
}

void TBadgeConnection::Answer(QByteArray reply, const QString &command, const QString &logResult)
{
    m_answered = true;
    if (m_context.Log->Enabled())
        m_context.Log->Write(m_peer, command, logResult);
    // The idle timer bounds a peer that never reads the reply.
    m_idle.start();
    // Appended in place: a data reply has room for the line end.
    reply += "\r\n";
    Send(std::move(reply));
}

void TBadgeConnection::Send(QByteArray bytes)
{
    if (m_unsent.isEmpty()) {
        m_unsent = std::move(bytes);
        m_sent = 0;
    } else {
        m_unsent += bytes;
    }
    Flush();
}

void TBadgeConnection::Flush()
{
    while (m_sent < m_unsent.size()) {
        const ssize_t sent =
            ::send(m_socket, m_unsent.constData() + m_sent, size_t(m_unsent.size() - m_sent), MSG_NOSIGNAL);
        if (sent > 0) {
            m_sent += sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writable.setEnabled(true);
            return;
        }
        // The peer is gone.
        Finish();
        return;
    }
    m_writable.setEnabled(false);
    m_unsent.clear();
    m_sent = 0;
    if (m_answered)
        Finish();
}

void TBadgeConnection::Finish()
{
    if (m_socket < 0)
        return;
    m_readable.setEnabled(false);
    m_writable.setEnabled(false);
    m_idle.stop();
    // Unread input would turn the close into a reset, which can cost the
    // peer a reply it has not read yet. A client leaves at most a few bytes
    // after its request; a peer that keeps sending is not read to its end,
    // which would hold this worker for as long as it pleases.
    if (m_mayHaveUnreadInput) {
        constexpr qsizetype MaxDrainedOnClose = 64 * 1024;
        char chunk[4096];
        for (qsizetype drained = 0; drained < MaxDrainedOnClose;) {
            const ssize_t got = ::recv(m_socket, chunk, sizeof(chunk), 0);
            if (got <= 0)
                break;
            drained += got;
        }
    }
    CloseSocket();
}

void TBadgeConnection::ReapFinished(QObject &parent)
{
    // A copy: deleting a child changes the list.
    const QObjectList children = parent.children();
    for (QObject *child : children) {
        auto *connection = qobject_cast<TBadgeConnection *>(child);
        if (connection && connection->Finished())
            delete connection;
    }
}
