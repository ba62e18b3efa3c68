// Host-clock seconds to clip seconds from a fixed origin, set once when recording starts.
// A plain value; the recording session owns one and uses it on its queue.
#pragma once

#include <optional>

namespace varn {

class ClipClock {
public:
    // Absent until started.
    std::optional<double> origin;

    bool isRunning() const { return origin.has_value(); }

    // Sets the origin when it is not set yet. A host time that is not finite is ignored: an
    // origin of NaN or infinity would make every later time absent.
    void start(double host);

    // host - origin; absent without an origin, for a host time that is not finite, or when the
    // difference is negative or not a number. Never fails.
    std::optional<double> time(double host) const;

    friend bool operator==(const ClipClock&, const ClipClock&) = default;
};

}  // namespace varn
