#pragma once

#include <cstddef>
#include <functional>

// How many threads a piece of work split across the machine's cores should
// use: the core count, at least 1 and at most 8.
std::size_t UsefulThreadCount();

// Runs work(0) ... work(count - 1) at once: index 0 on the calling thread,
// the others on threads of their own. Work no thread could be started for
// runs on the calling thread too, so every index runs exactly once. Returns
// when all are done; the failure of the lowest failing index is raised then.
void RunInParallel(std::size_t count, const std::function<void(std::size_t)> &work);
