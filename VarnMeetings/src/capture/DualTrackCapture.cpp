/*
 * Records microphone and system audio side by side and hands both to their sinks on one meeting
 * clock. start installs the recovery callbacks and starts the tracks, deliver takes the buffers of
 * both, and stop ends them and adds a closing marker. A route change runs through interrupted,
 * retrying and reconnected, and ends in deliver with the first buffer after the reconnection.
 * mutex_ guards counters, markers and the recovery state, while handlerMutex_ guards the route
 * handler alone.
 */
#include "varn/capture/DualTrackCapture.h"

#include "varn/capture/CaptureError.h"

namespace varn {

std::shared_ptr<DualTrackCapture> DualTrackCapture::make(
    std::shared_ptr<TrackSink> micSink, std::shared_ptr<TrackSink> systemSink,
    SystemAudioTap::Target target, MicrophoneTrack::VoiceProcessing voiceProcessing,
    MeetingClock clock, std::shared_ptr<AudioHost> host, const Env& env) {
    // Both tracks and this object share one host, so the clock readings in stop and retrying come
    // from the same source.
    if (!host) host = AudioHost::system();
    auto mic = MicrophoneTrack::make(voiceProcessing, host, env);
    auto system = SystemAudioTap::make(std::move(target), host, env);
    return std::make_shared<DualTrackCapture>(Token{}, std::move(micSink), std::move(systemSink),
                                              std::move(system), std::move(mic), clock,
                                              std::move(host));
}

DualTrackCapture::DualTrackCapture(Token, std::shared_ptr<TrackSink> micSink,
                                   std::shared_ptr<TrackSink> systemSink,
                                   std::shared_ptr<SystemAudioTap> system,
                                   std::shared_ptr<MicrophoneTrack> mic, MeetingClock clock,
                                   std::shared_ptr<AudioHost> host)
    : clock_(clock),
      host_(std::move(host)),
      mic_(std::move(mic)),
      system_(std::move(system)),
      micSink_(std::move(micSink)),
      systemSink_(std::move(systemSink)) {}

// Throws without recording consent or when a track is already started. System audio is optional
// and its failure is only noted, while a microphone failure undoes the start and reaches the
// caller.
void DualTrackCapture::start(const MeetingSessionState& session) {
    if (!session.isRecording())
        throw MeetingSessionState::StartError(
            MeetingSessionState::StartError::Code::consentMissing);
    // A second start would clear the reason of a running capture and record a false one.
    if (mic_->isStarted() || system_->isStarted()) throw CaptureError::alreadyRunning();
    {
        std::lock_guard lock(mutex_);
        systemUnavailableReason_.reset();
    }

    // The callbacks are stored in tracks that this object owns, so a shared pointer in them would
    // keep it alive in a cycle. With a weak one, a late callback finds nothing and does nothing.
    const std::weak_ptr<DualTrackCapture> weak = weak_from_this();
    const auto install = [&weak](auto& track, Track which) {
        track.setRecoveryCallbacks({
            [weak, which] {
                if (const auto self = weak.lock()) self->interrupted(which);
            },
            [weak, which](const std::string& reason) {
                if (const auto self = weak.lock()) self->retrying(which, reason);
            },
            [weak, which](const std::optional<std::string>& device) {
                if (const auto self = weak.lock()) self->reconnected(which, device);
            },
        });
    };
    // Installed before either track starts, so a loss right after the start is already reported.
    install(*system_, Track::system);
    install(*mic_, Track::microphone);

    bool systemStarted = false;
    try {
        system_->start(sampleCallback(Track::system));
        systemStarted = true;
    } catch (const std::exception& error) {
        std::lock_guard lock(mutex_);
        // Kept for systemUnavailableReason, as the capture goes on with the microphone alone.
        systemUnavailableReason_ = error.what();
    }
    try {
        mic_->start(sampleCallback(Track::microphone));
    } catch (...) {
        // Without this, system audio would go on running after a start that failed.
        if (systemStarted) system_->stop();
        throw;
    }

    std::string detail =
        mic_->usedVoiceProcessingFallback() ? "Mikrofon (ohne Voice-Processing)" : "Mikrofon";
    detail += systemStarted ? " + Systemaudio (Process Tap)" : " (Systemaudio nicht verfügbar)";
    std::lock_guard lock(mutex_);
    markers_.emplace_back(TimelineMarker::Kind::trackStarted, 0, std::move(detail));
}

// The time is read after both tracks have stopped. mutex_ is taken only then, so a buffer still in
// deliver can finish its bookkeeping while the tracks stop.
void DualTrackCapture::stop() {
    mic_->stop();
    system_->stop();
    const double t = clock_.seconds(host_->currentHostTime());
    std::lock_guard lock(mutex_);
    markers_.emplace_back(TimelineMarker::Kind::trackStopped, t, "beide Spuren");
}

std::function<void(std::span<const std::int16_t>, std::uint64_t)> DualTrackCapture::sampleCallback(
    Track track) {
    const std::weak_ptr<DualTrackCapture> weak = weak_from_this();
    return [weak, track](std::span<const std::int16_t> samples, std::uint64_t hostTime) {
        if (const auto self = weak.lock()) self->deliver(track, samples, hostTime);
    };
}

void DualTrackCapture::deliver(Track track, std::span<const std::int16_t> samples,
                               std::uint64_t hostTime) {
    // The time belongs to the buffer's first sample, not to the moment of delivery.
    const double t = clock_.seconds(hostTime);
    (track == Track::system ? systemSink_ : micSink_)->append(samples, t);
    std::optional<CaptureRouteEvent> restored;
    {
        std::lock_guard lock(mutex_);
        const auto count = static_cast<std::int64_t>(samples.size());
        (track == Track::system ? systemSamples_ : micSamples_) += count;
        // The end of the audio so far, which interrupted uses to date a loss. A buffer of
        // kSampleRate samples that starts at 10.0 sets it to 11.0.
        trackEnd_[track] = t + static_cast<double>(count) / kSampleRate;
        const auto waiting = awaiting_.find(track);
        // An entry without a value means lost but not yet reconnected, so a buffer arriving in
        // that state does not count as restored. The entry is erased with the event, which is
        // therefore sent once per reconnection.
        if (waiting != awaiting_.end() && waiting->second) {
            restored.emplace(track, CaptureRouteEvent::Phase::restored(), t, *waiting->second);
            awaiting_.erase(waiting);
        }
    }
    // Sent after the lock is released, so a handler may call markers() or the sample counters
    // without blocking on mutex_.
    if (restored) emit(*restored);
}

void DualTrackCapture::interrupted(Track track) {
    double end = 0;
    {
        std::lock_guard lock(mutex_);
        // Also overwrites a device that still waits for its first buffer, so a second loss cancels
        // the pending restored event.
        awaiting_[track] = std::nullopt;
        const auto found = trackEnd_.find(track);
        // A track that has delivered nothing yet keeps 0, the start of the meeting.
        if (found != trackEnd_.end()) end = found->second;
    }
    // Dated where the track's audio stopped, not when the loss was noticed.
    emit(CaptureRouteEvent(track, CaptureRouteEvent::Phase::lost(), end));
}

void DualTrackCapture::retrying(Track track, const std::string& reason) {
    const double t = clock_.seconds(host_->currentHostTime());
    emit(CaptureRouteEvent(track, CaptureRouteEvent::Phase::retrying(reason), t));
}

void DualTrackCapture::reconnected(Track track, const std::optional<std::string>& device) {
    // The restored event follows with the track's first buffer.
    std::lock_guard lock(mutex_);
    awaiting_[track] = device;
}

void DualTrackCapture::emit(const CaptureRouteEvent& event) const {
    // The handler is copied under its lock and called outside it, so it may replace itself through
    // setOnRouteEvent.
    const auto handler = onRouteEvent();
    if (handler) handler(event);
}

std::vector<TimelineMarker> DualTrackCapture::markers() const {
    std::lock_guard lock(mutex_);
    return markers_;
}

std::int64_t DualTrackCapture::micSamples() const {
    std::lock_guard lock(mutex_);
    return micSamples_;
}

std::int64_t DualTrackCapture::systemSamples() const {
    std::lock_guard lock(mutex_);
    return systemSamples_;
}

std::optional<std::string> DualTrackCapture::systemUnavailableReason() const {
    std::lock_guard lock(mutex_);
    return systemUnavailableReason_;
}

void DualTrackCapture::setOnRouteEvent(RouteEventHandler handler) {
    std::lock_guard lock(handlerMutex_);
    onRouteEvent_ = std::move(handler);
}

DualTrackCapture::RouteEventHandler DualTrackCapture::onRouteEvent() const {
    std::lock_guard lock(handlerMutex_);
    return onRouteEvent_;
}

}  // namespace varn
