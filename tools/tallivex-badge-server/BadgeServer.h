#pragma once

#include "ServerContext.h"

#include <QHostAddress>
#include <QSemaphore>
#include <QTcpServer>
#include <QThread>
#include <memory>
#include <vector>

class TBadgeStore;

// The store of one worker thread, opened on first use (and again after a
// failure), so that a database that comes back serves the next request.
class TStoreSlot
{
public:
    explicit TStoreSlot(QString path);
    ~TStoreSlot();
    // Null when the database cannot be opened; Error() then says why.
    TBadgeStore *Store();
    const QString &Error() const { return m_error; }

private:
    QString m_path;
    std::unique_ptr<TBadgeStore> m_store;
    QString m_error;
};

// A thread with its own event loop, database connection and share of the
// connections. Connections are handed over by socket descriptor.
class TWorkerThread : public QThread
{
    Q_OBJECT

public:
    explicit TWorkerThread(const TServerContext &context);
    ~TWorkerThread() override;

    // Starts the thread and returns once it takes connections.
    void StartAndWait();
    void Accept(qintptr socketDescriptor);

protected:
    void run() override;

private:
    const TServerContext &m_context;
    QSemaphore m_ready;
    QObject *m_host = nullptr;
    TStoreSlot *m_store = nullptr;
};

// Accepts connections on the listening thread and deals them out to the
// worker threads in turn.
class TBadgeServer : public QTcpServer
{
    Q_OBJECT

public:
    TBadgeServer(const TServerContext &context, int workerCount, QObject *parent = nullptr);
    ~TBadgeServer() override;

    // Throws Exception when the address cannot be bound.
    void Start(const QHostAddress &address, quint16 port);
    // Stops listening and ends the workers; open connections are closed.
    void Stop();

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    const TServerContext &m_context;
    std::vector<std::unique_ptr<TWorkerThread>> m_workers;
    size_t m_next = 0;
};
