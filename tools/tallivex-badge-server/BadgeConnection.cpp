#include "BadgeConnection.h"

#include "BadgeCommands.h"
#include "BadgeServer.h"
#include "BadgeStore.h"

#include <QTcpSocket>
#include <new>
#include <unistd.h>

namespace {

QString PeerText(const QTcpSocket &socket)
{
    const QHostAddress address = socket.peerAddress();
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return host + QLatin1Char(':') + QString::number(socket.peerPort());
}

QByteArray ErrorReply(const QString &message, uint32_t protocol)
{
    return WireProtocol::PlainReply(QStringLiteral("ERROR:") + message, protocol);
}

qsizetype LineCharacters(const QByteArray &line, uint32_t protocol)
{
    return WireProtocol::UsesUtf8Lines(protocol) ? QString::fromUtf8(line).size() : line.size();
}

} // namespace

TBadgeConnection::TBadgeConnection(qintptr socketDescriptor, const TServerContext &context, TStoreSlot &store,
                                   QObject *parent)
    : QObject(parent), m_context(context), m_store(store), m_socket(new QTcpSocket(this))
{
    if (!m_socket->setSocketDescriptor(socketDescriptor)) {
        m_context.Log->Notice(QStringLiteral("cannot take over a connection: ") + m_socket->errorString());
        ::close(int(socketDescriptor));
        deleteLater();
        return;
    }
    m_peer = PeerText(*m_socket);
    // The oldest welcome carries no connection data, so none keys the connection.
    if (m_context.Protocol() != 100)
        m_connectionData = WireProtocol::NewConnectionData();

    connect(m_socket, &QTcpSocket::readyRead, this, &TBadgeConnection::ReadRequest);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    m_idle.setSingleShot(true);
    m_idle.setInterval(m_context.IdleTimeout);
    connect(&m_idle, &QTimer::timeout, this, &TBadgeConnection::IdleTimeout);

    m_socket->write(WireProtocol::WelcomeLine(m_context.Version, m_context.HashID, m_connectionData) +
                    "\r\n");
    m_idle.start();
}

void TBadgeConnection::ReadRequest()
{
    if (m_answered) {
        // One request per connection: whatever follows is not read.
        m_socket->readAll();
        return;
    }
    const qsizetype scanFrom = m_buffer.size();
    m_buffer += m_socket->readAll();
    const qsizetype lineEnd = m_buffer.indexOf('\n', scanFrom);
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
            const QByteArray reply = session.EncodeReply(result.Text);
            const qsizetype characters = LineCharacters(reply, protocol);
            if (characters > m_context.MaxReplyCharacters) {
                failure =
                    QStringLiteral("The reply is too long for one line (%1 characters); narrow the request")
                        .arg(characters);
                break;
            }
            Answer(reply, command, QStringLiteral("DATA %1 bytes").arg(reply.size()) + note);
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
        m_socket->abort();
        return;
    }
    const QString message =
        QStringLiteral("No request within %1 ms; connection closed").arg(m_context.IdleTimeout.count());
    Answer(ErrorReply(message, m_context.Protocol()), QString(), QStringLiteral("ERROR:") + message);
}

void TBadgeConnection::Answer(const QByteArray &reply, const QString &command, const QString &logResult)
{
    m_answered = true;
    m_context.Log->Write(m_peer, command, logResult);
    m_socket->write(reply + "\r\n");
    // Closes once the reply is written; the idle timer bounds a peer that
    // never reads it.
    m_idle.start();
    m_socket->disconnectFromHost();
}
