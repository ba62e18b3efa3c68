// The smoothed cursor of a clip resampled at 120 points per second, read a ninth of a second
// ahead so the highlight does not trail the pointer. Built once per renderer, so composing a
// frame costs one interpolation. A plain value; any thread.
#pragma once

#include <optional>
#include <vector>

#include "varn/clips/CursorSample.h"
#include "varn/clips/Point.h"

namespace varn {

class ClipCursorPath {
public:
    static constexpr double rate = 120;           // points per second
    static constexpr double lead = 1.0 / 9;       // seconds read ahead
    static constexpr double maxDuration = 14400;  // no time beyond four hours is used

    // Usable samples: finite time and point, time ≤ maxDuration. No path without one.
    static std::optional<ClipCursorPath> make(const std::vector<CursorSample>& samples,
                                              double duration);

    // At least two points, at times k / rate.
    const std::vector<Point>& points() const { return points_; }
    // The usable samples, sorted by time (equal times keep their order).
    const std::vector<CursorSample>& raw() const { return raw_; }

    // The highlight position at a time.
    Point point(double time) const;
    // Whether the last sample at or before the time lies on the canvas.
    bool isInside(double time) const;

    bool operator==(const ClipCursorPath&) const = default;

private:
    ClipCursorPath() = default;
    std::vector<Point> points_;
    std::vector<CursorSample> raw_;
};

}  // namespace varn
