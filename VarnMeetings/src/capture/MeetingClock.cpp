/*
 * Converts host clock ticks into seconds since a fixed start, with the timebase read once at
 * construction.
 */
#include "varn/capture/MeetingClock.h"

#include "varn/platform/HostClock.h"

namespace varn {

MeetingClock::MeetingClock(std::uint64_t startHostTime) : startHostTime_(startHostTime) {
    const auto base = HostClock::timebase();
    numer_ = base.numer;
    denom_ = base.denom;
}

double MeetingClock::seconds(std::uint64_t hostTime) const {
    // Checked first because the unsigned subtraction below would wrap to a huge value.
    if (hostTime < startHostTime_) return 0;
    const auto ticks = static_cast<double>(hostTime - startHostTime_);
    return numer_ * ticks / denom_ / 1e9;
}

}  // namespace varn
