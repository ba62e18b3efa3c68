/*
 * Records system audio, either from chosen processes or from the whole output mix, and passes it
 * as mono through a TrackConversion made with the caller's handler. handler_ marks the run from
 * start to stop, while recording_ can be empty in between: recovery_ drops it through
 * interruptIfMoved when the output changes and replaces it through rebuild. mutex_ guards this
 * state, and the sample path on queue_ works without it.
 */
#include "varn/capture/SystemAudioTap.h"

#include <utility>

#include "TrackConversion.h"
#include "TrackFailure.h"
#include "varn/capture/AudioConvert.h"
#include "varn/capture/CaptureError.h"
#include "varn/capture/CoreAudioProcesses.h"

namespace varn {

namespace {

// The sample path: only what it carries, no lock.
AudioHost::Handler ioBlock(std::shared_ptr<TrackConversion> conversion) {
    return [conversion = std::move(conversion)](std::span<const float> frames,
                                                const AudioHost::Format& format,
                                                std::uint64_t hostTime) {
        // A reported channel count of 0 is treated as mono.
        const auto mono = AudioConvert::downmix(
            frames, format.channels < 2 ? 1 : static_cast<int>(format.channels));
        if (mono.empty()) return;
        conversion->convert(mono, format.sampleRate, hostTime);
    };
}

// A new default input doesn't affect the output; any other change prompts a check.
bool followsOutput(AudioHost::Change change) {
    return change != AudioHost::Change::defaultInput;
}

}  // namespace

std::shared_ptr<SystemAudioTap> SystemAudioTap::make(Target target, std::shared_ptr<AudioHost> host,
                                                     const Env& env) {
    if (!host) host = AudioHost::system();
    auto tap = std::make_shared<SystemAudioTap>(Token{}, std::move(target), std::move(host),
                                                env.scheduler());
    // Needs the finished shared_ptr, which the constructor can't supply.
    tap->recovery_.attach(tap);
    return tap;
}

SystemAudioTap::SystemAudioTap(Token, Target target, std::shared_ptr<AudioHost> host,
                               const std::shared_ptr<QueueScheduler>& scheduler)
    : target_(std::move(target)),
      host_(std::move(host)),
      queue_("varn.meetings.tap", scheduler),
      recovery_("varn.meetings.tap.recover", scheduler,
                {[this] { return interruptIfMoved(); }, [this] { return rebuild(); },
                 [this] {
                     return CoreAudioProcesses::defaultDeviceName(*host_,
                                                                  AudioHost::Direction::output);
                 }}) {}

SystemAudioTap::~SystemAudioTap() {
    stop();
}

void SystemAudioTap::start(SampleHandler onSamples) {
    std::lock_guard lock(mutex_);
    // Checking recording_ alone would let a second start through while a run waits for its
    // rebuild.
    if (recording_ || handler_) throw CaptureError::alreadyRunning();
    // If this throws, handler_ stays unset and the tap counts as not started.
    recording_ = buildLocked(onSamples);
    handler_ = std::move(onSamples);
    // Changes that cannot be observed are not followed.
    auto observation = host_->observe([notice = recovery_.noticeBlock()](AudioHost::Change change) {
        if (followsOutput(change)) notice();
    });
    if (observation) observation_ = std::move(*observation);
}

void SystemAudioTap::stop() {
    // Outside the lock, so it goes after the lock is released: removing an observer may wait
    // for a notice in flight.
    AudioHost::Observation observation;
    {
        // No check for a run is needed: without one, recording_ and conversion_ are empty and
        // their steps do nothing.
        std::lock_guard lock(mutex_);
        // Recovery steps that get the lock later find no handler and return false, so none can
        // bring the recording back.
        handler_.reset();
        recovery_.endRun();
        observation = std::exchange(observation_, {});
        // Comes before finishLocked, so that the converter's finish is queued behind the last
        // buffers.
        if (recording_) recording_->stop();
        recording_.reset();
        finishLocked();
    }
    // What the recording handed on before it stopped, and what its converter held, reach the
    // handler before stop returns.
    queue_.sync([] {});
}

// Leaves storing the recording to the caller, and updates the format, conversion and output only
// after both checks have passed.
AudioHost::Recording SystemAudioTap::buildLocked(const SampleHandler& handler) {
    const auto source = target_.kind() == Target::Kind::processes
                            ? AudioHost::Source::of(target_.objects())
                            : AudioHost::Source::outputMix();
    auto conversion = std::make_shared<TrackConversion>(handler);
    auto recording = host_->record(source, {}, queue_, ioBlock(conversion));
    if (!recording) throw trackfailure::ofSystemAudio(recording.error());
    if (!recording->format().isValid())
        throw CaptureError::unsupportedFormat(recording->format().describe());
    format_ = recording->format();
    conversion_ = std::move(conversion);
    // The output a rebuild is measured against: the one the recording plays along with.
    outputUID_ = recording->device() ? std::optional(recording->device()->uid) : std::nullopt;
    return std::move(*recording);
}

bool SystemAudioTap::interruptIfMoved() {
    std::lock_guard lock(mutex_);
    if (!handler_ || !recovery_.isCurrent()) return false;
    // A failed query or a missing default output counts as a move, so the recording is dropped.
    const auto output = host_->defaultDevice(AudioHost::Direction::output);
    // The same output with the recording in place needs nothing.
    if (output && *output && (*output)->uid == outputUID_ && recording_ && recording_->isActive())
        return false;
    // handler_ stays set, which keeps the run started and gives rebuild its handler.
    recording_.reset();
    finishLocked();
    return true;
}

void SystemAudioTap::finishLocked() {
    // After the last buffer the ended recording handed to the queue.
    if (auto conversion = std::exchange(conversion_, nullptr))
        queue_.async([conversion] { conversion->finish(); });
}

// Returns false if the run has ended. If building throws, recording_ stays empty, and the next
// interruptIfMoved asks for a rebuild even when the output is unchanged.
bool SystemAudioTap::rebuild() {
    std::lock_guard lock(mutex_);
    if (!handler_ || !recovery_.isCurrent()) return false;
    recording_ = buildLocked(*handler_);
    return true;
}

// Still gives the last recording's format after stop, which doesn't reset it.
AudioHost::Format SystemAudioTap::format() const {
    std::lock_guard lock(mutex_);
    return format_;
}

// False during a run while an interrupted recording awaits its rebuild; isStarted stays true then.
bool SystemAudioTap::isRunning() const {
    std::lock_guard lock(mutex_);
    return recording_.has_value();
}

bool SystemAudioTap::isStarted() const {
    std::lock_guard lock(mutex_);
    return handler_.has_value();
}

void SystemAudioTap::setRecoveryCallbacks(TrackRecovery::Callbacks callbacks) {
    recovery_.setCallbacks(std::move(callbacks));
}

}  // namespace varn
