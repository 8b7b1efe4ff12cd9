#pragma once

#include <cstdint>
#include <memory>

// The system tick counter: milliseconds, 32 bits, wrapping. Behind an
// interface so that tests can run the badge debounce on a clock of their own.
class ITickSource
{
public:
    virtual ~ITickSource() = default;
    virtual uint32_t TickCount() = 0;
};

// Milliseconds of the monotonic clock, cut to 32 bits.
std::shared_ptr<ITickSource> CreateSystemTickSource();
