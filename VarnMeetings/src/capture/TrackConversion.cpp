/*
 * Feeds each buffer through a resampler bound to one source rate and passes the int16 result on
 * under the buffer's own host time. A rate change flushes the old resampler first, so its tail
 * goes out before samples of the new rate.
 */
#include "TrackConversion.h"

#include <cmath>

#include "varn/capture/AudioConvert.h"

namespace varn {

namespace {

constexpr double kConversionNanosecondsPerSecond = 1e9;

}  // namespace

void TrackConversion::convert(std::span<const float> mono, double rate, std::uint64_t hostTime) {
    if (!converter_ || converter_->from() != rate) {
        finish();
        converter_.emplace(rate, AudioConvert::kSpeechRate);
    }
    const auto samples = AudioConvert::int16(converter_->convert(mono));
    // 480 frames at 48000 Hz put the end 10,000,000 ns after hostTime. A rate of zero skips the
    // division and leaves the earlier end time.
    if (rate > 0)
        endTime_ = hostTime +
                   static_cast<std::uint64_t>(std::llround(static_cast<double>(mono.size()) / rate *
                                                           kConversionNanosecondsPerSecond));
    handler_(samples, hostTime);
}

void TrackConversion::finish() {
    if (!converter_) return;
    const auto rest = converter_->finish();
    converter_.reset();
    if (!rest.empty()) handler_(AudioConvert::int16(rest), endTime_);
}

}  // namespace varn
