#include "BadgeServer.h"

#include "BadgeConnection.h"
#include "BadgeStore.h"

#include <unistd.h>

TStoreSlot::TStoreSlot(QString path) : m_path(std::move(path)) {}

TStoreSlot::~TStoreSlot() = default;

TBadgeStore *TStoreSlot::Store()
{
    if (!m_store) {
        try {
            m_store = std::make_unique<TBadgeStore>(m_path);
            m_error.clear();
        } catch (const Exception &error) {
            m_error = error.Message();
        }
    }
    return m_store.get();
}

TWorkerThread::TWorkerThread(const TServerContext &context) : m_context(context) {}

TWorkerThread::~TWorkerThread()
{
    quit();
    wait();
}

void TWorkerThread::StartAndWait()
{
    start();
    m_ready.acquire();
}

void TWorkerThread::Accept(qintptr socketDescriptor)
{
    const TServerContext &context = m_context;
    TStoreSlot *store = m_store;
    QObject *host = m_host;
    const bool posted = QMetaObject::invokeMethod(
        host,
        [&context, store, host, socketDescriptor] {
            new TBadgeConnection(socketDescriptor, context, *store, host);
        },
        Qt::QueuedConnection);
    if (!posted)
        ::close(int(socketDescriptor));
}

void TWorkerThread::run()
{
    {
        // The store outlives the connections, which are children of the host.
        TStoreSlot store(m_context.DatabasePath);
        QObject host;
        m_store = &store;
        m_host = &host;
        m_ready.release();
        exec();
        // Connections still open are closed with the host; requests not yet
        // taken over are dropped with the queue.
    }
    m_host = nullptr;
    m_store = nullptr;
}

TBadgeServer::TBadgeServer(const TServerContext &context, int workerCount, QObject *parent)
    : QTcpServer(parent), m_context(context)
{
    for (int i = 0; i < workerCount; ++i)
        m_workers.push_back(std::make_unique<TWorkerThread>(context));
}

TBadgeServer::~TBadgeServer()
{
    Stop();
}

void TBadgeServer::Start(const QHostAddress &address, quint16 port)
{
    for (const auto &worker : m_workers)
        worker->StartAndWait();
    setListenBacklogSize(1024);
    if (!listen(address, port))
        throw Exception(QStringLiteral("Cannot listen on %1 port %2: %3")
                            .arg(address.toString())
                            .arg(port)
                            .arg(errorString()));
}

void TBadgeServer::Stop()
{
    close();
    for (const auto &worker : m_workers) {
        worker->quit();
        worker->wait();
    }
}

void TBadgeServer::incomingConnection(qintptr socketDescriptor)
{
    m_workers[m_next]->Accept(socketDescriptor);
    m_next = (m_next + 1) % m_workers.size();
}
