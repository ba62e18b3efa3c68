// The camera bubble's history over a recording: the starting layout at time 0, the layout
// changes the user made (cut or animated over 0.42 s) and when the camera ended. The recorder
// draws every frame's bubble from `state(at:canvas:)`; the share cut re-times the track.
// A plain value; the recorder keeps its track on its own serial queue.
#pragma once

#include <optional>
#include <vector>

#include "varn/clips/CameraBoxLayout.h"
#include "varn/clips/CameraRenderState.h"
#include "varn/clips/ClipTrim.h"
#include "varn/clips/Size.h"
#include "varn/platform/Json.h"

namespace varn {

class ClipCameraTrack {
public:
    struct Change {
        double time = 0;  // seconds on the recording time line
        CameraBoxLayout layout;
        bool animated = false;  // shown as a transition from the previous state
        bool operator==(const Change&) const = default;
    };

    // How a layout change is shown.
    enum class Transition { cut, animated };

    // Length of an animated change, in seconds.
    static constexpr double transitionDuration = 0.42;

    // One change at time 0 with the given layout, not animated; the camera runs.
    explicit ClipCameraTrack(const CameraBoxLayout& initial);

    // Never empty; times never decrease when made by these operations.
    const std::vector<Change>& changes() const { return changes_; }
    std::optional<double> endedAt() const { return endedAt_; }
    const CameraBoxLayout& initial() const { return changes_.front().layout; }
    const CameraBoxLayout& current() const { return changes_.back().layout; }

    // Records a change unless the layout equals the current one; a time before the last
    // change counts as that change's time.
    void set(const CameraBoxLayout& layout, double time, Transition transition);
    // The earliest end wins; a time that is not finite or negative counts as 0.
    void end(double time);
    bool isVisible(double time) const;
    // The bubble at a time on a canvas, easing through running transitions. The camera's end is
    // not part of the state; ask `isVisible`.
    CameraRenderState state(double time, varn::Size canvas) const;
    // The smootherstep curve on 0…1 (a value that is not a number counts as 0).
    static double ease(double x);
    // The track on the time line of a trim window.
    ClipCameraTrack trimmed(const ClipTrim& trim) const;

    bool operator==(const ClipCameraTrack&) const = default;

    // {"changes": [{"animated", "layout", "time"}, ...], "endedAt" (only when present)}.
    // A track whose "changes" array is empty reads as no track; throws JsonError for a missing
    // key, a wrong type or an unknown raw value.
    Json toJson() const;
    static std::optional<ClipCameraTrack> fromJson(const Json& value);

private:
    ClipCameraTrack(std::vector<Change> changes, std::optional<double> endedAt)
        : changes_(std::move(changes)), endedAt_(endedAt) {}

    std::vector<Change> changes_;
    std::optional<double> endedAt_;
};

}  // namespace varn
