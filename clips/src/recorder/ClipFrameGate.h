// Clip time to frame index: each index passes at most once, in increasing order, and indices
// skipped between admitted ones are counted. Video frame times are index / fps, never host
// times, so the video keeps an exact constant rate however the frame timer jitters.
// A plain value; the recording session owns one and uses it on its queue.
#pragma once

#include <cstdint>
#include <optional>

namespace varn {

class ClipFrameGate {
public:
    // Frame and sample indices at or beyond this magnitude are refused: converting them to a
    // 64-bit integer would be undefined, and no real recording comes near.
    static constexpr double kMaxIndex = 4611686018427387904.0;  // 2^62

    // fps below 1 becomes 1.
    explicit ClipFrameGate(int fps);

    int fps() const { return fps_; }
    std::int64_t lastIndex() const { return lastIndex_; }
    std::int64_t dropped() const { return dropped_; }
    double interval() const { return 1.0 / fps_; }

    // The frame index of clip time t when it is later than the last admitted one; absent
    // for an earlier or repeated index, and for t that is not finite, negative or beyond
    // kMaxIndex frames (nothing changes then). Never fails.
    std::optional<std::int64_t> admit(double t);

    // index / fps.
    double time(std::int64_t frame) const;

    friend bool operator==(const ClipFrameGate&, const ClipFrameGate&) = default;

private:
    int fps_;
    std::int64_t lastIndex_ = -1;
    std::int64_t dropped_ = 0;
};

}  // namespace varn
