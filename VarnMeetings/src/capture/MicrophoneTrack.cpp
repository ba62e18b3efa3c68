#include "varn/capture/MicrophoneTrack.h"

#include <algorithm>
#include <utility>

#include "varn/capture/AudioConvert.h"
#include "varn/capture/CaptureAudioHost.h"
#include "varn/capture/CaptureError.h"
#include "varn/capture/ContinuousResampler.h"
#include "varn/capture/CoreAudioProcesses.h"

namespace varn {

namespace {

// The tap block: only what it carries, no lock. Its converter carries the signal from buffer
// to buffer; each configuration starts a new one, as its engine starts a new signal.
InputEngine::TapBlock tapBlock(MicrophoneTrack::VoiceProcessing voiceProcessing, double sampleRate,
                               MicrophoneTrack::SampleHandler handler,
                               std::shared_ptr<AudioHost> host) {
    auto converter = std::make_shared<ContinuousResampler>(sampleRate, AudioConvert::kSpeechRate);
    return [=](const InputEngine::Buffer& buffer, const InputEngine::Time& time) {
        if (buffer.channels.empty()) return;
        const std::size_t frames = buffer.frameLength;
        // With voice processing only the first channel carries the processed voice.
        const std::size_t used =
            voiceProcessing == MicrophoneTrack::VoiceProcessing::on ? 1 : buffer.channels.size();
        const auto divisor = static_cast<float>(used);
        std::vector<float> mono(frames, 0.0f);
        for (std::size_t c = 0; c < used; ++c) {
            const auto channel = buffer.channels[c];
            const std::size_t available = std::min(frames, channel.size());
            for (std::size_t j = 0; j < available; ++j)
                mono[j] += channel[j] / divisor;
        }
        const std::uint64_t hostTime = time.hostTimeValid ? time.hostTime : host->currentHostTime();
        handler(AudioConvert::int16(converter->convert(mono)), hostTime);
    };
}

std::optional<AudioHost::ObjectID> defaultInput(const AudioHost& host) {
    const auto device = CaptureAudioHost::defaultDevice(host, CaptureAudioHost::Direction::input);
    if (!device || *device == 0) return std::nullopt;
    return *device;
}

}  // namespace

std::shared_ptr<MicrophoneTrack> MicrophoneTrack::make(VoiceProcessing voiceProcessing,
                                                       std::shared_ptr<AudioHost> host,
                                                       std::shared_ptr<QueueScheduler> scheduler) {
    if (!host) host = AudioHost::system();
    if (!scheduler) scheduler = QueueScheduler::system();
    auto track =
        std::make_shared<MicrophoneTrack>(Token{}, voiceProcessing, std::move(host), scheduler);
    track->recovery_.attach(track);
    return track;
}

MicrophoneTrack::MicrophoneTrack(Token, VoiceProcessing voiceProcessing,
                                 std::shared_ptr<AudioHost> host,
                                 const std::shared_ptr<QueueScheduler>& scheduler)
    : voiceProcessing_(voiceProcessing),
      host_(std::move(host)),
      engine_(host_->makeInputEngine()),
      recovery_("varn.meetings.mic.recover", scheduler,
                {[this] { return interruptIfMoved(); }, [this] { return rebuild(); },
                 [this] {
                     return CoreAudioProcesses::defaultDeviceName(
                         *host_, CaptureAudioHost::Direction::input);
                 }}) {}

MicrophoneTrack::~MicrophoneTrack() {
    stop();
}

void MicrophoneTrack::start(SampleHandler onSamples) {
    std::lock_guard lock(mutex_);
    if (running_) throw CaptureError::alreadyRunning();
    usedVoiceProcessingFallback_ = false;
    configureLocked(onSamples);
    handler_ = std::move(onSamples);
    running_ = true;
    // An input that cannot be listened to is not followed.
    if (auto listener = CaptureAudioHost::addListener(
            host_, AudioHost::SystemProperty::defaultInputDevice, recovery_.noticeBlock()))
        listener_ = std::move(*listener);
}

void MicrophoneTrack::stop() {
    // Outside the lock, so it goes after the lock is released: removing a listener may wait
    // for a notice in flight.
    CaptureAudioHost::Listener listener;
    {
        std::lock_guard lock(mutex_);
        if (!running_) return;
        running_ = false;
        recovery_.endRun();
        handler_.reset();
        teardownLocked();
        listener = std::exchange(listener_, {});
    }
}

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
    auto engine = host_->makeInputEngine();
    if (voiceProcessing == VoiceProcessing::on) {
        CaptureAudioHost::require(CaptureAudioHost::enableVoiceProcessing(*engine),
                                  "Voice-Processing einschalten");
        engine->setMinimumDucking();
        engine->setMainMixerOutputVolume(0);
    }
    const auto format = engine->inputFormat();
    if (!(format.sampleRate > 0) || format.channels == 0)
        throw CaptureError::unsupportedFormat("kein Eingangsgerät");
    engine->installTap(kTapFrames, format,
                       tapBlock(voiceProcessing, format.sampleRate, handler, host_));
    engine->prepare();
    if (const auto started = CaptureAudioHost::start(*engine); !started) {
        engine->removeTap();
        engine->stop();
        throw InputEngine::StartError(started.error().status);
    }
    engine_ = std::move(engine);
    boundDevice_ = defaultInput(*host_);
    observer_ = engine_->observeConfigurationChange(recovery_.noticeBlock());
}

void MicrophoneTrack::teardownLocked() {
    if (observer_) engine_->removeObserver(*std::exchange(observer_, std::nullopt));
    engine_->removeTap();
    engine_->stop();
}

bool MicrophoneTrack::interruptIfMoved() {
    std::lock_guard lock(mutex_);
    if (!running_ || !handler_ || !recovery_.isCurrent()) return false;
    if (engine_->isRunning()) {
        const AudioHost::ObjectID device =
            CaptureAudioHost::defaultDevice(*host_, CaptureAudioHost::Direction::input).value_or(0);
        const bool unchanged =
            device != 0 ? (boundDevice_ && *boundDevice_ == device) : !boundDevice_.has_value();
        if (unchanged) return false;
    }
    teardownLocked();
    return true;
}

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
