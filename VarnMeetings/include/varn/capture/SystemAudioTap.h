// Records what other applications play (the remote side of a call) as the system track: a
// process tap of the chosen processes (or of everything but this program), a private aggregate
// device over the default output and that tap, and an IO callback on "varn.meetings.tap" that
// mixes each buffer to mono, converts it to 16 kHz int16 and hands it on with its host time.
// When the default output or the device list changes, the chain is torn down and rebuilt on
// "varn.meetings.tap.recover" by its TrackRecovery, retried every 0.5 s until it works or the
// tap is stopped.
//
// Made only through `make` (listeners and retries hold it weakly); destroying it stops it.
// Thread-safe: one lock guards the state; the recovery callbacks run on the recovery queue
// outside it; the IO callback takes no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "varn/capture/CaptureAudioHost.h"
#include "varn/capture/TrackRecovery.h"
#include "varn/platform/AudioHost.h"
#include "varn/platform/SerialQueue.h"

namespace varn {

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
    static constexpr const char* kTapName = "Varn Meetings";
    static constexpr const char* kAggregateName = "Varn Meetings Tap";

    static std::shared_ptr<SystemAudioTap> make(
        Target target, std::shared_ptr<AudioHost> host = AudioHost::system(),
        std::shared_ptr<QueueScheduler> scheduler = QueueScheduler::system());
    ~SystemAudioTap();
    SystemAudioTap(const SystemAudioTap&) = delete;
    SystemAudioTap& operator=(const SystemAudioTap&) = delete;

    // Builds the chain and listens for device changes. Throws CaptureError (alreadyRunning while
    // started or rebuilding; the failing step's osStatus; unsupportedFormat for a tap format
    // other than 32-bit float linear PCM); a failed start leaves nothing behind.
    void start(SampleHandler onSamples);
    // Tears the chain down and removes the listeners; a pending rebuild ends at its next try.
    void stop();

    const Target& target() const { return target_; }
    AudioHost::StreamFormat format() const;
    // The IO callback is installed.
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
    // What the host makes for a running tap, given back last part first.
    struct Chain {
        CaptureAudioHost::ProcessTap tap;
        CaptureAudioHost::AggregateDevice aggregate;
        CaptureAudioHost::IOProc proc;
    };

    // Under the lock; throws (CaptureError for the host's refusals) with nothing left made.
    Chain buildLocked(const SampleHandler& handler);
    // The recovery's steps.
    bool interruptIfMoved();
    bool rebuild();

    const Target target_;
    const std::shared_ptr<AudioHost> host_;
    SerialQueue queue_;

    mutable std::mutex mutex_;
    // After the IO queue, so the IO callback goes first.
    std::optional<Chain> chain_;
    AudioHost::StreamFormat format_;
    std::optional<SampleHandler> handler_;
    std::optional<std::string> outputUID_;
    std::vector<CaptureAudioHost::Listener> listeners_;

    TrackRecovery recovery_;
};

}  // namespace varn
