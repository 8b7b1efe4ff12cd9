/*
 * Reads the monotonic clock as milliseconds and keeps only the low 32 bits, so the count wraps
 * back to 0 about every 49.7 days.
 */
#include "unitTickSource.h"

#include <ctime>

namespace {

class TSystemTickSource final : public ITickSource
{
public:
    uint32_t TickCount() override
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Example: 5 s and 250000000 ns give 5000 + 250 = 5250 ms.
        const uint64_t ms = uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
        return static_cast<uint32_t>(ms);
    }
};

} // namespace

std::shared_ptr<ITickSource> CreateSystemTickSource()
{
    return std::make_shared<TSystemTickSource>();
}
