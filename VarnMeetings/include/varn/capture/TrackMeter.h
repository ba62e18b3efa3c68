// Per-track signal statistics turned into a TrackHealth with hysteresis: a problem after 2 s
// without buffers or without audible signal, cleared only after audible buffers (gaps of at
// most 0.3 s) have followed one another for 0.5 s. `record` runs on the capture thread,
// `evaluate` on the app's; both take the meter's lock (the window analysis happens before it).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "varn/capture/TrackHealth.h"

namespace varn {

class TrackMeter {
public:
    static constexpr double failAfter = 2.0;     // seconds
    static constexpr double recoverAfter = 0.5;  // seconds of audible run
    static constexpr float audibleRMS = 0.0001f;
    // Audible windows further apart than this start a new run.
    static constexpr double kRunGap = 0.3;
    // 100 ms at 16 kHz.
    static constexpr std::size_t kWindowSamples = 1600;

    explicit TrackMeter(double startedAt);
    TrackMeter(const TrackMeter&) = delete;
    TrackMeter& operator=(const TrackMeter&) = delete;

    // 16 kHz signed 16-bit samples received at `now`; an empty list changes nothing.
    void record(std::span<const std::int16_t> samples, double now);
    // The health at `now`, also stored as the last reported value.
    TrackHealth evaluate(double now);

    bool heardSignal() const;
    std::int64_t frames() const;
    std::int64_t audibleFrames() const;
    float peak() const;

private:
    const double started_;
    mutable std::mutex mutex_;
    std::optional<double> lastFrame_;
    std::optional<double> lastAudible_;
    std::optional<double> runStart_;
    bool lastWindowZeros_ = true;
    TrackHealth reported_ = TrackHealth::ok();
    std::int64_t frames_ = 0;
    std::int64_t audibleFrames_ = 0;
    float peak_ = 0;
};

}  // namespace varn
