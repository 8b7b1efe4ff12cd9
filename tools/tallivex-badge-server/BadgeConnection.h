#pragma once

#include "ServerContext.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

class TConnectionBudget;
class TStoreSlot;

// One client connection: the welcome line, one request line, one reply line,
// then the connection closes. A connection that sends no complete line within
// the idle time-out gets an "ERROR:" reply and is closed. Once its socket is
// closed it is Finished, and its worker deletes it (see ReapFinished).
//
// Works on the bare non-blocking socket: a request costs a handful of system
// calls and no socket object, which keeps a short exchange close to what the
// network itself costs.
class TBadgeConnection : public QObject
{
    Q_OBJECT

public:
    // Takes over the accepted, non-blocking socket and the place in the
    // budget taken for it (given back when the socket closes), and sends the
    // welcome.
    TBadgeConnection(int socket, const TServerContext &context, TStoreSlot &store, TConnectionBudget &budget,
                     QObject *parent);
    ~TBadgeConnection() override;

    // The socket is closed; nothing more happens on this connection.
    bool Finished() const { return m_socket < 0; }
    // Deletes the finished connections among parent's children. The worker
    // runs it before it takes the next connection: deleting a connection
    // later by an event would cost every request a wake-up of the worker.
    static void ReapFinished(QObject &parent);

private:
    void ReadRequest();
    void HandleLine(QByteArray line);
    void IdleTimeout();
    void Answer(QByteArray reply, const QString &command, const QString &logResult);
    // Sends what is queued; waits for the socket to take more when it is full.
    void Send(QByteArray bytes);
    void Flush();
    // Closes the socket: the connection is finished.
    void Finish();
    void CloseSocket();

    const TServerContext &m_context;
    TStoreSlot &m_store;
    TConnectionBudget &m_budget;
    int m_socket;
    QSocketNotifier m_readable;
    QSocketNotifier m_writable;
    QTimer m_idle;
    QString m_peer;
    QByteArray m_connectionData;
    QByteArray m_buffer;
    QByteArray m_unsent;
    qsizetype m_sent = 0;
    bool m_answered = false;
    // Input arrived after the request line, or may have: read it before the
    // close, which would otherwise reset the connection.
    bool m_mayHaveUnreadInput = true;
};
