// One recording's sample path into a track: mono frames at the server's rate become 16 kHz int16
// samples through one ContinuousResampler, so the recording's buffers convert as one signal. The
// converter is made with the first buffer's rate and made anew when the rate changes. finish()
// ends the signal at the track's stop point: what the converter still held goes to the handler,
// stamped where it follows the last buffer.
//
// Owned through shared_ptr by the track and by the recording's handler; used only on the track's
// serial queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "varn/capture/ContinuousResampler.h"

namespace varn {

class TrackConversion {
public:
    using SampleHandler = std::function<void(std::span<const std::int16_t>, std::uint64_t)>;

    explicit TrackConversion(SampleHandler handler) : handler_(std::move(handler)) {}

    // Mono frames at `rate` whose first was taken at `hostTime` (HostClock nanoseconds).
    void convert(std::span<const float> mono, double rate, std::uint64_t hostTime);
    // Ends the signal; later buffers start a new one.
    void finish();

private:
    SampleHandler handler_;
    std::optional<ContinuousResampler> converter_;
    // Where the frames after the last buffer begin.
    std::uint64_t endTime_ = 0;
};

}  // namespace varn
