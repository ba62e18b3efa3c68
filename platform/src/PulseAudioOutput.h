// The audio output over the sound server: the output format is the default sink's, each voice
// is a playback stream of 32-bit float samples in the voice's format on the default sink, and
// playing a buffer flushes what the stream still held and writes the new samples at once
// (scaled by the output's volume, which is this program's own mix level, not the server's
// stream or sink volume). The output counts as running while it is started and the connection
// it started on lives; a lost server, an ended stream and a new default sink are posted as a
// configuration change (on the connection's events queue).
//
// Thread-safe. Voices are attached to one output and keep it alive.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "varn/platform/AudioOutput.h"

namespace varn {

class PulseConnection;

class PulseAudioOutput final : public AudioOutput,
                               public std::enable_shared_from_this<PulseAudioOutput> {
public:
    // What a voice keeps queued at the server beyond what plays: the latency of a cue.
    static constexpr double kVoiceLatencySeconds = 0.03;

    explicit PulseAudioOutput(std::shared_ptr<PulseConnection> connection);
    ~PulseAudioOutput() override;
    PulseAudioOutput(const PulseAudioOutput&) = delete;
    PulseAudioOutput& operator=(const PulseAudioOutput&) = delete;

    Format outputFormat() const override;
    std::shared_ptr<Voice> attachVoice(Format format) override;
    void prepare() override {}
    // Throws Failure without a server.
    void start() override;
    void stop() override;
    bool isRunning() const override;
    float volume() const override { return volume_.load(); }
    void setVolume(float volume) override { volume_.store(volume); }

    class PulseVoice;

private:
    void changed();

    const std::shared_ptr<PulseConnection> connection_;
    std::uint64_t observer_ = 0;
    std::atomic<float> volume_{1};
    mutable std::mutex mutex_;
    bool started_ = false;
    std::uint64_t generation_ = 0;
    std::vector<std::weak_ptr<PulseVoice>> voices_;
};

}  // namespace varn
