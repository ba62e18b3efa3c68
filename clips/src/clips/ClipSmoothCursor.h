// Smooths jumpy cursor samples with a critically damped spring (ω = 18 per second), either
// over a whole list of samples (the studio renderer's cursor path) or one sample at a time.
// A plain value belonging to one user; the static operations are pure.
#pragma once

#include <optional>
#include <vector>

#include "varn/clips/CursorSample.h"
#include "varn/clips/Point.h"

namespace varn {

class ClipSmoothCursor {
public:
    static constexpr double omega = 18;
    static constexpr double kStiffness = omega * omega;
    static constexpr double kDamping = 2 * omega;
    // The integration never takes a longer step than this, whatever the sample interval.
    static constexpr double kMaxStep = 1.0 / 240;
    // Over a longer interval the spring has long come to rest (its distance to the target
    // shrinks below 1e-20): only the last stretch is integrated, so a clock jump costs nothing.
    static constexpr double kSettleTime = 3;

    struct Velocity {
        double dx = 0;  // per second
        double dy = 0;
        bool operator==(const Velocity&) const = default;
    };

    // Absent before the first sample.
    std::optional<Point> position;
    Velocity velocity;
    std::optional<double> lastTime;

    bool operator==(const ClipSmoothCursor&) const = default;

    // Takes a target and its time; gives the smoothed position. The first call jumps to the
    // target; a time not after the last one moves nothing but becomes the last time.
    Point advance(Point target, double time);

    // One smoothed point per time (ascending) over samples sorted by time: the first time
    // jumps to the target, each later interval is integrated towards the sample that holds at
    // its end. No samples: (0.5, 0.5) for every time.
    static std::vector<Point> smoothed(const std::vector<CursorSample>& samples,
                                       const std::vector<double>& times);

    // Moves position and velocity towards `target` over `dt` seconds (nothing for dt ≤ 0).
    static void integrate(Point& position, Velocity& velocity, Point target, double dt);
};

}  // namespace varn
