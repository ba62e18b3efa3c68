/*
 * Measures incoming sample buffers and judges from their timing whether a track is healthy, silent
 * or without frames. record() analyses a buffer before taking the lock and then updates the shared
 * totals and times; evaluate() compares those times with now. The verdict also depends on the one
 * reported before, so evaluate() changes state and is more than a getter.
 */
#include "varn/capture/TrackMeter.h"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

constexpr double kFullScale = 32768.0;

}  // namespace

TrackMeter::TrackMeter(double startedAt) : started_(startedAt) {}

void TrackMeter::record(std::span<const std::int16_t> samples, double now) {
    if (samples.empty()) return;
    std::int64_t audible = 0;
    bool allZeros = true;
    int largest = 0;
    for (std::size_t start = 0; start < samples.size(); start += kWindowSamples) {
        // The last window may be shorter. Its RMS is divided by its own size, so a short tail is
        // measured on the same scale.
        const auto window =
            samples.subspan(start, std::min(kWindowSamples, samples.size() - start));
        double sumOfSquares = 0;
        for (const std::int16_t sample : window) {
            const double scaled = sample / kFullScale;
            sumOfSquares += scaled * scaled;
            if (sample != 0) allZeros = false;
            // Widening to int first lets -32768 become 32768, which gives a peak of exactly 1.0.
            largest = std::max(largest, std::abs(static_cast<int>(sample)));
        }
        const auto rms =
            static_cast<float>(std::sqrt(sumOfSquares / static_cast<double>(window.size())));
        if (rms >= audibleRMS) audible += static_cast<std::int64_t>(window.size());
    }
    const auto loudest = static_cast<float>(largest / kFullScale);

    std::lock_guard lock(mutex_);
    frames_ += static_cast<std::int64_t>(samples.size());
    audibleFrames_ += audible;
    peak_ = std::max(peak_, loudest);
    lastFrame_ = now;
    lastWindowZeros_ = allZeros;
    if (audible > 0) {
        // A pause longer than kRunGap starts a new run; shorter pauses leave runStart_ alone, so
        // the run keeps growing.
        if (!lastAudible_ || now - *lastAudible_ > kRunGap || !runStart_) runStart_ = now;
        lastAudible_ = now;
    }
}

TrackHealth TrackMeter::evaluate(double now) {
    std::lock_guard lock(mutex_);
    const TrackHealth previous = reported_;
    const double last = lastFrame_.value_or(started_);
    TrackHealth result = previous;
    if (now - last >= failAfter) {
        result =
            previous.kind() == TrackHealth::Kind::noFrames ? previous : TrackHealth::noFrames(last);
    } else if (lastAudible_ && now - *lastAudible_ < failAfter) {
        // One audible buffer does not end a bad state: the run has to span recoverAfter first, and
        // until then the previous state is returned again.
        if (previous.kind() != TrackHealth::Kind::ok && runStart_ &&
            *lastAudible_ - *runStart_ >= recoverAfter)
            result = TrackHealth::ok();
    } else if (lastFrame_ && ((lastAudible_ && now - *lastAudible_ >= failAfter) ||
                              (!lastAudible_ && now - started_ >= failAfter))) {
        // Continued silence keeps its first start time, while the all-zeros flag follows the
        // newest buffer.
        const double since = previous.kind() == TrackHealth::Kind::silent
                                 ? previous.since()
                                 : lastAudible_.value_or(started_);
        result = TrackHealth::silent(since, lastWindowZeros_);
    }
    reported_ = result;
    return result;
}

bool TrackMeter::heardSignal() const {
    std::lock_guard lock(mutex_);
    return audibleFrames_ > 0;
}

std::int64_t TrackMeter::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::int64_t TrackMeter::audibleFrames() const {
    std::lock_guard lock(mutex_);
    return audibleFrames_;
}

float TrackMeter::peak() const {
    std::lock_guard lock(mutex_);
    return peak_;
}

}  // namespace varn
