/*
 * One mutex guards the writer's thread ID and depth, the count of waiting writers and a per-thread
 * read count. Every change that can unblock a waiter is followed by notify_all on one condition
 * variable, and each waiter rechecks its condition on waking.
 */
#include "MultiReadExclusiveWriteSynchronizer.h"

void TMultiReadExclusiveWriteSynchronizer::BeginRead()
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock hold(m_mutex);
    const auto reading = m_readers.find(self);
    // A writer taking a read hold starts its count at 1 here, so its EndRead balances it.
    if (m_writer == self || reading != m_readers.end()) {
        // Nested: waiting here for a writer would wait for ourselves.
        ++m_readers[self];
        return;
    }
    m_changed.wait(hold, [this] { return m_writer == std::thread::id() && m_waitingWriters == 0; });
    m_readers[self] = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndRead()
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock hold(m_mutex);
    const auto reading = m_readers.find(self);
    if (reading == m_readers.end())
        return;
    if (--reading->second == 0) {
        m_readers.erase(reading);
        // Unlocking before notifying lets woken threads take the mutex at once.
        hold.unlock();
        m_changed.notify_all();
    }
}

void TMultiReadExclusiveWriteSynchronizer::BeginWrite()
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock hold(m_mutex);
    if (m_writer == self) {
        ++m_writeDepth;
        return;
    }
    ++m_waitingWriters;
    m_changed.wait(hold, [this, self] {
        if (m_writer != std::thread::id())
            return false;
        // The only-self case is the upgrade: a reader whose hold is the last one may write while
        // keeping its read count.
        return m_readers.empty() || (m_readers.size() == 1 && m_readers.count(self) == 1);
    });
    --m_waitingWriters;
    m_writer = self;
    m_writeDepth = 1;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite()
{
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock hold(m_mutex);
    if (m_writer != self)
        return;
    if (--m_writeDepth == 0) {
        m_writer = std::thread::id();
        hold.unlock();
        m_changed.notify_all();
    }
}
