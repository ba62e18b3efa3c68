// Whatever receives one audio track of a meeting from the capture: 16000 Hz mono signed 16-bit
// samples, buffer by buffer, each with the time of its first sample in seconds since the
// meeting start. Sinks are shared (std::shared_ptr) between the capture and the app; `append`
// is called on a capture thread and must not throw.
#pragma once

#include <cstdint>
#include <span>

namespace varn {

class TrackSink {
public:
    virtual ~TrackSink() = default;
    virtual void append(std::span<const std::int16_t> samples, double t) = 0;
};

}  // namespace varn
