/*
 * Records the microphone, mixes each block to mono and passes it through a TrackConversion made
 * with the caller's handler, on queue_. A run lasts from start to stop; within it, recovery_ uses
 * interruptIfMoved to tear down a recording whose input has changed and rebuild to set up the next
 * one. mutex_ guards the state of the run, and the sample path works without it.
 */
#include "varn/capture/MicrophoneTrack.h"

#include <algorithm>
#include <utility>

#include "TrackConversion.h"
#include "TrackFailure.h"
#include "varn/capture/AudioConvert.h"
#include "varn/capture/CaptureError.h"
#include "varn/capture/CoreAudioProcesses.h"

namespace varn {

namespace {

// The sample path: only what it carries, no lock.
AudioHost::Handler micBlock(MicrophoneTrack::VoiceProcessing voiceProcessing,
                            std::shared_ptr<TrackConversion> conversion) {
    return [voiceProcessing, conversion = std::move(conversion)](std::span<const float> frames,
                                                                 const AudioHost::Format& format,
                                                                 std::uint64_t hostTime) {
        // Without channels the frame count below would divide by zero.
        if (format.channels == 0) return;
        const std::size_t channels = format.channels;
        const std::size_t count = frames.size() / channels;
        // With voice processing only the first channel carries the processed voice.
        const std::size_t used =
            voiceProcessing == MicrophoneTrack::VoiceProcessing::on ? 1 : channels;
        // Dividing by the channels used gives an average: 0.4 and 0.2 become 0.3, or 0.4 when only
        // the first is used.
        const auto divisor = static_cast<float>(used);
        std::vector<float> mono(count, 0.0f);
        for (std::size_t j = 0; j < count; ++j) {
            const float* frame = frames.data() + j * channels;
            for (std::size_t c = 0; c < used; ++c)
                mono[j] += frame[c] / divisor;
        }
        conversion->convert(mono, format.sampleRate, hostTime);
    };
}

// A new default output doesn't affect the input; any other change prompts a check.
bool followsInput(AudioHost::Change change) {
    return change != AudioHost::Change::defaultOutput;
}

// A failed query and a missing device both give no value, so interruptIfMoved can't tell them
// apart.
std::optional<std::string> defaultInput(const AudioHost& host) {
    const auto device = host.defaultDevice(AudioHost::Direction::input);
    if (!device || !*device) return std::nullopt;
    return (*device)->uid;
}

}  // namespace

std::shared_ptr<MicrophoneTrack> MicrophoneTrack::make(VoiceProcessing voiceProcessing,
                                                       std::shared_ptr<AudioHost> host,
                                                       const Env& env) {
    if (!host) host = AudioHost::system();
    auto track = std::make_shared<MicrophoneTrack>(Token{}, voiceProcessing, std::move(host),
                                                   env.scheduler());
    // Done after construction, because no shared_ptr to the track exists inside its constructor.
    track->recovery_.attach(track);
    return track;
}

MicrophoneTrack::MicrophoneTrack(Token, VoiceProcessing voiceProcessing,
                                 std::shared_ptr<AudioHost> host,
                                 const std::shared_ptr<QueueScheduler>& scheduler)
    : voiceProcessing_(voiceProcessing),
      host_(std::move(host)),
      queue_("varn.meetings.mic", scheduler),
      recovery_("varn.meetings.mic.recover", scheduler,
                {[this] { return interruptIfMoved(); }, [this] { return rebuild(); },
                 [this] {
                     return CoreAudioProcesses::defaultDeviceName(*host_,
                                                                  AudioHost::Direction::input);
                 }}) {}

MicrophoneTrack::~MicrophoneTrack() {
    stop();
}

void MicrophoneTrack::start(SampleHandler onSamples) {
    std::lock_guard lock(mutex_);
    if (running_) throw CaptureError::alreadyRunning();
    usedVoiceProcessingFallback_ = false;
    // If this throws, running_ and handler_ are still unset, so start can be called again.
    configureLocked(onSamples);
    handler_ = std::move(onSamples);
    running_ = true;
    // Changes that cannot be observed are not followed.
    auto observation = host_->observe([notice = recovery_.noticeBlock()](AudioHost::Change change) {
        if (followsInput(change)) notice();
    });
    if (observation) observation_ = std::move(*observation);
}

void MicrophoneTrack::stop() {
    // Outside the lock, so it goes after the lock is released: removing an observer may wait
    // for a notice in flight.
    AudioHost::Observation observation;
    {
        std::lock_guard lock(mutex_);
        // Lets the destructor call stop after an explicit stop.
        if (!running_) return;
        // A recovery step that gets the lock after this sees the run has ended and neither
        // interrupts nor rebuilds.
        running_ = false;
        recovery_.endRun();
        handler_.reset();
        // Stopped before finishLocked, so that the converter's finish is queued behind the last
        // buffers.
        if (recording_) recording_->stop();
        recording_.reset();
        finishLocked();
        observation = std::exchange(observation_, {});
    }
    // What the recording handed on before it stopped, and what its converter held, reach the
    // handler before stop returns.
    queue_.sync([] {});
}

// Voice processing is tried first on each rebuild as well. Once an attempt has fallen back, the
// flag stays set until the next start, even if a later rebuild succeeds with voice processing.
void MicrophoneTrack::configureLocked(const SampleHandler& handler) {
    if (voiceProcessing_ == VoiceProcessing::on) {
        try {
            configureOnceLocked(handler, VoiceProcessing::on);
            return;
        } catch (const std::exception&) {
            // Echo cancellation is a nicety: record the plain input instead.
            usedVoiceProcessingFallback_ = true;
        }
    }
    configureOnceLocked(handler, VoiceProcessing::off);
}

void MicrophoneTrack::configureOnceLocked(const SampleHandler& handler,
                                          VoiceProcessing voiceProcessing) {
    const auto source = AudioHost::Source::input(voiceProcessing == VoiceProcessing::on
                                                     ? AudioHost::VoiceProcessing::on
                                                     : AudioHost::VoiceProcessing::off);
    auto conversion = std::make_shared<TrackConversion>(handler);
    // micBlock gets the mode of this attempt, so after a fallback it averages all channels instead
    // of using the first.
    auto recording = host_->record(source, {}, queue_, micBlock(voiceProcessing, conversion));
    if (!recording) trackfailure::throwForMicrophone(recording.error());
    if (!recording->format().isValid()) throw CaptureError::unsupportedFormat("kein Eingangsgerät");
    // Members change only after the recording and its format have passed, so a failed attempt with
    // voice processing leaves nothing behind for the second one.
    recording_ = std::move(*recording);
    conversion_ = std::move(conversion);
    // Remembered so that interruptIfMoved can tell whether the default input has changed since.
    boundDevice_ = defaultInput(*host_);
}

// Returns true when a rebuild is needed. That includes a run whose last rebuild failed: recording_
// is then empty, so an unchanged device isn't enough to return false. handler_ and running_ stay
// set for the rebuild.
bool MicrophoneTrack::interruptIfMoved() {
    std::lock_guard lock(mutex_);
    if (!running_ || !handler_ || !recovery_.isCurrent()) return false;
    if (recording_ && recording_->isActive() && defaultInput(*host_) == boundDevice_) return false;
    if (recording_) recording_->stop();
    recording_.reset();
    finishLocked();
    return true;
}

void MicrophoneTrack::finishLocked() {
    // After the last buffer the stopped recording handed to the queue.
    if (auto conversion = std::exchange(conversion_, nullptr))
        queue_.async([conversion] { conversion->finish(); });
}

// Returns false if the run has ended. If configuring throws, the run stays started without a
// recording, and a later attempt can still use handler_.
bool MicrophoneTrack::rebuild() {
    std::lock_guard lock(mutex_);
    if (!running_ || !recovery_.isCurrent()) return false;
    configureLocked(*handler_);
    return true;
}

bool MicrophoneTrack::usedVoiceProcessingFallback() const {
    std::lock_guard lock(mutex_);
    return usedVoiceProcessingFallback_;
}

bool MicrophoneTrack::isStarted() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void MicrophoneTrack::setRecoveryCallbacks(TrackRecovery::Callbacks callbacks) {
    recovery_.setCallbacks(std::move(callbacks));
}

}  // namespace varn
