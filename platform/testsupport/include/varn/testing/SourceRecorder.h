// Test support: records what an audio host records of a source — a recording on a queue of its
// own, stopped with the recorder — and keeps every frame with the time stamps of the buffers.
// Thread-safe.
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

class SourceRecorder {
public:
    // Starts recording at once; error() says whether it does.
    SourceRecorder(AudioHost& host, const AudioHost::Source& source,
                   const AudioHost::Format& format = {});
    ~SourceRecorder();
    SourceRecorder(const SourceRecorder&) = delete;
    SourceRecorder& operator=(const SourceRecorder&) = delete;

    // Why the recording did not start; no value while it records.
    const std::optional<AudioError>& error() const { return error_; }
    // The recording's negotiated format and device.
    AudioHost::Format format() const;
    std::optional<AudioHost::Device> device() const;
    bool isActive() const;
    // Stops the recording once what it recorded has arrived here.
    void stop();

    std::size_t frames() const;
    std::uint32_t channels() const;
    // One channel's samples from frame `from` on.
    std::vector<float> channel(std::size_t index = 0, std::size_t from = 0) const;
    // Each buffer's time stamp and frame count, in order.
    struct Arrival {
        std::uint64_t hostTime = 0;
        std::size_t frames = 0;
    };
    std::vector<Arrival> arrivals() const;

private:
    std::optional<AudioError> error_;
    std::optional<AudioHost::Recording> recording_;

    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<Arrival> arrivals_;
    std::uint32_t channels_ = 0;
    // Last, so it goes first: work already posted finishes before the samples go. The
    // destructor stops the recording before either.
    SerialQueue queue_{"test.recording", QueueScheduler::system()};
};

}  // namespace varn::testing
