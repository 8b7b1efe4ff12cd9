#include "unitLogging.h"

#include <QGlobalStatic>
#include <QMutex>
#include <utility>

namespace {

struct SharedLoggerSlot
{
    QMutex mutex;
    std::shared_ptr<TLogging> logger;
    int32_t useCount = 0;
};

Q_GLOBAL_STATIC(SharedLoggerSlot, sharedLoggerSlot)

} // namespace

std::shared_ptr<TLogging> GetSharedLogger()
{
    SharedLoggerSlot *slot = sharedLoggerSlot();
    if (!slot)
        return nullptr;
    QMutexLocker hold(&slot->mutex);
    if (!slot->logger)
        return nullptr;
    ++slot->useCount;
    return slot->logger;
}

void ReleaseSharedLogger()
{
    SharedLoggerSlot *slot = sharedLoggerSlot();
    if (!slot)
        return;
    QMutexLocker hold(&slot->mutex);
    // More releases than takes must not drive the count below zero.
    if (slot->logger && slot->useCount > 0)
        --slot->useCount;
}

void InstallSharedLogger(std::shared_ptr<TLogging> Logger)
{
    SharedLoggerSlot *slot = sharedLoggerSlot();
    if (!slot)
        return;
    std::shared_ptr<TLogging> previous;
    {
        QMutexLocker hold(&slot->mutex);
        previous = std::exchange(slot->logger, std::move(Logger));
        slot->useCount = 0;
    }
    // The previous logger, if this was its last reference, goes outside the lock.
}

int32_t SharedLoggerUseCount()
{
    SharedLoggerSlot *slot = sharedLoggerSlot();
    if (!slot)
        return 0;
    QMutexLocker hold(&slot->mutex);
    return slot->useCount;
}

TSharedLoggerHold::TSharedLoggerHold()
{
    try {
        m_logger = GetSharedLogger();
    } catch (...) {
        m_logger = nullptr;
    }
}

TSharedLoggerHold::~TSharedLoggerHold()
{
    // Only a logger taken is given back: releasing one never taken would
    // count down another holder's use.
    if (m_logger) {
        m_logger.reset();
        ReleaseSharedLogger();
    }
}

void TSharedLoggerHold::Log(const QString &UnitName, const QString &MethodName, const QString &Message) const
{
    if (!m_logger)
        return;
    try {
        m_logger->LogMessage(UnitName, MethodName, Message);
    } catch (...) {
    }
}
