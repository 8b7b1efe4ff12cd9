/*
 * Spreads indexed work over threads: each index stores any exception in its own slot of a vector
 * sized up front, so threads write nothing shared. All threads are joined before the slots are
 * read, and only then is the lowest failing index rethrown.
 */
#include "ParallelWork.h"

#include <QThread>
#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

std::size_t UsefulThreadCount()
{
    return std::size_t(std::clamp(QThread::idealThreadCount(), 1, 8));
}

void RunInParallel(std::size_t count, const std::function<void(std::size_t)> &work)
{
    std::vector<std::exception_ptr> failures(count);
    auto run = [&work, &failures](std::size_t index) {
        try {
            work(index);
        } catch (...) {
            failures[index] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(count);
    // Index 0 is kept for the calling thread, so threads start from 1; when thread creation
    // throws, started is the first index left without a thread.
    std::size_t started = 1;
    try {
        for (; started < count; ++started)
            threads.emplace_back(run, started);
    } catch (const std::system_error &) {
        // No thread to spare: the rest runs here.
    }
    if (count > 0)
        run(0);
    for (std::size_t index = started; index < count; ++index)
        run(index);
    for (std::thread &thread : threads)
        thread.join();
    for (const std::exception_ptr &failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
}
