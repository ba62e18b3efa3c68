// Records the user's voice as the microphone track: a recording of the default input, optionally
// with voice processing (falling back to the plain input when the server has none), each buffer
// mixed to mono on "varn.meetings.mic", converted to 16 kHz int16 and handed on with its host
// time. When the default input changes or the recording ends, it is rebuilt on
// "varn.meetings.mic.recover" by its TrackRecovery, retried every 0.5 s until it works or the
// track is stopped.
//
// Made only through `make` (the observer and retries hold it weakly); destroying it stops it.
// Thread-safe: one lock guards the state; the recovery callbacks run on the recovery queue
// outside it; the sample path on the microphone queue takes no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "varn/capture/TrackRecovery.h"
#include "varn/platform/AudioHost.h"
#include "varn/platform/Env.h"
#include "varn/platform/SerialQueue.h"

namespace varn {

class TrackConversion;

class MicrophoneTrack {
public:
    enum class VoiceProcessing { off, on };
    // 16 kHz mono int16 samples and the host time of the first one.
    using SampleHandler = std::function<void(std::span<const std::int16_t>, std::uint64_t)>;

    static constexpr double kRetrySeconds = TrackRecovery::kRetrySeconds;

    static std::shared_ptr<MicrophoneTrack> make(
        VoiceProcessing voiceProcessing, std::shared_ptr<AudioHost> host = AudioHost::system(),
        const Env& env = Env::system());
    ~MicrophoneTrack();
    MicrophoneTrack(const MicrophoneTrack&) = delete;
    MicrophoneTrack& operator=(const MicrophoneTrack&) = delete;

    // Starts recording and observes the host's changes. Throws CaptureError (alreadyRunning
    // while started, also while rebuilding; unsupportedFormat "kein Eingangsgerät") or
    // AudioHost::Failure.
    void start(SampleHandler onSamples);
    // Stops a running track, once what it recorded up to now has been handed on; a pending
    // rebuild ends at its next try. Nothing when not running.
    void stop();

    bool voiceProcessing() const { return voiceProcessing_ == VoiceProcessing::on; }
    // Voice processing was wanted but the track runs (or last ran) without it.
    bool usedVoiceProcessingFallback() const;
    // Started and not stopped (running or rebuilding).
    bool isStarted() const;

    void setRecoveryCallbacks(TrackRecovery::Callbacks callbacks);

private:
    struct Token {};

public:
    MicrophoneTrack(Token, VoiceProcessing voiceProcessing, std::shared_ptr<AudioHost> host,
                    const std::shared_ptr<QueueScheduler>& scheduler);

private:
    // Under the lock: voice processing first when wanted, the plain input after its failure.
    void configureLocked(const SampleHandler& handler);
    void configureOnceLocked(const SampleHandler& handler, VoiceProcessing voiceProcessing);
    // The recovery's steps.
    bool interruptIfMoved();
    bool rebuild();
    // Under the lock: the converter of the recording that ended finishes its signal on the queue.
    void finishLocked();

    const VoiceProcessing voiceProcessing_;
    const std::shared_ptr<AudioHost> host_;
    SerialQueue queue_;

    mutable std::mutex mutex_;
    // After the queue, so the recording goes first.
    std::optional<AudioHost::Recording> recording_;
    // The sample path of the current recording.
    std::shared_ptr<TrackConversion> conversion_;
    bool running_ = false;
    std::optional<SampleHandler> handler_;
    AudioHost::Observation observation_;
    std::optional<std::string> boundDevice_;
    bool usedVoiceProcessingFallback_ = false;

    TrackRecovery recovery_;
};

}  // namespace varn
