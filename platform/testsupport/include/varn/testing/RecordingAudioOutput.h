// Test support: an audio output that records what its voices play and when, on a time line the
// test controls (typically a ManualScheduler's now()), so overlapping and interrupted cues can be
// checked without a device or real time. A buffer sounds from its start until the voice plays
// another one, the voice or engine stops, or its samples run out at the voice's sample rate.
// Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "varn/platform/AudioOutput.h"

namespace varn::testing {

class RecordingAudioOutput final : public AudioOutput {
public:
    struct Playback {
        std::size_t voice = 0;  // in order of attachment
        Buffer buffer;
        double startedAt = 0;
        std::optional<double> stoppedAt;  // interrupted or stopped before its end
        double sampleRate = 0;

        // The time its samples run out, or when it was cut short.
        double endsAt() const;
    };

    explicit RecordingAudioOutput(std::function<double()> now,
                                  Format output = Format{.sampleRate = 48000, .channels = 2});

    Format outputFormat() const override;
    std::shared_ptr<Voice> attachVoice(Format format) override;
    void prepare() override;
    void start() override;
    void stop() override;
    bool isRunning() const override;
    float volume() const override;
    void setVolume(float volume) override;

    // From now on starting the engine or a voice throws (or succeeds again).
    void setStartFails(bool fails);
    // The device stops the engine by itself (as a lost output device does).
    void dropEngine();

    std::vector<Playback> playbacks() const;
    // The playbacks sounding at `time`.
    std::vector<Playback> soundingAt(double time) const;
    std::vector<Format> voiceFormats() const;
    std::size_t engineStarts() const;
    bool isPrepared() const;

private:
    class RecordingVoice;

    void endPlaybacks(std::optional<std::size_t> voice, double time);

    std::function<double()> now_;
    Format output_;
    mutable std::mutex mutex_;
    std::vector<Playback> playbacks_;
    std::vector<Format> voiceFormats_;
    std::vector<bool> voicePlaying_;
    bool running_ = false;
    bool prepared_ = false;
    bool startFails_ = false;
    std::size_t engineStarts_ = 0;
    float volume_ = 1;
};

}  // namespace varn::testing
