// The sink that feeds a TrackMeter with every buffer (at the clock's time) before passing the
// buffer, unchanged, to the real sink. No state of its own; thread safety is the meter's and
// the inner sink's.
#pragma once

#include <functional>
#include <memory>

#include "varn/capture/TrackMeter.h"
#include "varn/capture/TrackSink.h"

namespace varn {

class MeteredSink final : public TrackSink {
public:
    // `clock` answers the current time on the clock the app's evaluate(now:) uses.
    MeteredSink(std::shared_ptr<TrackSink> inner, std::shared_ptr<TrackMeter> meter,
                std::function<double()> clock)
        : meter_(std::move(meter)), inner_(std::move(inner)), clock_(std::move(clock)) {}

    const std::shared_ptr<TrackMeter>& meter() const { return meter_; }
    const std::shared_ptr<TrackSink>& inner() const { return inner_; }

    void append(std::span<const std::int16_t> samples, double t) override {
        meter_->record(samples, clock_());
        inner_->append(samples, t);
    }

private:
    const std::shared_ptr<TrackMeter> meter_;
    const std::shared_ptr<TrackSink> inner_;
    const std::function<double()> clock_;
};

}  // namespace varn
