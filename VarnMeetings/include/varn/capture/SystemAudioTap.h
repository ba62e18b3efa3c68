// Records what other applications play (the remote side of a call) as the system track: a
// recording of the chosen processes' streams (or of the default output's mix, without this
// program's own sounds) on "varn.meetings.tap", each buffer mixed to mono, converted to 16 kHz
// int16 and handed on with its host time. When the default output or the device list changes,
// or the recording ends, it is rebuilt on "varn.meetings.tap.recover" by its TrackRecovery,
// retried every 0.5 s until it works or the tap is stopped.
//
// Made only through `make` (the observer and retries hold it weakly); destroying it stops it.
// Thread-safe: one lock guards the state; the recovery callbacks run on the recovery queue
// outside it; the sample path on the tap queue takes no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "varn/capture/TrackRecovery.h"
#include "varn/platform/AudioHost.h"
#include "varn/platform/Env.h"
#include "varn/platform/SerialQueue.h"

namespace varn {

class TrackConversion;

class SystemAudioTap {
public:
    // Which audio the tap records.
    class Target {
    public:
        enum class Kind { processes, global };
        static Target processes(std::vector<AudioHost::ObjectID> objects) {
            return Target(Kind::processes, std::move(objects));
        }
        static Target global() { return Target(Kind::global, {}); }
        Kind kind() const { return kind_; }
        const std::vector<AudioHost::ObjectID>& objects() const { return objects_; }
        bool operator==(const Target&) const = default;

    private:
        Target(Kind kind, std::vector<AudioHost::ObjectID> objects)
            : kind_(kind), objects_(std::move(objects)) {}
        Kind kind_;
        std::vector<AudioHost::ObjectID> objects_;
    };

    // 16 kHz mono int16 samples and the host time of the first one.
    using SampleHandler = std::function<void(std::span<const std::int16_t>, std::uint64_t)>;

    static constexpr double kRetrySeconds = TrackRecovery::kRetrySeconds;

    static std::shared_ptr<SystemAudioTap> make(
        Target target, std::shared_ptr<AudioHost> host = AudioHost::system(),
        const Env& env = Env::system());
    ~SystemAudioTap();
    SystemAudioTap(const SystemAudioTap&) = delete;
    SystemAudioTap& operator=(const SystemAudioTap&) = delete;

    // Starts the recording and observes the host's changes. Throws CaptureError (alreadyRunning
    // while started or rebuilding; the osStatus of what the server refused; unsupportedFormat
    // for a recording without frames to convert); a failed start leaves nothing behind.
    void start(SampleHandler onSamples);
    // Stops the recording, once what it recorded up to now has been handed on, and the
    // observation; a pending rebuild ends at its next try.
    void stop();

    const Target& target() const { return target_; }
    AudioHost::Format format() const;
    // The recording is in place.
    bool isRunning() const;
    // Started and not stopped (running or rebuilding).
    bool isStarted() const;

    void setRecoveryCallbacks(TrackRecovery::Callbacks callbacks);

private:
    struct Token {};

public:
    SystemAudioTap(Token, Target target, std::shared_ptr<AudioHost> host,
                   const std::shared_ptr<QueueScheduler>& scheduler);

private:
    // Under the lock; throws CaptureError for the host's refusals, with nothing left made.
    AudioHost::Recording buildLocked(const SampleHandler& handler);
    // The recovery's steps.
    bool interruptIfMoved();
    bool rebuild();
    // Under the lock: the converter of the recording that ended finishes its signal on the queue.
    void finishLocked();

    const Target target_;
    const std::shared_ptr<AudioHost> host_;
    SerialQueue queue_;

    mutable std::mutex mutex_;
    // After the queue, so the recording goes first.
    std::optional<AudioHost::Recording> recording_;
    // The sample path of the current recording.
    std::shared_ptr<TrackConversion> conversion_;
    AudioHost::Format format_;
    std::optional<SampleHandler> handler_;
    std::optional<std::string> outputUID_;
    AudioHost::Observation observation_;

    TrackRecovery recovery_;
};

}  // namespace varn
