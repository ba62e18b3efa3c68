/*
 * Prepares recorded cursor samples for lookup at any instant. make filters and sorts them, then
 * smooths them onto an evenly spaced time grid; point interpolates on that grid, while isInside
 * looks at the raw samples, which therefore stay stored beside it.
 */
#include "varn/clips/ClipCursorPath.h"

#include <algorithm>
#include <cmath>

#include "ClipSmoothCursor.h"

namespace varn {

namespace {

double usableSpan(double value) {
    // Unusable spans become 0 and long ones are capped, which bounds the size of the grid built
    // from them.
    return std::isfinite(value) && value >= 0 ? std::min(value, ClipCursorPath::maxDuration) : 0;
}

}  // namespace

std::optional<ClipCursorPath> ClipCursorPath::make(const std::vector<CursorSample>& samples,
                                                   double duration) {
    ClipCursorPath path;
    // Non-finite values would break the sort order and the smoothing, so they are dropped here;
    // negative times are kept.
    for (const auto& sample : samples)
        if (std::isfinite(sample.time) && sample.time <= maxDuration &&
            std::isfinite(sample.point.x) && std::isfinite(sample.point.y))
            path.raw_.push_back(sample);
    if (path.raw_.empty()) return std::nullopt;
    std::stable_sort(path.raw_.begin(), path.raw_.end(),
                     [](const CursorSample& a, const CursorSample& b) { return a.time < b.time; });
    const double span = std::max(usableSpan(duration), usableSpan(path.raw_.back().time));
    // The grid extends past the span by lead because point looks that far ahead; the extra entry
    // is for time 0.
    const auto count =
        std::max(static_cast<std::size_t>(std::ceil((span + lead) * rate)) + 1, std::size_t{2});
    std::vector<double> times(count);
    for (std::size_t k = 0; k < count; ++k)
        times[k] = static_cast<double>(k) / rate;
    path.points_ = ClipSmoothCursor::smoothed(path.raw_, times);
    return path;
}

Point ClipCursorPath::point(double time) const {
    double ahead = std::min(time + lead, maxDuration);
    // Catches NaN as well as negative times, since either would make the cast to an index below
    // undefined.
    if (!(ahead >= 0)) ahead = 0;
    const double u = ahead * rate;
    const std::size_t last = points_.size() - 1;
    // Beyond the grid both neighbours are the last point, so the cursor rests there.
    const auto i = std::min(static_cast<std::size_t>(std::floor(u)), last);
    const double f = std::min(u - static_cast<double>(i), 1.0);
    const Point a = points_[i];
    const Point b = points_[std::min(i + 1, last)];
    return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
}

bool ClipCursorPath::isInside(double time) const {
    // The search would otherwise run to the end for NaN and answer from the last sample.
    if (std::isnan(time)) return false;
    const auto after = std::upper_bound(raw_.begin(), raw_.end(), time,
                                        [](double t, const CursorSample& s) { return t < s.time; });
    if (after == raw_.begin()) return false;
    // The latest sample at or before the time decides; before the first sample the cursor is not
    // inside.
    const Point p = std::prev(after)->point;
    return p.x >= 0 && p.x <= 1 && p.y >= 0 && p.y <= 1;
}

}  // namespace varn
