// The spine of screen-clip recording. The host captures and pushes what it
// captured (screen and camera images, audio per source, clicks, cursor
// positions, marks, camera-bubble layouts), each stamped with host-clock
// seconds; the session turns it into a constant-rate MP4 with a 16 kHz voice
// track inside one partial clip package, and `finish` turns that into a
// finished clip.
//
// Owns its writer, compositor, mixers, tracks and buffers; the images it keeps
// are shared with the host and only read. All state lives on one serial queue
// ("varn.clips.session"): pushes are queued and return at once, in submission
// order; `start`, `tick`, `startTicker`, `cameraLayout`, `isCameraLost`, the
// queue part of `cancel` and the two queue steps of `finish` wait for the queue
// and must not be called from it (that is, not from the tick or camera-lost
// handlers). `onTick` has a small lock of its own. Made only through `make`:
// the frame timer holds the session weakly, so an abandoned session stops
// producing frames.
//
// The session holds the partial package's lock file from creation to finish or
// cancel, so crash recovery never takes a running recording for an abandoned
// one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varn/clips/CameraBoxLayout.h"
#include "varn/clips/ClickEvent.h"
#include "varn/clips/ClipAudio.h"
#include "varn/clips/ClipCameraTrack.h"
#include "varn/clips/ClipDrawingTrack.h"
#include "varn/clips/ClipManifest.h"
#include "varn/clips/ClipMark.h"
#include "varn/clips/ClipPackage.h"
#include "varn/clips/ClipSource.h"
#include "varn/clips/ClipState.h"
#include "varn/clips/ClipStore.h"
#include "varn/clips/CursorSample.h"
#include "varn/clips/Point.h"
#include "varn/clips/Size.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/media/Image.h"
#include "varn/platform/Env.h"
#include "varn/platform/Error.h"
#include "varn/platform/Files.h"
#include "varn/platform/SerialQueue.h"
#include "varn/recorder/ClipAudioMixer.h"
#include "varn/recorder/ClipCompositor.h"
#include "varn/recorder/ClipInterruption.h"
#include "varn/recorder/ClipWriter.h"

namespace varn {

class ClipClock;
class ClipFrameGate;

class ClipRecordingSession : public std::enable_shared_from_this<ClipRecordingSession> {
public:
    class FinishError : public Error {
    public:
        enum class Code { noFrames };
        static constexpr std::string_view kNoFramesText =
            "Aufnahme ohne ein einziges Bild, kein Clip entstanden";
        explicit FinishError(Code code);
        Code code() const { return code_; }
        bool operator==(const FinishError& other) const { return code_ == other.code_; }

    private:
        Code code_;
    };

    // What the configuration is made from.
    struct ConfigurationFields {
        int width = 1280;
        int height = 720;
        int fps = 30;
        ClipSource source = ClipSource::Display{};
        ClipAudio audio;
        std::optional<CameraBoxLayout> camera;  // no camera without one
        MeetingPrivacyProfile profile = MeetingPrivacyProfile::privat;
        double pointScale = 1;  // display points to pixels
        ClipWriter::Feeding feeding = ClipWriter::Feeding::realtime;
        bool mirrorCamera = true;
        bool autoZoomOnClick = false;  // kept in the manifest only; live frames never zoom
        std::optional<std::string> title;
        std::optional<double> cameraStallTimeout;  // seconds; no stall detection without one
    };

    // The fields as given, except that a camera-only source always has a
    // fullscreen camera: the given layout, else a medium circle centred at
    // kCameraOnlyCenter.
    struct Configuration : ConfigurationFields {
        explicit Configuration(ConfigurationFields fields);
        bool realtime() const { return feeding == ClipWriter::Feeding::realtime; }
    };

    // Progress, handed to `onTick` at most every kTickReportInterval seconds of
    // frame time.
    struct Tick {
        double time = 0;                   // frame time in seconds
        std::int64_t videoFrames = 0;      // frames the writer accepted
        std::int64_t droppedFrames = 0;    // writer drops plus frame indices the gate skipped
        std::int64_t lateAudioFrames = 0;  // late frames the main mixer dropped
        bool operator==(const Tick&) const = default;
    };

    // What the session takes from outside. Its queue runs on the Env's scheduler
    // and its frame timer reads the Env's monotonic clock as the host clock; tests
    // pass Env::manual(). The Env must outlive the session.
    struct Environment {
        std::reference_wrapper<const Env> env = Env::system();
        // Seam for tests: finishing composes no fallback frame, so a session
        // without frames ends in noFrames.
        bool failFallbackFrame = false;
    };

    static constexpr std::string_view kQueueLabel = "varn.clips.session";
    static constexpr double thumbnailAt = 0.8;
    static constexpr double kThumbnailMaxWidth = 640;
    static constexpr double kThumbnailQuality = 0.82;
    static constexpr double kTickReportInterval = 0.25;
    static constexpr double kRealtimeLatency = 0.2;  // audio held back live, seconds
    static constexpr float kSystemGain = 0.8f;
    static constexpr double kCursorMinInterval = 1.0 / 60;
    static constexpr double kTimerLeeway = 0.002;
    static constexpr int kVoiceSampleRate = 16000;
    static constexpr Point kCameraOnlyCenter{0.12, 0.82};

    // Creates the partial package `.partial/<id>.varnclip`, takes its lock file,
    // starts the writer and writes the first manifest (state recording). Throws
    // ClipWriter::WriterError cannotStart "Videoformat" for fps below 1 before
    // anything is made; then the store's error (ClipStore::StoreError,
    // JournalCipher::Failure, FileError), FileError when the lock cannot be
    // taken, the writer's errors, Image::Failure for a canvas no image can have,
    // JsonError or FileError for the manifest. After the partial folder exists, a
    // failure leaves it.
    static std::shared_ptr<ClipRecordingSession> make(Configuration configuration, ClipStore store,
                                                      std::string id);
    static std::shared_ptr<ClipRecordingSession> make(Configuration configuration, ClipStore store,
                                                      std::string id, Environment environment);
    ~ClipRecordingSession();
    ClipRecordingSession(const ClipRecordingSession&) = delete;
    ClipRecordingSession& operator=(const ClipRecordingSession&) = delete;

    const std::string& id() const { return id_; }
    const Configuration& configuration() const { return configuration_; }
    const ClipStore& store() const { return store_; }
    const std::filesystem::path& partialURL() const { return partialURL_; }

    // Sets the clock origin when it is not set yet. Waits for the queue.
    void start(double host);

    // Queued pushes; they return at once.
    void screen(std::shared_ptr<const Image> image);
    // Ignored once the camera is lost.
    void camera(std::shared_ptr<const Image> image, double host);
    void cameraLost(double host);
    // Interleaved 48 kHz stereo samples of one source, starting at `host`.
    void audio(ClipAudioMixer::Source source, std::vector<float> samples, double host);
    void setCameraLayout(const CameraBoxLayout& layout, ClipCameraTrack::Transition transition,
                         double host);
    void setMarks(std::vector<ClipMark> marks, double host);
    void click(Point point, ClickEvent::Button button, double host);
    void cursor(Point point, double host);

    // One frame step at `host`. Waits for the queue.
    void tick(double host);
    // Steps frames every 1 / fps seconds on the queue from now on; a second call
    // does nothing.
    void startTicker();

    // Stops the frames, writes the last files and moves the package into the
    // library. Blocks; never call it on the queue. Throws FinishError noFrames
    // (package left partial with that reason), the writer's error (left partial
    // with its text), the store's error.
    ClipPackage finish(std::optional<ClipInterruption> interruption = std::nullopt);
    // Stops everything and removes the partial package; errors are ignored. Never
    // fails.
    void cancel();

    // The layout of the camera track's last change; none without a camera.
    std::optional<CameraBoxLayout> cameraLayout() const;
    bool isCameraLost() const;

    // Called on the queue with the clip time at which the camera was lost. May be
    // read or replaced from within the handler itself.
    std::function<void(double)> onCameraLost() const;
    void setOnCameraLost(std::function<void(double)> handler);
    // Called on the queue with the progress.
    std::function<void(const Tick&)> onTick() const;
    void setOnTick(std::function<void(const Tick&)> handler);

    bool hardwareEncoder() const { return writer_->hardwareRequired(); }
    bool usesMetal() const { return compositor_.usesMetal(); }
    Size canvas() const {
        return {static_cast<double>(configuration_.width),
                static_cast<double>(configuration_.height)};
    }
    // The host clock (CLOCK_MONOTONIC) in seconds.
    static double hostNow();

    // The manifest of the session as it stands, with the given state.
    ClipManifest makeManifest(ClipState state) const;

    // Stage times of the frames so far (benchmarks): composing and rendering on
    // the queue; the writer's conversion and encoding times are in the writer.
    double composeSeconds() const { return composeSeconds_; }
    Mp4Writer::Timings writerTimings() const { return writer_->timings(); }

private:
    struct Private {};

public:
    ClipRecordingSession(Private, Configuration configuration, ClipStore store, std::string id,
                         Environment environment);

private:
    void create();
    // The host clock the frame timer reads: the Env's monotonic clock in seconds.
    double hostClock() const;
    // Clip time by the lenient rule: 0 before the start, for a host time that is
    // not finite or before the origin.
    double lenientTime(double host) const;
    // Clip time by the strict rule: none in those cases.
    std::optional<double> strictTime(double host) const;
    ClipCompositor::Frame frameAt(double t) const;
    void frameStep(double host);
    // How far audio is mixed and written: up to the mixers' latency behind the
    // given time while capture runs, or all of it at the end.
    enum class AudioPump { keepLatency, flush };
    void pumpAudio(AudioPump pump, double x);
    void checkCameraStall(double host, double clipTime);
    void markCameraLost(double t);
    void reportTick(double t);
    std::pair<double, bool> stopCapture();
    void composeFallbackFrame();
    ClipManifest writeFinalFiles(const std::optional<ClipInterruption>& interruption,
                                 double duration);
    void writeFailureManifest(std::string reason) const;
    void releaseLock();

    const std::string id_;
    const Configuration configuration_;
    const ClipStore store_;
    std::filesystem::path partialURL_;
    const Env& env_;

    // The lock file beside the partial package.
    std::filesystem::path lockPath_;
    std::optional<files::FileLock> lock_;

    mutable std::mutex handlerLock_;
    std::function<void(const Tick&)> onTick_;

    // Queue state.
    std::function<void(double)> cameraLostHandler_;
    const bool failFallbackFrame_;
    std::unique_ptr<ClipWriter> writer_;
    ClipCompositor compositor_;
    // The clock and the frame gate are the recorder's own; held by pointer so this header
    // does not carry them.
    std::unique_ptr<ClipClock> clock_;
    std::unique_ptr<ClipFrameGate> gate_;
    ClipAudioMixer mixer_;
    ClipAudioMixer voiceMixer_;
    std::vector<float> voiceTail_;
    std::vector<std::int16_t> voice_;
    std::shared_ptr<const Image> latestScreen_;
    std::shared_ptr<const Image> latestCamera_;
    std::optional<ClipCameraTrack> cameraTrack_;
    ClipDrawingTrack drawing_;
    std::vector<ClickEvent> clicks_;
    std::vector<CursorSample> cursor_;
    double lastFrameTime_ = -1;
    std::optional<ClipCompositor::Frame> lastFrame_;
    std::optional<Image> thumbnail_;
    bool finished_ = false;
    double lastTickReport_ = -1;
    std::optional<double> lastCameraHost_;
    std::optional<double> cameraLostAt_;
    double composeSeconds_ = 0;

    // Declared last: the timer stops first, then the queue runs what is due and
    // ends, while everything its work touches still exists.
    SerialQueue queue_;
    std::optional<SerialQueue::Timer> timer_;
};

}  // namespace varn
