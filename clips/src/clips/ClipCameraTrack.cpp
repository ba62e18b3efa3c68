#include "varn/clips/ClipCameraTrack.h"

#include <algorithm>
#include <cmath>

#include "varn/clips/ClipJSONCoder.h"

namespace varn {

namespace {

// How far before a change its previous state is looked at.
constexpr double kJustBefore = 0.000001;

CameraRenderState renderState(const CameraBoxLayout& layout, varn::Size canvas) {
    if (layout.fullscreen) {
        return {.frame = Rect{{0, 0}, canvas}, .cornerRadius = 0, .fullscreenAmount = 1};
    }
    return {.frame = layout.bubbleFrame(canvas),
            .cornerRadius = layout.cornerRadius(canvas),
            .fullscreenAmount = 0};
}

double mix(double from, double to, double k) {
    return from + (to - from) * k;
}

CameraRenderState mix(const CameraRenderState& from, const CameraRenderState& to, double k) {
    return {.frame = Rect::make(mix(from.frame.origin.x, to.frame.origin.x, k),
                                mix(from.frame.origin.y, to.frame.origin.y, k),
                                mix(from.frame.size.width, to.frame.size.width, k),
                                mix(from.frame.size.height, to.frame.size.height, k)),
            .cornerRadius = mix(from.cornerRadius, to.cornerRadius, k),
            .fullscreenAmount = mix(from.fullscreenAmount, to.fullscreenAmount, k)};
}

using Changes = std::vector<ClipCameraTrack::Change>;

// The index of the change before `later`; 0 when `later` is the first.
std::size_t indexBefore(const Changes& changes, Changes::const_iterator later) {
    if (later == changes.begin()) return 0;
    return static_cast<std::size_t>(std::prev(later) - changes.begin());
}

// Index of the last change at or before `time`; 0 when none is that early. A binary search:
// the changes are in time order.
std::size_t lastChangeAtOrBefore(const Changes& changes, double time) {
    return indexBefore(
        changes, std::upper_bound(changes.begin(), changes.end(), time,
                                  [](double t, const auto& change) { return t < change.time; }));
}

// Index of the last change strictly before `time`; 0 when none is that early.
std::size_t lastChangeBefore(const Changes& changes, double time) {
    return indexBefore(
        changes, std::lower_bound(changes.begin(), changes.end(), time,
                                  [](const auto& change, double t) { return change.time < t; }));
}

}  // namespace

ClipCameraTrack::ClipCameraTrack(const CameraBoxLayout& initial)
    : changes_{Change{.time = 0, .layout = initial, .animated = false}} {}

void ClipCameraTrack::set(const CameraBoxLayout& layout, double time, Transition transition) {
    if (layout == current()) return;
    // fmax: a time that is not a number counts as the last change's time.
    changes_.push_back({.time = std::fmax(time, changes_.back().time),
                        .layout = layout,
                        .animated = transition == Transition::animated});
}

void ClipCameraTrack::end(double time) {
    const double t = std::isfinite(time) ? std::max(time, 0.0) : 0.0;
    endedAt_ = endedAt_ ? std::min(*endedAt_, t) : t;
}

bool ClipCameraTrack::isVisible(double time) const {
    return !endedAt_ || time < *endedAt_;
}

CameraRenderState ClipCameraTrack::state(double time, varn::Size canvas) const {
    // A transition starts from the state just before its change, which may itself be inside
    // an earlier transition. The chain of such changes is walked back iteratively, always to a
    // strictly earlier change, so it ends whatever the times (near 2^34 s, subtracting a
    // microsecond no longer changes a double).
    struct Step {
        std::size_t change;
        double k;
    };
    std::vector<Step> chain;
    std::size_t e = lastChangeAtOrBefore(changes_, time);
    double t = time;
    while (e > 0 && changes_[e].animated) {
        const double p = (t - changes_[e].time) / transitionDuration;
        if (!(p < 1)) break;
        chain.push_back({e, ease(std::max(p, 0.0))});
        const double changeTime = changes_[e].time;
        t = changeTime - kJustBefore;
        e = std::min(lastChangeBefore(changes_, changeTime), e - 1);
    }
    CameraRenderState result = renderState(changes_[e].layout, canvas);
    for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
        result = mix(result, renderState(changes_[step->change].layout, canvas), step->k);
    }
    return result;
}

double ClipCameraTrack::ease(double x) {
    const double v = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0);
    return v * v * v * (v * (6 * v - 15) + 10);
}

ClipCameraTrack ClipCameraTrack::trimmed(const ClipTrim& trim) const {
    const double s = trim.start;
    const double e = trim.end;
    // The last change at or before the start, or the first change when none is.
    std::size_t first = 0;
    for (std::size_t i = 0; i < changes_.size(); ++i) {
        if (changes_[i].time <= s) first = i;
    }
    ClipCameraTrack out(changes_[first].layout);
    for (const Change& change : changes_) {
        if (s < change.time && change.time < e) {
            out.set(change.layout, change.time - s,
                    change.animated ? Transition::animated : Transition::cut);
        }
    }
    if (endedAt_) {
        const double ended = *endedAt_ - s;
        out.endedAt_ = std::isfinite(ended) ? std::max(ended, 0.0) : 0.0;
    }
    return out;
}

Json ClipCameraTrack::toJson() const {
    Json changes = Json::array();
    for (const Change& change : changes_) {
        changes.push_back(Json{{"time", change.time},
                               {"layout", change.layout.toJson()},
                               {"animated", change.animated}});
    }
    Json out{{"changes", std::move(changes)}};
    if (endedAt_) out["endedAt"] = *endedAt_;
    return out;
}

std::optional<ClipCameraTrack> ClipCameraTrack::fromJson(const Json& value) {
    auto changes = ClipJSONCoder::decodeArray<Change>(
        json::require(value, "changes"), "changes", [](const Json& element) {
            return Change{.time = json::requireDouble(element, "time"),
                          .layout = CameraBoxLayout::fromJson(json::require(element, "layout")),
                          .animated = json::requireBool(element, "animated")};
        });
    const auto endedAt = json::optionalDouble(value, "endedAt");
    // Every operation reads a first change; files written here always hold one.
    if (changes.empty()) return std::nullopt;
    return ClipCameraTrack(std::move(changes), endedAt);
}

}  // namespace varn
