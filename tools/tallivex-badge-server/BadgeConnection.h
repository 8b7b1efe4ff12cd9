#pragma once

#include "ServerContext.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

class QTcpSocket;
class TStoreSlot;

// One client connection: the welcome line, one request line, one reply line,
// then the connection closes. A connection that sends no complete line within
// the idle time-out gets an "ERROR:" reply and is closed. Deletes itself when
// the socket is gone.
class TBadgeConnection : public QObject
{
    Q_OBJECT

public:
    TBadgeConnection(qintptr socketDescriptor, const TServerContext &context, TStoreSlot &store,
                     QObject *parent);

private:
    void ReadRequest();
    void HandleLine(QByteArray line);
    void IdleTimeout();
    void Answer(const QByteArray &reply, const QString &command, const QString &logResult);

    const TServerContext &m_context;
    TStoreSlot &m_store;
    QTcpSocket *m_socket;
    QTimer m_idle;
    QString m_peer;
    QByteArray m_connectionData;
    QByteArray m_buffer;
    bool m_answered = false;
};
