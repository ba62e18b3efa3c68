// The sink that feeds a TrackMeter with every buffer (at the time it arrives) before passing the
// buffer, unchanged, to the real sink. The meter's time line is the environment's monotonic
// clock in seconds, `now()`: the app starts and evaluates the meter on it too, so the gaps the
// meter measures do not jump when the wall clock is set. No state of its own; thread safety is
// the meter's and the inner sink's.
#pragma once

#include <memory>
#include <utility>

#include "varn/capture/TrackMeter.h"
#include "varn/capture/TrackSink.h"
#include "varn/platform/Env.h"

namespace varn {

class MeteredSink final : public TrackSink {
public:
    // `env` must outlive the sink.
    MeteredSink(std::shared_ptr<TrackSink> inner, std::shared_ptr<TrackMeter> meter,
                const Env& env = Env::system())
        : meter_(std::move(meter)), inner_(std::move(inner)), clock_(env.monotonicClock()) {}

    const std::shared_ptr<TrackMeter>& meter() const { return meter_; }
    const std::shared_ptr<TrackSink>& inner() const { return inner_; }

    // Seconds on the meter's time line: for the meter's start and its evaluate.
    double now() const { return clock_.nowMs() / kMillisecondsPerSecond; }

    void append(std::span<const std::int16_t> samples, double t) override {
        meter_->record(samples, now());
        inner_->append(samples, t);
    }

private:
    static constexpr double kMillisecondsPerSecond = 1000;

    const std::shared_ptr<TrackMeter> meter_;
    const std::shared_ptr<TrackSink> inner_;
    const MonotonicClock& clock_;
};

}  // namespace varn
