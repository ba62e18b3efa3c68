/*
 * Derives a zoom and a pan from the left clicks of a recording. The constructor turns the clicks
 * into zoom segments and focus changes, both in time order; scale and focus then evaluate them for
 * an instant by summing spring steps, and cropRect joins the two into the part of the canvas to
 * show.
 */
#include "varn/clips/ClipAutoZoomPlan.h"

#include <algorithm>

#include "ClipSpring.h"

namespace varn {

ClipAutoZoomPlan::ClipAutoZoomPlan(const std::vector<ClickEvent>& clicks, double duration)
    : duration_(duration) {
    std::vector<ClickEvent> usable;
    for (const auto& click : clicks)
        if (click.button == ClickEvent::Button::left && click.isInsideCanvas() && click.time >= 0 &&
            click.time <= duration)
            usable.push_back(click);
    std::stable_sort(usable.begin(), usable.end(),
                     [](const ClickEvent& a, const ClickEvent& b) { return a.time < b.time; });
    for (const auto& click : usable) {
        const double d = click.time - leadIn;
        const double start = std::max(d, 0.0);
        // The gap is measured from the unclamped lead-in time, while a new segment starts no
        // earlier than 0. Clicks are sorted, so a merge can only move the end later.
        if (!segments_.empty() && d <= segments_.back().end + mergeGap) {
            segments_.back().end = click.time + hold;
        } else {
            segments_.push_back({start, click.time + hold, click.point});
        }
        // Merged clicks add a focus change too, so the view pans to them while staying zoomed in.
        focusChanges_.push_back({start, click.point});
    }
}

double ClipAutoZoomPlan::rawScale(double time) const {
    double scale = 1;
    for (const auto& segment : segments_)
        scale += (zoomFactor - 1) * (ClipSpring::step(time - segment.start, omega) -
                                     ClipSpring::step(time - segment.end, omega));
    return scale;
}

double ClipAutoZoomPlan::scale(double time) const {
    return std::max(rawScale(time), 1.0);
}

Point ClipAutoZoomPlan::focus(double time) const {
    if (focusChanges_.empty()) return {0.5, 0.5};
    Point point = focusChanges_.front().point;
    // The differences telescope: with every k at 1 the sum is the last point. Between x = 0.2 and
    // x = 0.6, a k of 0.5 gives 0.4.
    for (std::size_t i = 1; i < focusChanges_.size(); ++i) {
        const double k = ClipSpring::step(time - focusChanges_[i].time, omega);
        point.x += (focusChanges_[i].point.x - focusChanges_[i - 1].point.x) * k;
        point.y += (focusChanges_[i].point.y - focusChanges_[i - 1].point.y) * k;
    }
    return point;
}

Rect ClipAutoZoomPlan::cropRect(double time, Size canvas) const {
    const Rect whole = Rect::make(0, 0, canvas.width, canvas.height);
    if (segments_.empty()) return whole;
    const double c = rawScale(time);
    // Written as a negation so that a NaN scale also shows the whole canvas.
    if (!(c > kMinCropScale)) return whole;
    const Size size{canvas.width / c, canvas.height / c};
    const Point f = focus(time);
    // Centres the crop on the focus, then pushes it back inside. With width 1000, c = 2 and f.x =
    // 0.1, 100 - 250 = -150 becomes 0.
    const double x = std::clamp(canvas.width * f.x - size.width / 2, 0.0,
                                std::max(canvas.width - size.width, 0.0));
    const double y = std::clamp(canvas.height * f.y - size.height / 2, 0.0,
                                std::max(canvas.height - size.height, 0.0));
    return {{x, y}, size};
}

}  // namespace varn
