// The track sink that keeps a meeting track on disk, only under a consent that keeps audio: a
// crash-safe RecordingSpool in the track folder plus the AudioTimeline sidecar, rewritten on the
// "varn.meetings.timeline" queue whenever the timeline changes. `append` runs on the capture
// thread; haltWriting, finalize and discard on the app's and wait for the sidecar queue, so the
// sidecar on disk is current when they return. One lock guards halted, appended and timeline.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "varn/capture/AudioTimeline.h"
#include "varn/capture/TrackSink.h"
#include "varn/core/RecordingSpool.h"
#include "varn/meetings/ConsentRecord.h"
#include "varn/platform/Env.h"
#include "varn/platform/Error.h"
#include "varn/platform/SerialQueue.h"

namespace varn {

class ConsentAudioSink final : public TrackSink {
public:
    using Path = std::filesystem::path;

    class Failure : public Error {
    public:
        enum class Code { noConsent };
        explicit Failure(Code code);
        Code code() const { return code_; }

    private:
        Code code_;
    };

    // Throws Failure noConsent (transcript-only or invalid consent; nothing is created on disk)
    // or the spool's creation error (FileError) unchanged. The spool is dated by `env`'s wall
    // clock; its timer and the sidecar queue run on `env`'s scheduler (used only here).
    ConsentAudioSink(const Path& directory, const ConsentRecord& consent,
                     const Env& env = Env::system());
    ~ConsentAudioSink() override;
    ConsentAudioSink(const ConsentAudioSink&) = delete;
    ConsentAudioSink& operator=(const ConsentAudioSink&) = delete;

    const std::shared_ptr<RecordingSpool>& spool() const { return spool_; }
    const ConsentRecord& consent() const { return consent_; }
    const Path& timelineURL() const { return timelineURL_; }

    // Hands the buffer to the spool and notes where it starts; ignored when empty or halted.
    void append(std::span<const std::int16_t> samples, double t) override;
    // Stops keeping audio for good: the spool is finished, the sidecar written.
    void haltWriting();
    // Finishes the spool and writes the sidecar; the finished WAV file, or no value when the
    // spool could not finish it.
    std::optional<Path> finalize();
    // Removes the spool's files and the sidecar.
    void discard();

    bool isHalted() const;
    AudioTimeline currentTimeline() const;

private:
    // On the sidecar queue; failures are swallowed, the next change tries again.
    void writeSidecar();

    std::shared_ptr<RecordingSpool> spool_;
    const ConsentRecord consent_;
    Path timelineURL_;

    mutable std::mutex mutex_;
    bool halted_ = false;
    std::int64_t appended_ = 0;
    AudioTimeline timeline_;

    SerialQueue io_;
};

}  // namespace varn
