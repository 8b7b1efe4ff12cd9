#include "BadgeServer.h"

#include "BadgeConnection.h"
#include "BadgeStore.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long a worker waits before it accepts again after running out of
// descriptors or memory.
constexpr std::chrono::milliseconds AcceptRetryDelay{200};

} // namespace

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

TWorkerThread::TWorkerThread(const TServerContext &context, int listeningSocket)
    : m_context(context), m_listeningSocket(listeningSocket)
{}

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

void TWorkerThread::run()
{
    {
        // The store outlives the connections, which are children of the host.
        TStoreSlot store(m_context.DatabasePath);
        QObject host;
        QSocketNotifier incoming(qintptr(m_listeningSocket), QSocketNotifier::Read);
        const TServerContext &context = m_context;
        const int listening = m_listeningSocket;
        QObject::connect(
            &incoming, &QSocketNotifier::activated, &host, [&context, &store, &host, &incoming, listening] {
                TBadgeConnection::ReapFinished(host);
                // One connection per wake-up, so that the other workers share the load;
                // another worker may have taken it first.
                const int socket = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (socket >= 0) {
                    new TBadgeConnection(socket, context, store, &host);
                    return;
                }
                const int error = errno;
                if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM)
                    return;
                // Out of descriptors or memory: the waiting connection keeps the
                // socket readable, so watching on would spin. Pause, and try
                // again once open connections had a moment to end.
                incoming.setEnabled(false);
                context.Log->Notice(QStringLiteral("cannot take a connection (%1); trying again in %2 ms")
                                        .arg(QString::fromLocal8Bit(std::strerror(error)))
                                        .arg(AcceptRetryDelay.count()));
                QTimer::singleShot(AcceptRetryDelay, &host, [&incoming] { incoming.setEnabled(true); });
            });
        m_ready.release();
        exec();
        // Connections still open are closed with the host.
    }
}

TBadgeServer::TBadgeServer(const TServerContext &context, int workerCount, QObject *parent)
    : QTcpServer(parent), m_context(context), m_workerCount(workerCount)
{}

TBadgeServer::~TBadgeServer()
{
    Stop();
}

void TBadgeServer::Start(const QHostAddress &address, quint16 port)
{
    setListenBacklogSize(1024);
    if (!listen(address, port))
        throw Exception(QStringLiteral("Cannot listen on %1 port %2: %3")
                            .arg(address.toString())
                            .arg(port)
                            .arg(errorString()));
    // The workers accept; this thread only keeps the socket.
    pauseAccepting();
    const int listening = int(socketDescriptor());
    for (int i = 0; i < m_workerCount; ++i) {
        m_workers.push_back(std::make_unique<TWorkerThread>(m_context, listening));
        m_workers.back()->StartAndWait();
    }
}

void TBadgeServer::Stop()
{
    // The workers stop watching the socket before it closes.
    for (const auto &worker : m_workers) {
        worker->quit();
        worker->wait();
    }
    m_workers.clear();
    close();
}
