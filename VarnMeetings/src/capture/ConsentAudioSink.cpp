/*
 * Records samples to a spool file under a valid consent that keeps audio, with a timeline sidecar
 * beside it. append() updates the timeline and the spool under mutex_, and hands a changed
 * timeline to the queue io_ for writing. haltWriting(), finalize() and discard() deal with the
 * spool first and then run their sidecar step through io_.
 */
#include "varn/capture/ConsentAudioSink.h"

#include "varn/meetings/RecordingMode.h"
#include "varn/platform/Files.h"

namespace varn {

namespace {

// Called from the initialiser list, so a refusal throws before the constructor body creates the
// spool.
const ConsentRecord& keepingAudio(const ConsentRecord& consent) {
    if (!keepsAudio(consent.mode) || !consent.isValid())
        throw ConsentAudioSink::Failure(ConsentAudioSink::Failure::Code::noConsent);
    return consent;
}

}  // namespace

ConsentAudioSink::Failure::Failure(Code code)
    : Error("Keine Einwilligung zum Speichern von Audio"), code_(code) {}

ConsentAudioSink::ConsentAudioSink(const Path& directory, const ConsentRecord& consent,
                                   const Env& env)
    : consent_(keepingAudio(consent)), io_("varn.meetings.timeline", env.scheduler()) {
    spool_ = RecordingSpool::create(directory, env.wallClock().now(), env);
    timelineURL_ = AudioTimeline::url(spool_->partURL());
}

ConsentAudioSink::~ConsentAudioSink() = default;

void ConsentAudioSink::append(std::span<const std::int16_t> samples, double t) {
    if (samples.empty()) return;
    bool changed = false;
    {
        // One lock covers position, timeline and spool, so concurrent calls cannot give samples
        // the place of others.
        std::lock_guard lock(mutex_);
        if (halted_) return;
        // Samples the spool threw away take no place in the file.
        const std::int64_t position = appended_ - spool_->droppedSamples();
        // Must precede the spool's append, as `position` is where these samples start: 4800
        // appended with 800 dropped gives 4000.
        changed = timeline_.begin(position, t);
        spool_->append(samples);
        appended_ += static_cast<std::int64_t>(samples.size());
    }
    // Queued after the lock is released, since writeSidecar() takes mutex_ itself.
    if (changed) io_.async([this] { writeSidecar(); });
}

void ConsentAudioSink::writeSidecar() {
    // Works on a copy, so the slow file write does not hold the lock append() needs.
    const AudioTimeline timeline = currentTimeline();
    if (timeline.sections.empty()) return;
    try {
        // Private like the audio it places in time; every rewrite is a new file with this mode.
        files::writeAtomically(timelineURL_, timeline.encoded(),
                               {.mode = files::kPrivateFileMode,
                                .temporaryName = {},
                                .replace = true,
                                .durable = true});
    } catch (const std::exception&) {
        // The audio keeps being written; the next change writes the sidecar again.
    }
}

void ConsentAudioSink::haltWriting() {
    {
        // Set before the spool is finished, so an append() that gets the lock later leaves the
        // spool alone.
        std::lock_guard lock(mutex_);
        halted_ = true;
    }
    (void)spool_->finish();
    io_.sync([this] { writeSidecar(); });
}

std::optional<ConsentAudioSink::Path> ConsentAudioSink::finalize() {
    const auto url = spool_->finalize();
    io_.sync([this] { writeSidecar(); });
    return url;
}

void ConsentAudioSink::discard() {
    spool_->discard();
    // Removal goes through the queue, so a sidecar write queued earlier cannot bring the file back
    // afterwards. A missing sidecar is no error.
    io_.sync([this] {
        std::error_code ignored;
        std::filesystem::remove(timelineURL_, ignored);
    });
}

bool ConsentAudioSink::isHalted() const {
    std::lock_guard lock(mutex_);
    return halted_;
}

AudioTimeline ConsentAudioSink::currentTimeline() const {
    std::lock_guard lock(mutex_);
    return timeline_;
}

}  // namespace varn
