/*
 * Lets a point follow a target by integrating a damped spring in small steps. advance keeps its
 * state in the object and takes one target per call, while smoothed runs over a whole list with
 * local state; both leave the motion to integrate.
 */
#include "ClipSmoothCursor.h"

#include <algorithm>

namespace varn {

void ClipSmoothCursor::integrate(Point& position, Velocity& velocity, Point target, double dt) {
    if (!(dt > 0)) return;
    if (dt > kSettleTime) {
        // Everything before the last few seconds has no effect on the result beyond 1e-12;
        // a clock jump of 1e9 s would otherwise be 2.4e11 steps.
        position = target;
        velocity = {};
        return;
    }
    double remaining = dt;
    while (remaining > 0) {
        const double h = std::min(remaining, kMaxStep);
        // The velocity is updated first and the new one moves the position; swapping the two
        // changes the path. From rest at distance 1, a full step gives velocity 324 / 240 = 1.35
        // and moves the point by 0.005625.
        velocity.dx += ((target.x - position.x) * kStiffness - velocity.dx * kDamping) * h;
        velocity.dy += ((target.y - position.y) * kStiffness - velocity.dy * kDamping) * h;
        position.x += velocity.dx * h;
        position.y += velocity.dy * h;
        remaining -= h;
    }
}

Point ClipSmoothCursor::advance(Point target, double time) {
    if (!position || !lastTime) {
        position = target;
        lastTime = time;
        return target;
    }
    const double dt = time - *lastTime;
    // Set before the test, so after a clock step back the next interval counts from the new time.
    lastTime = time;
    if (dt > 0) integrate(*position, velocity, target, dt);
    return *position;
}

std::vector<Point> ClipSmoothCursor::smoothed(const std::vector<CursorSample>& samples,
                                              const std::vector<double>& times) {
    if (samples.empty()) return std::vector<Point>(times.size(), Point{0.5, 0.5});
    std::vector<Point> out;
    out.reserve(times.size());
    Point target = samples.front().point;
    std::size_t next = 0;
    Point position = target;
    Velocity velocity;
    double previous = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double tau = times[i];
        // Takes up each sample due by now, so the latest wins: with samples at 0.1, 0.2 and 0.4,
        // tau 0.3 aims at the second. `next` does not go back, which is why both lists must
        // ascend.
        while (next < samples.size() && samples[next].time <= tau)
            target = samples[next++].point;
        if (i == 0) {
            position = target;
            velocity = {};
        } else {
            integrate(position, velocity, target, tau - previous);
        }
        previous = tau;
        out.push_back(position);
    }
    return out;
}

}  // namespace varn
