// Hands every buffer to two sinks, first then second, on the caller's thread. No state of its
// own and no lock.
#pragma once

#include <memory>

#include "varn/capture/TrackSink.h"

namespace varn {

class TeeSink final : public TrackSink {
public:
    TeeSink(std::shared_ptr<TrackSink> first, std::shared_ptr<TrackSink> second)
        : first_(std::move(first)), second_(std::move(second)) {}

    const std::shared_ptr<TrackSink>& first() const { return first_; }
    const std::shared_ptr<TrackSink>& second() const { return second_; }

    void append(std::span<const std::int16_t> samples, double t) override {
        first_->append(samples, t);
        second_->append(samples, t);
    }

private:
    const std::shared_ptr<TrackSink> first_;
    const std::shared_ptr<TrackSink> second_;
};

}  // namespace varn
