// Test support: records what a tap of an audio host hears — the tap, its aggregate device and
// a started IO callback on a queue of its own, torn down in order — and keeps every frame
// with the time stamps of the buffers. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "varn/platform/AudioHost.h"
#include "varn/platform/SerialQueue.h"

namespace varn::testing {

class TapRecorder {
public:
    // The whole mix of the aggregate's master device, or one process's stream.
    static AudioHost::TapDescription global();
    static AudioHost::TapDescription of(AudioHost::ObjectID process);

    // Starts recording at once; status() says whether it does.
    TapRecorder(AudioHost& host, const AudioHost::TapDescription& description,
                const std::string& master);
    ~TapRecorder();
    TapRecorder(const TapRecorder&) = delete;
    TapRecorder& operator=(const TapRecorder&) = delete;

    // The first failing call's status, 0 while recording.
    AudioHost::Status status() const { return status_; }
    AudioHost::ObjectID tap() const { return tap_; }

    std::size_t frames() const;
    std::uint32_t channels() const;
    // One channel's samples from frame `from` on.
    std::vector<float> channel(std::size_t index = 0, std::size_t from = 0) const;
    // Each buffer's time stamp and frame count, in order.
    struct Arrival {
        AudioHost::Time time;
        std::size_t frames = 0;
    };
    std::vector<Arrival> arrivals() const;

private:
    AudioHost& host_;
    AudioHost::Status status_ = 0;
    AudioHost::ObjectID tap_ = 0;
    AudioHost::ObjectID aggregate_ = 0;
    std::optional<AudioHost::ProcID> proc_;

    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<Arrival> arrivals_;
    std::uint32_t channels_ = 0;
    // Last: gone (and drained) before what its work writes to.
    SerialQueue queue_{"test.tap"};
};

}  // namespace varn::testing
