/*
 * Floors clip times onto a frame grid that only moves forward, and turns admitted indices back
 * into times.
 */
#include "ClipFrameGate.h"

#include <algorithm>
#include <cmath>

namespace varn {

ClipFrameGate::ClipFrameGate(int fps) : fps_(std::max(fps, 1)) {}

std::optional<std::int64_t> ClipFrameGate::admit(double t) {
    if (!std::isfinite(t) || t < 0) return std::nullopt;
    const double scaled = std::floor(t * fps_);
    if (!(scaled < kMaxIndex)) return std::nullopt;
    const auto index = static_cast<std::int64_t>(scaled);
    if (index <= lastIndex_) return std::nullopt;
    // After index 1, index 4 adds 2 to the count; a late first frame adds nothing.
    if (lastIndex_ >= 0 && index > lastIndex_ + 1) dropped_ += index - lastIndex_ - 1;
    lastIndex_ = index;
    return index;
}

double ClipFrameGate::time(std::int64_t frame) const {
    return static_cast<double>(frame) / fps_;
}

}  // namespace varn
