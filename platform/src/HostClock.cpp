#include "varn/platform/HostClock.h"

#include <time.h>

namespace varn {

std::uint64_t HostClock::now() {
    timespec reading{};
    // CLOCK_MONOTONIC cannot fail with a valid pointer; the zeroed value stands in otherwise.
    clock_gettime(CLOCK_MONOTONIC, &reading);
    return static_cast<std::uint64_t>(reading.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(reading.tv_nsec);
}

HostClock::Timebase HostClock::timebase() {
    return {};
}

double HostClock::seconds() {
    return static_cast<double>(now()) / 1e9;
}

}  // namespace varn
