// The host clock: a monotonic tick counter for audio and video time stamps, in nanoseconds of
// CLOCK_MONOTONIC (so one tick is one nanosecond and the tick ratio is 1/1). It never goes
// backwards and does not jump with the wall clock. Stateless; callable from any thread.
#pragma once

#include <cstdint>

namespace varn {

struct HostClock {
    HostClock() = delete;

    // The numerator and denominator that turn ticks into nanoseconds.
    struct Timebase {
        std::uint32_t numer = 1;
        std::uint32_t denom = 1;
    };

    // The current host time in ticks (nanoseconds since an arbitrary start, usually boot).
    static std::uint64_t now();
    // The tick ratio of now(): always 1/1 here.
    static Timebase timebase();
    // The current host time in seconds, on the same time line as now().
    static double seconds();
};

}  // namespace varn
