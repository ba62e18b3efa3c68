// The audio output where no sound server answers: no device (sample rate 0, no channel),
// nothing ever starts, voices stay silent. Thread-safe.
#pragma once

#include <atomic>

#include "varn/platform/AudioOutput.h"

namespace varn {

class NoAudioOutput final : public AudioOutput {
public:
    Format outputFormat() const override { return Format{}; }
    std::shared_ptr<Voice> attachVoice(Format format) override;
    void prepare() override {}
    void start() override;
    void stop() override {}
    bool isRunning() const override { return false; }
    float volume() const override { return volume_.load(); }
    void setVolume(float volume) override { volume_.store(volume); }

private:
    std::atomic<float> volume_{1};
};

}  // namespace varn
