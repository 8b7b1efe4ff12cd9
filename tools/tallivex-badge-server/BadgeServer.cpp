#include "BadgeServer.h"

#include "BadgeConnection.h"
#include "BadgeStore.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long a worker waits before it accepts again after running out of room
// for connections, descriptors or memory.
constexpr std::chrono::milliseconds AcceptRetryDelay{200};

// Descriptors no connection may take. Each worker: its thread's wake-up
// descriptor, its database with the write-ahead log and the shared-memory
// index (opened on first use, and again after a failure), and up to two
// temporary files of a large sort. The process: a few more for the logging,
// the runtime and whatever a library opens now and then.
constexpr int ReservedPerWorker = 6;
constexpr int ReservedForProcess = 8;

// Descriptors this process has open, or 0 when /proc cannot tell.
int OpenDescriptorCount()
{
    DIR *folder = ::opendir("/proc/self/fd");
    if (!folder)
        return 0;
    int count = 0;
    while (const dirent *entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(folder);
    // Less the folder's own descriptor.
    return std::max(0, count - 1);
}

} // namespace

bool TConnectionBudget::TryTake()
{
    int open = m_open.load(std::memory_order_relaxed);
    do {
        if (open >= m_capacity)
            return false;
    } while (!m_open.compare_exchange_weak(open, open + 1, std::memory_order_relaxed));
    return true;
}

int TConnectionBudget::FromDescriptorLimit(int workerCount)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > rlim_t(INT_MAX))
        return INT_MAX;
    const long long room = static_cast<long long>(limit.rlim_cur) - OpenDescriptorCount() -
                           ReservedForProcess - static_cast<long long>(ReservedPerWorker) * workerCount;
    // A limit too small for the reserve still serves one client at a time.
    return int(std::max(1LL, room));
}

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

TWorkerThread::TWorkerThread(const TServerContext &context, TConnectionBudget &budget, int listeningSocket)
    : m_context(context), m_budget(budget), m_listeningSocket(listeningSocket)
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
        TConnectionBudget &budget = m_budget;
        const int listening = m_listeningSocket;
        // The waiting connection keeps the socket readable, so watching on
        // while no connection can be taken would spin. Pause, and try again
        // once open connections had a moment to end.
        auto pause = [&context, &host, &incoming](const QString &reason) {
            incoming.setEnabled(false);
            context.Log->Notice(QStringLiteral("cannot take a connection (%1); trying again in %2 ms")
                                    .arg(reason)
                                    .arg(AcceptRetryDelay.count()));
            QTimer::singleShot(AcceptRetryDelay, &host, [&incoming] { incoming.setEnabled(true); });
        };
        QObject::connect(
            &incoming, &QSocketNotifier::activated, &host,
            [&context, &budget, &store, &host, listening, pause] {
                TBadgeConnection::ReapFinished(host);
                if (!budget.TryTake()) {
                    pause(
                        QStringLiteral("%1 connections open, as many as the descriptor limit leaves room for")
                            .arg(budget.Capacity()));
                    return;
                }
                // One connection per wake-up, so that the other workers share the load;
                // another worker may have taken it first.
                const int socket = ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (socket >= 0) {
                    new TBadgeConnection(socket, context, store, budget, &host);
                    return;
                }
                const int error = errno;
                budget.Release();
                // Out of descriptors or memory all the same (another program's
                // doing, or a limit lowered meanwhile).
                if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
                    pause(QString::fromLocal8Bit(std::strerror(error)));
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
    m_budget = std::make_unique<TConnectionBudget>(TConnectionBudget::FromDescriptorLimit(m_workerCount));
    for (int i = 0; i < m_workerCount; ++i) {
        m_workers.push_back(std::make_unique<TWorkerThread>(m_context, *m_budget, listening));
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
