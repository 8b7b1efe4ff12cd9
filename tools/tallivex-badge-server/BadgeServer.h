#pragma once

#include "ServerContext.h"

#include <QHostAddress>
#include <QSemaphore>
#include <QTcpServer>
#include <QThread>
#include <atomic>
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

// How many connections may be open at once: as many as the descriptor limit
// leaves room for once the server's own work is provided for. Connections
// must never take the last descriptors: a worker opening its database, SQLite
// writing a temporary file for a large sort, or the runtime itself would fail
// with the client that is already connected waiting for its answer. Shared by
// the workers, any thread.
class TConnectionBudget
{
public:
    explicit TConnectionBudget(int capacity) : m_capacity(capacity) {}
    // A place for one more connection; false when all are taken.
    bool TryTake();
    void Release() { m_open.fetch_sub(1, std::memory_order_relaxed); }
    int Capacity() const { return m_capacity; }

    // What the descriptor limit leaves for connections, from the descriptors
    // open now and the workers still to start: at least one.
    static int FromDescriptorLimit(int workerCount);

private:
    const int m_capacity;
    std::atomic<int> m_open{0};
};

// A thread with its own event loop and database connection that accepts
// connections from the shared listening socket itself: whichever worker is
// free takes the next connection, and no connection waits for a hand-over
// between threads.
class TWorkerThread : public QThread
{
    Q_OBJECT

public:
    TWorkerThread(const TServerContext &context, TConnectionBudget &budget, int listeningSocket);
    ~TWorkerThread() override;

    // Starts the thread and returns once it takes connections.
    void StartAndWait();

protected:
    void run() override;

private:
    const TServerContext &m_context;
    TConnectionBudget &m_budget;
    const int m_listeningSocket;
    QSemaphore m_ready;
};

// Binds and listens; the worker threads accept. Listening stays with
// QTcpServer for its address handling and error texts.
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

private:
    const TServerContext &m_context;
    const int m_workerCount;
    std::unique_ptr<TConnectionBudget> m_budget;
    std::vector<std::unique_ptr<TWorkerThread>> m_workers;
};
