/*
 * Records a clip: images, audio and input events come in, most with host times that are turned
 * into clip times, and end up in a partial package that finish completes or cancel deletes. Nearly
 * all state lives on one serial queue; the entry methods hop onto it, and ticks there take the
 * latest images, mix audio up to that time, compose a frame and feed the writer. make builds and
 * opens the session, and start sets the time origin, without which audio is dropped. stopCapture
 * sets finished_, after which finish has the writer to itself.
 */
#include "varn/recorder/ClipRecordingSession.h"

#include <cmath>
#include <system_error>

#include "clips/Milliseconds.h"
#include "recorder/ClipClock.h"
#include "recorder/ClipFrameGate.h"
#include "varn/clips/ClipThumbnail.h"
#include "varn/core/WavWriter.h"
#include "varn/platform/HostClock.h"
#include "varn/platform/Time.h"

namespace varn {

namespace {

constexpr double kSampleRate = ClipAudioMixer::sampleRate;
// Whole groups of three stereo frames (six samples) become one 16 kHz voice
// sample.
constexpr std::size_t kVoiceGroup = 6;

// Frame number of a time in seconds; times beyond what a 64-bit frame number
// holds are clamped (the mixer ignores them anyway).
std::int64_t clampedFrame(double value) {
    constexpr double kLimit = 9.2e18;
    // The limit lies just under 2^63, about 9.22e18. The test is negated so that NaN also takes
    // this branch instead of reaching the cast, which would be undefined.
    if (!(value > -kLimit)) return static_cast<std::int64_t>(-kLimit);
    if (!(value < kLimit)) return static_cast<std::int64_t>(kLimit);
    return static_cast<std::int64_t>(value);
}

}  // namespace

ClipRecordingSession::FinishError::FinishError(Code code)
    : Error(std::string(kNoFramesText)), code_(code) {}

ClipRecordingSession::Configuration::Configuration(ConfigurationFields fields)
    : ConfigurationFields(std::move(fields)) {
    // A camera-only clip fills the canvas: a given layout keeps its other fields, a missing one
    // gets the defaults here. It also means that such a clip has a camera track.
    if (source.kind() == ClipSource::Kind::camera) {
        CameraBoxLayout layout =
            camera.value_or(CameraBoxLayout{.size = CameraBoxLayout::Size::medium,
                                            .shape = CameraBoxLayout::Shape::circle,
                                            .center = kCameraOnlyCenter});
        layout.fullscreen = true;
        camera = layout;
    }
}

double ClipRecordingSession::hostNow() {
    return HostClock::seconds();
}

double ClipRecordingSession::hostClock() const {
    return env_.monotonicClock().nowMs() / detail::kMillisecondsPerSecond;
}

// No package files are touched here; create opens them. Both mixers hold audio back by the same
// latency when recording in real time and by none otherwise, which keeps voice and clip audio in
// step.
ClipRecordingSession::ClipRecordingSession(Private, Configuration configuration, ClipStore store,
                                           std::string id, Environment environment)
    : id_(std::move(id)),
      configuration_(std::move(configuration)),
      store_(std::move(store)),
      env_(environment.env.get()),
      failFallbackFrame_(environment.failFallbackFrame),
      compositor_(configuration_.width, configuration_.height, configuration_.pointScale),
      clock_(std::make_unique<ClipClock>()),
      gate_(std::make_unique<ClipFrameGate>(configuration_.fps)),
      mixer_(configuration_.realtime() ? kRealtimeLatency : 0),
      voiceMixer_(configuration_.realtime() ? kRealtimeLatency : 0),
      queue_(std::string(kQueueLabel), env_.scheduler()) {
    compositor_.mirrorCamera = configuration_.mirrorCamera;
    mixer_.gains = {{ClipAudioMixer::Source::microphone, 1.0f},
                    {ClipAudioMixer::Source::system, kSystemGain}};
    voiceMixer_.gains = {{ClipAudioMixer::Source::microphone, 1.0f},
                         {ClipAudioMixer::Source::system, 0.0f}};
}

std::shared_ptr<ClipRecordingSession> ClipRecordingSession::make(Configuration configuration,
                                                                 ClipStore store, std::string id) {
    return make(std::move(configuration), std::move(store), std::move(id), Environment{});
}

std::shared_ptr<ClipRecordingSession> ClipRecordingSession::make(Configuration configuration,
                                                                 ClipStore store, std::string id,
                                                                 Environment environment) {
    // 1 / fps would divide by zero, and the manifest would carry the rate.
    if (configuration.fps < 1) throw ClipWriter::WriterError::cannotStart("Videoformat");
    // The session must be owned by a shared_ptr, since the queued entries call shared_from_this to
    // keep it alive until they have run.
    auto session = std::make_shared<ClipRecordingSession>(Private{}, std::move(configuration),
                                                          std::move(store), std::move(id),
                                                          std::move(environment));
    session->create();
    return session;
}

// Order matters: the partial folder comes first, then its lock, then the writer inside it, and the
// first manifest says recording before any frame exists. When a step after the lock throws, the
// lock is given back and the error passed on.
void ClipRecordingSession::create() {
    partialURL_ = store_.makePartial(id_, configuration_.profile);
    lockPath_ = files::lockPathReplacingExtension(partialURL_);
    lock_ = files::FileLock::exclusive(lockPath_);
    try {
        const auto& c = configuration_;
        const bool withAudio = c.audio.microphone || c.audio.systemAudio;
        writer_ = std::make_unique<ClipWriter>(
            partialURL_ / ClipPackage::videoName, c.width, c.height, c.fps,
            withAudio ? ClipWriter::Audio::aac : ClipWriter::Audio::none, c.feeding, env_);

        if (c.camera) {
            CameraBoxLayout layout = *c.camera;
            if (c.width >= 1 && c.height >= 1) {
                // Stores the centre the bubble really gets on this canvas, normalised: a midX of
                // 1440 on a width of 1920 becomes 0.75.
                const Rect bubble = layout.bubbleFrame(canvas());
                layout.center = {bubble.midX() / c.width, bubble.midY() / c.height};
            }
            cameraTrack_.emplace(layout);
        }
        store_.writeManifest(makeManifest(ClipState::recording()), partialURL_);
    } catch (...) {
        releaseLock();
        throw;
    }
}

ClipRecordingSession::~ClipRecordingSession() {
    timer_.reset();
}

// The lock file is deleted while the lock is still held; the other way round, another process
// could take the lock in between and lose its file. A second call does nothing.
void ClipRecordingSession::releaseLock() {
    if (!lock_) return;
    std::error_code ignored;
    std::filesystem::remove(lockPath_, ignored);
    lock_.reset();
}

// Times
// ------------------------------------------------------------------------------------

double ClipRecordingSession::lenientTime(double host) const {
    // Changes of state such as marks, layout and camera loss must not get lost, so a host time
    // without a clip time counts as 0.
    return clock_->time(host).value_or(0);
}

std::optional<double> ClipRecordingSession::strictTime(double host) const {
    return clock_->time(host);
}

// Entries
// ----------------------------------------------------------------------------------

void ClipRecordingSession::start(double host) {
    queue_.sync([&] { clock_->start(host); });
}

void ClipRecordingSession::screen(std::shared_ptr<const Image> image) {
    queue_.async([self = shared_from_this(), image = std::move(image)]() mutable {
        self->latestScreen_ = std::move(image);
    });
}

void ClipRecordingSession::camera(std::shared_ptr<const Image> image, double host) {
    queue_.async([self = shared_from_this(), image = std::move(image), host]() mutable {
        // A loss is final: images still on their way must not bring the camera back.
        if (self->cameraLostAt_) return;
        self->latestCamera_ = std::move(image);
        self->lastCameraHost_ = host;
    });
}

void ClipRecordingSession::cameraLost(double host) {
    queue_.async(
        [self = shared_from_this(), host] { self->markCameraLost(self->lenientTime(host)); });
}

// Drops audio before start, after stop and from sources the configuration leaves off. The time is
// taken straight from the origin, so it may be negative. Microphone samples go to both mixers,
// system sound to the clip mix alone.
void ClipRecordingSession::audio(ClipAudioMixer::Source source, std::vector<float> samples,
                                 double host) {
    queue_.async([self = shared_from_this(), source, samples = std::move(samples), host] {
        const auto& audio = self->configuration_.audio;
        if (self->finished_ || !self->clock_->origin) return;
        if (source == ClipAudioMixer::Source::microphone && !audio.microphone) return;
        if (source == ClipAudioMixer::Source::system && !audio.systemAudio) return;
        // The mixers ignore a time that is not a number.
        const double t = host - *self->clock_->origin;
        self->mixer_.push(source, samples, t);
        if (source == ClipAudioMixer::Source::microphone)
            self->voiceMixer_.push(source, samples, t);
    });
}

void ClipRecordingSession::setCameraLayout(const CameraBoxLayout& layout,
                                           ClipCameraTrack::Transition transition, double host) {
    queue_.async([self = shared_from_this(), layout = layout, transition, host]() mutable {
        if (!self->cameraTrack_) return;
        const double t = self->lenientTime(host);
        const auto& c = self->configuration_;
        if (c.width > 0 && c.height > 0) {
            const Rect bubble = layout.bubbleFrame(self->canvas());
            layout.center = {bubble.midX() / c.width, bubble.midY() / c.height};
        }
        self->cameraTrack_->set(layout, t, transition);
    });
}

void ClipRecordingSession::setMarks(std::vector<ClipMark> marks, double host) {
    queue_.async([self = shared_from_this(), marks = std::move(marks), host]() mutable {
        self->drawing_.record(std::move(marks), self->lenientTime(host));
    });
}

void ClipRecordingSession::click(Point point, ClickEvent::Button button, double host) {
    queue_.async([self = shared_from_this(), point, button, host] {
        const auto t = self->strictTime(host);
        if (!t) return;
        self->clicks_.push_back(ClickEvent{.time = *t, .point = point, .button = button});
    });
}

void ClipRecordingSession::cursor(Point point, double host) {
    queue_.async([self = shared_from_this(), point, host] {
        const auto t = self->strictTime(host);
        if (!t) return;
        auto& samples = self->cursor_;
        if (!samples.empty()) {
            const CursorSample& last = samples.back();
            // Thins the trail: a sample too close in time to the last one or at the same point is
            // skipped, so a resting pointer adds nothing.
            if (*t - last.time < kCursorMinInterval || point == last.point) return;
        }
        samples.push_back(CursorSample{.time = *t, .point = point});
    });
}

void ClipRecordingSession::tick(double host) {
    queue_.sync([&] { frameStep(host); });
}

void ClipRecordingSession::startTicker() {
    queue_.sync([&] {
        if (timer_) return;
        // The session owns the timer, so a strong reference here would form a cycle and keep the
        // session alive until the timer is stopped.
        std::weak_ptr<ClipRecordingSession> weak = weak_from_this();
        timer_ = queue_.repeating(0, 1.0 / configuration_.fps, [weak] {
            if (auto self = weak.lock()) self->frameStep(self->hostClock());
        });
    });
}

std::optional<CameraBoxLayout> ClipRecordingSession::cameraLayout() const {
    return const_cast<SerialQueue&>(queue_).sync([&]() -> std::optional<CameraBoxLayout> {
        if (!cameraTrack_) return std::nullopt;
        return cameraTrack_->current();
    });
}

bool ClipRecordingSession::isCameraLost() const {
    return const_cast<SerialQueue&>(queue_).sync([&] { return cameraLostAt_.has_value(); });
}

std::function<void(double)> ClipRecordingSession::onCameraLost() const {
    // The handler runs on the queue and may call this; waiting for the queue from there would mean
    // waiting for itself.
    if (queue_.isCurrent()) return cameraLostHandler_;
    return const_cast<SerialQueue&>(queue_).sync([&] { return cameraLostHandler_; });
}

void ClipRecordingSession::setOnCameraLost(std::function<void(double)> handler) {
    if (queue_.isCurrent()) {
        cameraLostHandler_ = std::move(handler);
        return;
    }
    queue_.sync([&] { cameraLostHandler_ = std::move(handler); });
}

std::function<void(const ClipRecordingSession::Tick&)> ClipRecordingSession::onTick() const {
    // Guarded by its own lock and returned as a copy, so reportTick calls the handler with the
    // lock released and the handler may replace itself.
    const std::lock_guard lock(handlerLock_);
    return onTick_;
}

void ClipRecordingSession::setOnTick(std::function<void(const Tick&)> handler) {
    const std::lock_guard lock(handlerLock_);
    onTick_ = std::move(handler);
}

// Frames
// -----------------------------------------------------------------------------------

ClipCompositor::Frame ClipRecordingSession::frameAt(double t) const {
    ClipCompositor::Frame frame;
    if (configuration_.source.includesScreen()) frame.screen = latestScreen_;
    if (cameraTrack_) {
        if (!cameraLostAt_) frame.camera = latestCamera_;
        frame.cameraState = cameraTrack_->state(t, canvas());
    }
    frame.marks = drawing_.marks(t);
    return frame;
}

// The stall check precedes the gate, so it also runs on ticks that repeat an index. Once the gate
// admits an index it is used up, whether or not a picture gets written for it.
void ClipRecordingSession::frameStep(double host) {
    if (finished_) return;
    const auto d = strictTime(host);
    if (!d) return;
    checkCameraStall(host, *d);
    const auto index = gate_->admit(*d);
    if (!index) return;
    // Drawing and writing use the frame's grid time rather than the tick's: at 25 fps a tick at
    // 0.05 s has index 1 and time 0.04.
    const double t = gate_->time(*index);
    ClipCompositor::Frame frame = frameAt(t);

    pumpAudio(AudioPump::keepLatency, *d);

    // Without a buffer the picture is skipped, yet lastFrameTime_ moves on below, so the clip's
    // end still covers this moment.
    if (auto buffer = writer_->makePixelBuffer()) {
        const double startedMs = env_.monotonicClock().nowMs();
        compositor_.render(frame, *buffer);
        composeSeconds_ +=
            (env_.monotonicClock().nowMs() - startedMs) / detail::kMillisecondsPerSecond;
        (void)writer_->appendVideo(std::move(*buffer), t);
    }
    lastFrameTime_ = t;

    if (!thumbnail_ && t >= thumbnailAt)
        thumbnail_ = compositor_.thumbnail(frame, kThumbnailMaxWidth);
    lastFrame_ = std::move(frame);
    reportTick(t);
}

void ClipRecordingSession::reportTick(double t) {
    const auto handler = onTick();
    if (!handler || !(t - lastTickReport_ >= kTickReportInterval)) return;
    lastTickReport_ = t;
    handler(Tick{.time = t,
                 .videoFrames = writer_->videoFrames(),
                 .droppedFrames = writer_->droppedVideoFrames() + gate_->dropped(),
                 .lateAudioFrames = mixer_.lateFramesDropped()});
}

// Moves audio from the mixers to the writer up to clip time x. While recording, the target stays
// behind by the mixer's latency so that late samples can still be mixed in: at 48 kHz, x = 2 s and
// a latency of 0.25 s give frame 84000, and a flush gives 96000. Voice samples are gathered in
// memory for writeFinalFiles.
void ClipRecordingSession::pumpAudio(AudioPump pump, double x) {
    const bool flush = pump == AudioPump::flush;
    if (!writer_->hasAudio()) return;
    const std::int64_t b = clampedFrame(std::round(x * kSampleRate));
    const std::int64_t target =
        flush ? b : clampedFrame(std::floor((x - mixer_.latency()) * kSampleRate));
    const ClipAudioMixer::Block mixed = mixer_.mix(target);
    if (!mixed.samples.empty()) writer_->appendAudio(mixed.samples, mixed.startFrame);

    if (!configuration_.audio.microphone) return;
    const std::int64_t voiceTarget =
        flush ? b : clampedFrame(std::floor((x - voiceMixer_.latency()) * kSampleRate));
    const ClipAudioMixer::Block voice = voiceMixer_.mix(voiceTarget);
    voiceTail_.insert(voiceTail_.end(), voice.samples.begin(), voice.samples.end());
    // Converts whole groups and keeps the rest for the next call: of 20 samples, 18 are used and 2
    // wait, so the 3 to 1 reduction does not slip between blocks.
    const std::size_t whole = voiceTail_.size() / kVoiceGroup * kVoiceGroup;
    if (whole == 0) return;
    const auto converted =
        ClipAudioMixer::voice16k(std::span<const float>(voiceTail_.data(), whole));
    voice_.insert(voice_.end(), converted.begin(), converted.end());
    voiceTail_.erase(voiceTail_.begin(), voiceTail_.begin() + static_cast<std::ptrdiff_t>(whole));
}

void ClipRecordingSession::checkCameraStall(double host, double clipTime) {
    const auto& timeout = configuration_.cameraStallTimeout;
    if (!timeout || !cameraTrack_ || cameraLostAt_ || !clock_->origin) return;
    const double origin = *clock_->origin;
    // Before the first image the wait counts from the start, and an image stamped before the start
    // counts as arriving then. With a timeout of 3, origin 100 and an image at 97, the camera is
    // not yet lost at 102.
    const double lastSign = lastCameraHost_.value_or(origin);
    if (*timeout < host - std::max(origin, lastSign)) markCameraLost(clipTime);
}

void ClipRecordingSession::markCameraLost(double t) {
    if (!cameraTrack_ || cameraLostAt_ || finished_) return;
    cameraLostAt_ = t;
    latestCamera_.reset();
    // The track keeps the earliest end; a time that is not usable counts as 0.
    cameraTrack_->end(t);
    if (cameraLostHandler_) {
        // The handler may replace itself; call a copy.
        const auto handler = cameraLostHandler_;
        handler(t);
    }
}

// Finish
// -----------------------------------------------------------------------------------

ClipManifest ClipRecordingSession::makeManifest(ClipState state) const {
    const auto& c = configuration_;
    // The last frame is shown for one interval: at 25 fps a last frame at 3.96 s ends the clip at
    // 4 s. A negative or NaN end becomes 0.
    const double end = lastFrameTime_ + 1.0 / c.fps;
    return ClipManifest(ClipManifest::Fields{
        .id = id_,
        .createdAt = env_.wallClock().now(),
        .duration = end >= 0 ? end : 0,
        .pixelWidth = c.width,
        .pixelHeight = c.height,
        .fps = c.fps,
        .source = c.source,
        .audio = c.audio,
        .camera = cameraTrack_,
        .drawing = drawing_,
        .markers = drawing_.markers(),
        .clicks = clicks_,
        .cursor = cursor_,
        .profile = c.profile,
        .state = std::move(state),
        .transcript = c.audio.microphone ? ClipTranscriptState::pending : ClipTranscriptState::none,
        .autoZoomOnClick = c.autoZoomOnClick,
        .studioStyle = ClipStudioStyle::original,
        .title = c.title,
    });
}

// Closes the capture and must run on the queue: the timer and finished_ come first so that no tick
// can add a frame, then a fallback frame if none was written, then the audio flush up to the end.
// Returns the end time and whether the clip has no frame at all.
std::pair<double, bool> ClipRecordingSession::stopCapture() {
    timer_.reset();
    finished_ = true;
    if (writer_->videoFrames() == 0) composeFallbackFrame();
    if (writer_->videoFrames() == 0) return {0, true};
    double end = lastFrameTime_ + 1.0 / configuration_.fps;
    if (!(end >= 0)) end = 0;
    pumpAudio(AudioPump::flush, end);
    if (!thumbnail_ && lastFrame_)
        thumbnail_ = compositor_.thumbnail(*lastFrame_, kThumbnailMaxWidth);
    return {end, false};
}

// A clip stopped before its first written frame gets one picture at time 0 from whatever images
// are there. Each early return leaves the frame count at 0, which stopCapture reports as having no
// frames.
void ClipRecordingSession::composeFallbackFrame() {
    ClipCompositor::Frame frame = frameAt(0);
    if (failFallbackFrame_) return;
    auto buffer = writer_->makePixelBuffer();
    if (!buffer) return;
    compositor_.render(frame, *buffer);
    if (!writer_->appendVideo(std::move(*buffer), 0)) return;
    lastFrameTime_ = 0;
    lastFrame_ = std::move(frame);
}

// The voice track and the thumbnail are extras: a failed write of the voice track is swallowed and
// the thumbnail's result is ignored. The manifest's duration and a trim over its whole length come
// from stopCapture's end, and a clip with no voice samples loses the pending transcript.
ClipManifest ClipRecordingSession::writeFinalFiles(
    const std::optional<ClipInterruption>& interruption, double duration) {
    if (configuration_.audio.microphone && !voice_.empty()) {
        try {
            (void)WavWriter::write(voice_, partialURL_ / ClipPackage::voiceName, kVoiceSampleRate);
        } catch (const std::exception&) {
            // The clip is finished without its voice track; its transcript stays
            // pending.
        }
    }
    if (thumbnail_)
        (void)ClipThumbnail::writeJPEG(*thumbnail_, partialURL_ / ClipPackage::thumbnailName,
                                       kThumbnailQuality);
    ClipManifest manifest = makeManifest(interruption ? ClipState::partial(interruption->reason())
                                                      : ClipState::ready());
    manifest.duration = duration;
    manifest.trim = ClipTrim(std::isfinite(duration) && duration >= 0 ? duration : 0);
    if (voice_.empty()) manifest.transcript = ClipTranscriptState::none;
    return manifest;
}

// Swallows its own errors so that the failure that led here is the one the caller sees.
void ClipRecordingSession::writeFailureManifest(std::string reason) const {
    try {
        store_.writeManifest(makeManifest(ClipState::partial(std::move(reason))), partialURL_);
    } catch (const std::exception&) {
        // The partial package keeps its earlier manifest.
    }
}

ClipPackage ClipRecordingSession::finish(std::optional<ClipInterruption> interruption) {
    const auto [end, noFrames] = queue_.sync([&] { return stopCapture(); });
    struct Unlock {
        ClipRecordingSession* session;
        ~Unlock() { session->releaseLock(); }
    } unlock{this};

    // From here on the queue no longer touches the writer: `finished` is set.
    if (noFrames) {
        writer_->cancel();
        writeFailureManifest(std::string(FinishError::kNoFramesText));
        throw FinishError(FinishError::Code::noFrames);
    }
    try {
        writer_->finish(end);
    } catch (const std::exception& error) {
        writeFailureManifest(error.what());
        throw;
    }
    // Back on the queue, because entries such as click and cursor do not look at finished_ and may
    // still change what the manifest copies.
    ClipManifest manifest =
        queue_.sync([&, stopAt = end] { return writeFinalFiles(interruption, stopAt); });
    return store_.finalize(partialURL_, std::move(manifest));
}

// Discards the recording: the writer is cancelled before its folder is deleted, and the lock goes
// last so that it still covers the folder while that is being removed.
void ClipRecordingSession::cancel() {
    queue_.sync([&] {
        timer_.reset();
        finished_ = true;
        writer_->cancel();
    });
    std::error_code ignored;
    std::filesystem::remove_all(partialURL_, ignored);
    releaseLock();
}

}  // namespace varn
