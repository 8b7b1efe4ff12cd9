#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

// Any number of readers or one writer. Holds nest per thread: a writer may
// take further read or write holds, a reader further read holds, and a reader
// may ask for the write hold, which it gets once the other readers have gone
// (two readers that both do so at once wait for each other). A waiting writer
// keeps new readers out, but not threads that already read. Each hold is
// released by the matching End call; an End without a hold does nothing.
class TMultiReadExclusiveWriteSynchronizer
{
public:
    TMultiReadExclusiveWriteSynchronizer() = default;
    TMultiReadExclusiveWriteSynchronizer(const TMultiReadExclusiveWriteSynchronizer &) = delete;
    TMultiReadExclusiveWriteSynchronizer &operator=(const TMultiReadExclusiveWriteSynchronizer &) = delete;

    void BeginRead();
    void EndRead();
    void BeginWrite();
    void EndWrite();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread::id m_writer;
    int m_writeDepth = 0;
    int m_waitingWriters = 0;
    std::unordered_map<std::thread::id, int> m_readers;
};
