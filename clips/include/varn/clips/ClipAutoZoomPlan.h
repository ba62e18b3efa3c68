// Zoom on clicks: from a clip's clicks (recording time line) the plan makes zoomed intervals
// and a focus that glides from one click point to the next, and answers at any time the zoom
// scale and the crop rectangle to show. Scale and focus ease with a critically damped spring
// (ω = 8.5). A plain value; pure, any thread.
#pragma once

#include <vector>

#include "varn/clips/ClickEvent.h"
#include "varn/clips/Point.h"
#include "varn/clips/Rect.h"
#include "varn/clips/Size.h"

namespace varn {

class ClipAutoZoomPlan {
public:
    static constexpr double zoomFactor = 1.8;  // the scale a segment zooms to
    static constexpr double leadIn = 0.35;     // zooming starts this long before the click
    static constexpr double hold = 1.6;        // a segment lasts this long after its last click
    static constexpr double mergeGap = 0.8;    // a click this close to the end extends it
    static constexpr double omega = 8.5;
    // Below this scale the crop is the whole canvas: the last easing is not worth a resample.
    static constexpr double kMinCropScale = 1.0005;

    struct Segment {
        double start = 0;
        double end = 0;
        Point center;  // the first click of the segment
        bool operator==(const Segment&) const = default;
    };
    struct FocusChange {
        double time = 0;
        Point point;
        bool operator==(const FocusChange&) const = default;
    };

    // Usable clicks: left button, inside the canvas, 0 ≤ time ≤ duration.
    ClipAutoZoomPlan(const std::vector<ClickEvent>& clicks, double duration);

    const std::vector<Segment>& segments() const { return segments_; }
    double duration() const { return duration_; }
    const std::vector<FocusChange>& focusChanges() const { return focusChanges_; }
    bool isEmpty() const { return segments_.empty(); }

    // At least 1.
    double scale(double time) const;
    // Normalised; (0.5, 0.5) without clicks.
    Point focus(double time) const;
    // Canvas pixels, top-left origin; the whole canvas without segments or while the scale is
    // below kMinCropScale.
    Rect cropRect(double time, Size canvas) const;

    // Segments and duration; the focus changes follow from them.
    bool operator==(const ClipAutoZoomPlan& other) const {
        return segments_ == other.segments_ && duration_ == other.duration_;
    }

private:
    double rawScale(double time) const;

    std::vector<Segment> segments_;
    double duration_ = 0;
    std::vector<FocusChange> focusChanges_;
};

}  // namespace varn
