// Turns the host time of an audio buffer (HostClock ticks) into seconds since the meeting
// start. A plain value; the tick ratio is read once when the clock is made. Any thread.
#pragma once

#include <cstdint>

namespace varn {

class MeetingClock {
public:
    explicit MeetingClock(std::uint64_t startHostTime);

    std::uint64_t startHostTime() const { return startHostTime_; }
    double numer() const { return numer_; }
    double denom() const { return denom_; }

    // 0 before the start; else numer × (hostTime − start) / denom / 1e9, the difference taken
    // as an unsigned 64-bit count.
    double seconds(std::uint64_t hostTime) const;

private:
    std::uint64_t startHostTime_;
    double numer_;
    double denom_;
};

}  // namespace varn
