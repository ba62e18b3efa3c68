/*
 * Drives a recording session with made-up host times, so that frame steps, stalls and event times
 * do not depend on how fast the machine is. A test makes a session, calls start() with the origin,
 * feeds it pictures, sound or input events, steps it with tick(), and ends it with finish() or
 * cancel(). Results are read back from the returned package, from the manifest on disk, or through
 * makeManifest() while the session is still open. Sessions in a test share one store and by
 * default one id, whose lock a live session holds, so one must end before another is made under
 * that id.
 */
#include "varn/recorder/ClipRecordingSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "ClipTestSupport.h"
#include "varn/clips/ClipStore.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/core/WavWriter.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Files.h"
#include "varn/platform/ManualEnv.h"
#include "varn/testing/MediaProbe.h"
#include "varn/testing/Sandbox.h"
#include "varn/testing/TestKeys.h"

namespace varn {
namespace {

namespace fs = std::filesystem;
using Session = ClipRecordingSession;

// Host time in seconds at which the recordings start. It is far from zero so that a time stored
// without subtracting the origin shows up at once: a click at 500.5 must be kept as 0.5.
constexpr double kOrigin = 500;

class ClipRecordingSessionTest : public testing::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // The sandbox folder exists only after the base SetUp(), which is why the store is an
        // optional filled here and not a plain member. A fresh key and root for each test keep
        // recordings from meeting across tests.
        store.emplace(root() / "Clips", testing::freshKey());
    }

    // A small silent canvas, so each test stays fast.
    static Session::ConfigurationFields small() {
        Session::ConfigurationFields fields;
        fields.width = 160;
        fields.height = 90;
        // At 10 fps a frame step lasts 0.1 s, so the frame index of a tick is its time since the
        // origin times ten, rounded down. The durations and frame counts expected below rest on
        // this.
        fields.fps = 10;
        fields.feeding = ClipWriter::Feeding::offline;
        return fields;
    }

    // The id defaults to kID, which partialFolder() also assumes. A test that passes another id
    // has to build the paths for it by itself.
    std::shared_ptr<Session> make(Session::ConfigurationFields fields,
                                  Session::Environment environment = {},
                                  const std::string& id = kID) {
        return Session::make(Session::Configuration(std::move(fields)), *store, id,
                             std::move(environment));
    }

    fs::path partialFolder() const {
        return store->partialRoot() / (std::string(kID) + ".varnclip");
    }

    std::optional<ClipStore> store;
};

TEST(ClipRecordingSessionConfigurationTest, CameraOnlyAlwaysHasAFullscreenCamera) {
    Session::ConfigurationFields cameraOnly;
    cameraOnly.source = ClipSource::CameraOnly{};
    const Session::Configuration plain(cameraOnly);
    ASSERT_TRUE(plain.camera);
    EXPECT_EQ(plain.camera->size, CameraBoxLayout::Size::medium);
    EXPECT_EQ(plain.camera->shape, CameraBoxLayout::Shape::circle);
    EXPECT_EQ(plain.camera->center, (Point{0.12, 0.82}));
    EXPECT_TRUE(plain.camera->fullscreen);

    CameraBoxLayout large;
    large.size = CameraBoxLayout::Size::large;
    large.center = {0.5, 0.5};
    cameraOnly.camera = large;
    // A layout given by the caller keeps its size, but fullscreen is still expected although the
    // caller did not ask for it.
    const Session::Configuration given(cameraOnly);
    EXPECT_EQ(given.camera->size, CameraBoxLayout::Size::large);
    EXPECT_TRUE(given.camera->fullscreen);

    // The first case differs from these default fields in its source alone, so it is the source
    // that brings in the camera.
    EXPECT_FALSE(Session::Configuration({}).camera);
}

TEST_F(ClipRecordingSessionTest, CreationWritesARecordingManifestAndHoldsTheLock) {
    auto session = make(small());
    EXPECT_EQ(session->partialURL(), partialFolder());
    // Read from disk and not from the session: the manifest must already be there before start()
    // is called.
    const auto manifest = ClipManifest::fromJson(
        json::parse(testing::readFile(partialFolder() / "manifest.json")).value());
    EXPECT_EQ(manifest.state, ClipState::recording());
    EXPECT_EQ(manifest.id, kID);
    EXPECT_EQ(manifest.fps, 10);
    const auto lockPath = store->partialRoot() / (std::string(kID) + ".lock");
    // The attempt must not block, because the session keeps the lock until it ends and a waiting
    // call would hang the test.
    EXPECT_FALSE(files::FileLock::tryExclusive(lockPath, files::FileLock::Wait::nonBlocking));
    EXPECT_FALSE(session->hardwareEncoder());
    EXPECT_FALSE(session->usesMetal());
    EXPECT_EQ(session->canvas(), (Size{160, 90}));

    // Cancelling throws the recording away: both the package folder and the lock file beside it
    // must go.
    session->cancel();
    EXPECT_FALSE(fs::exists(partialFolder()));
    EXPECT_FALSE(fs::exists(lockPath));
    session->tick(kOrigin + 1);  // does nothing after cancel
}

TEST_F(ClipRecordingSessionTest, FrameRateBelowOneIsRefusedBeforeAnythingIsMade) {
    auto fields = small();
    fields.fps = 0;
    try {
        make(fields);
        FAIL() << "no error";
    } catch (const ClipWriter::WriterError& error) {
        EXPECT_EQ(error.code(), ClipWriter::WriterError::Code::cannotStart);
        EXPECT_EQ(error.text(), "Videoformat");
    }
    // Even the store's root folder is missing, so the frame rate is checked before the first write
    // and a refusal needs no cleaning up.
    EXPECT_FALSE(fs::exists(store->root()));
}

TEST_F(ClipRecordingSessionTest, FinishRightAfterStartGivesOneFrame) {
    auto session = make(small());
    session->start(kOrigin);
    session->screen(solid(160, 90, {.r = 200, .g = 30, .b = 30, .a = 255}));
    // No tick has run, so finish() itself has to write the waiting picture. One frame at 10 fps
    // lasts 0.1 s, and the trim spans that whole length.
    const ClipPackage package = session->finish();
    EXPECT_EQ(package.manifest.state, ClipState::ready());
    EXPECT_DOUBLE_EQ(package.manifest.duration, 0.1);
    EXPECT_DOUBLE_EQ(package.manifest.trim.start, 0);
    EXPECT_DOUBLE_EQ(package.manifest.trim.end, 0.1);
    EXPECT_EQ(package.manifest.transcript, ClipTranscriptState::none);
    EXPECT_EQ(package.url, store->root() / (std::string(kID) + ".varnclip"));
    const auto streams = testing::probeStreams(package.videoURL(), true);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].frames, 1);
    EXPECT_TRUE(fs::exists(package.thumbnailURL()));
    EXPECT_FALSE(fs::exists(package.voiceURL()));
    EXPECT_FALSE(fs::exists(store->partialRoot() / (std::string(kID) + ".lock")));
}

TEST_F(ClipRecordingSessionTest, InterruptionFinishesAPartialClip) {
    auto session = make(small());
    session->start(kOrigin);
    session->screen(solid(160, 90, {.r = 30, .g = 30, .b = 200, .a = 255}));
    // Ten ticks from 0.001 s to 0.901 s give frames 0 to 9, hence a duration of (9 + 1) / 10 = 1.0
    // s. The extra millisecond keeps rounding in kOrigin + i * 0.1 from landing just below a
    // frame's start, which would repeat the previous index.
    for (int i = 0; i < 10; ++i)
        session->tick(kOrigin + i * 0.1 + 0.001);
    // An interruption is not an error: finish() still returns a playable package, and the reason
    // ends up as text in its partial state.
    const ClipPackage package = session->finish(ClipInterruption::sourceGone());
    EXPECT_EQ(package.manifest.state,
              ClipState::partial("Fenster geschlossen oder Bildschirm getrennt"));
    EXPECT_DOUBLE_EQ(package.manifest.duration, 1.0);
    EXPECT_EQ(testing::probeStreams(package.videoURL(), true).at(0).frames, 10);
}

TEST_F(ClipRecordingSessionTest, NoFrameAtAllLeavesAPartialPackage) {
    // With no picture and no tick, finish() depends on its fallback frame. Making that fail is how
    // the recording ends up without a single frame.
    auto session = make(small(), {.failFallbackFrame = true});
    session->start(kOrigin);
    try {
        session->finish();
        FAIL() << "no error";
    } catch (const Session::FinishError& error) {
        EXPECT_EQ(error, Session::FinishError(Session::FinishError::Code::noFrames));
        EXPECT_STREQ(error.what(), "Aufnahme ohne ein einziges Bild, kein Clip entstanden");
    }
    // The exception alone is not enough, since the folder stays behind: its manifest must have
    // moved from recording to partial, with the same text as the error. The empty video file is
    // gone and the lock is free again.
    const auto manifest = ClipManifest::fromJson(
        json::parse(testing::readFile(partialFolder() / "manifest.json")).value());
    EXPECT_EQ(manifest.state,
              ClipState::partial("Aufnahme ohne ein einziges Bild, kein Clip entstanden"));
    EXPECT_FALSE(fs::exists(partialFolder() / "clip.mp4"));
    EXPECT_FALSE(fs::exists(store->partialRoot() / (std::string(kID) + ".lock")));
}

TEST_F(ClipRecordingSessionTest, TimeRulesForClicksCursorAndMarks) {
    auto session = make(small());
    // Before the start: marks count at 0, the rest is dropped.
    session->click({0.1, 0.1}, ClickEvent::Button::left, kOrigin);
    session->setMarks({ClipMark::Pin{.number = 1, .point = {0.5, 0.5}}}, kOrigin - 5);
    session->start(kOrigin);
    session->start(kOrigin + 3);                                         // does not move the origin
    session->click({0.2, 0.2}, ClickEvent::Button::right, kOrigin - 1);  // before the origin
    session->click({0.3, 0.3}, ClickEvent::Button::left, kOrigin + 0.5);
    // NaN compares false with everything, so a check of the form "time before origin" would let it
    // through. It has to be turned away explicitly.
    session->click({0.3, 0.3}, ClickEvent::Button::left, std::nan(""));
    session->cursor({0.1, 0.1}, kOrigin + 1);
    session->cursor({0.2, 0.1}, kOrigin + 1.01);  // 10 ms later
    session->cursor({0.1, 0.1}, kOrigin + 1.03);  // same point
    // The gap is measured from the last point that was kept, not the last one seen. The calls at
    // 1.01 and 1.03 were dropped, so this one is compared with 1.00 and passes, even though it
    // arrives after a later time.
    session->cursor({0.3, 0.1}, kOrigin + 1.02);  // 20 ms later, new point
    // This set comes after the start but is stamped before the origin; it must not add a second
    // snapshot.
    session->setMarks({ClipMark::Pin{.number = 2, .point = {0.5, 0.5}}}, kOrigin - 1);
    (void)session->isCameraLost();  // waits for the queue

    const ClipManifest manifest = session->makeManifest(ClipState::recording());
    ASSERT_EQ(manifest.clicks.size(), 1u);
    EXPECT_DOUBLE_EQ(manifest.clicks[0].time, 0.5);
    EXPECT_EQ(manifest.clicks[0].point, (Point{0.3, 0.3}));
    ASSERT_EQ(manifest.cursor.size(), 2u);
    EXPECT_NEAR(manifest.cursor[1].time, 1.02, 1e-9);
    ASSERT_EQ(manifest.drawing.snapshots().size(), 1u);
    EXPECT_EQ(manifest.drawing.snapshots()[0].time, 0);
    EXPECT_EQ(manifest.drawing.snapshots()[0].marks.size(), 1u);
    session->cancel();
}

TEST_F(ClipRecordingSessionTest, FrameStepsAndProgress) {
    auto session = make(small());
    std::vector<Session::Tick> ticks;
    session->setOnTick([&](const Session::Tick& tick) { ticks.push_back(tick); });
    session->tick(kOrigin + 1);  // before the start: nothing
    session->start(kOrigin);
    session->screen(solid(160, 90, {.r = 10, .g = 200, .b = 10, .a = 255}));
    session->tick(kOrigin - 1);  // before the origin: nothing
    // Rounded down at 10 fps, these times give the indexes 0, 0, 1, 2, 6, 6 and 7. A repeated
    // index writes nothing.
    for (const double d : {0.001, 0.011, 0.101, 0.201, 0.601, 0.651, 0.701})
        session->tick(kOrigin + d);
    // Frames 0, 1, 2, 6 (3 … 5 skipped), 7; 0.01 and 0.65 repeat an index.
    ASSERT_EQ(ticks.size(), 2u);
    // Five frames are written but just two are reported: frames 0 and 6 are, while 1, 2 and 7 pass
    // silently. The jump from 2 to 6 accounts for the three dropped frames.
    EXPECT_DOUBLE_EQ(ticks[0].time, 0);
    EXPECT_EQ(ticks[0].videoFrames, 1);
    EXPECT_DOUBLE_EQ(ticks[1].time, 0.6);
    EXPECT_EQ(ticks[1].droppedFrames, 3);
    const ClipPackage package = session->finish();
    // The length follows the last index, (7 + 1) / 10 = 0.8 s, and not the five frames in the
    // file. Skipped steps therefore do not shorten the clip or shift later events against the
    // picture.
    EXPECT_DOUBLE_EQ(package.manifest.duration, 0.8);
    EXPECT_EQ(testing::probeStreams(package.videoURL(), true).at(0).frames, 5);
}

TEST_F(ClipRecordingSessionTest, CameraStallLosesTheCameraOnce) {
    auto fields = small();
    fields.camera = CameraBoxLayout{};
    fields.cameraStallTimeout = 2;
    auto session = make(fields);
    std::vector<double> lost;
    session->setOnCameraLost([&](double t) { lost.push_back(t); });
    session->start(kOrigin);
    session->camera(solid(64, 48, {.r = 255, .g = 0, .b = 0, .a = 255}), kOrigin + 0.5);
    session->tick(kOrigin + 2.4);  // 1.9 s since the last camera frame
    EXPECT_FALSE(session->isCameraLost());
    // Now 2.1 s have passed since the camera frame at 0.5, more than the timeout of 2. The loss is
    // dated 2.6, the time of the tick that noticed it, not 2.5 when the limit ran out.
    session->tick(kOrigin + 2.6);
    EXPECT_TRUE(session->isCameraLost());
    // Loss is final: a late frame does not bring the camera back, and neither an explicit
    // cameraLost() nor another tick reports it again or moves its end time.
    session->camera(solid(64, 48, {.r = 255, .g = 0, .b = 0, .a = 255}), kOrigin + 2.7);
    session->cameraLost(kOrigin + 2.8);
    session->tick(kOrigin + 5);
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_NEAR(lost[0], 2.6, 1e-9);
    const ClipManifest manifest = session->makeManifest(ClipState::recording());
    ASSERT_TRUE(manifest.camera);
    // The fallback of -1 turns a missing end into a failed comparison instead of an exception.
    EXPECT_NEAR(manifest.camera->endedAt().value_or(-1), 2.6, 1e-9);
    session->cancel();
}

TEST_F(ClipRecordingSessionTest, CameraLayoutIsClampedAndRecorded) {
    auto fields = small();
    fields.camera = CameraBoxLayout{.center = {0.0, 0.0}};
    auto session = make(fields);
    const auto initial = session->cameraLayout();
    ASSERT_TRUE(initial);
    // Moved inside the margins of the canvas.
    EXPECT_GT(initial->center.x, 0);
    EXPECT_GT(initial->center.y, 0);
    session->start(kOrigin);
    session->setCameraLayout(
        CameraBoxLayout{.size = CameraBoxLayout::Size::large, .center = {1.0, 1.0}},
        ClipCameraTrack::Transition::animated, kOrigin + 1);
    const auto moved = session->cameraLayout();
    EXPECT_EQ(moved->size, CameraBoxLayout::Size::large);
    EXPECT_LT(moved->center.x, 1);
    // Two entries: the layout from the configuration and the move at 1 s.
    EXPECT_EQ(session->makeManifest(ClipState::recording()).camera->changes().size(), 2u);

    // Another recording: the lock of the first one is held until it ends.
    auto plain = make(small(), {}, "0B5E2C7A-3F41-4E8B-9D26-7A1C5B3E9F04");
    EXPECT_FALSE(plain->cameraLayout());
    plain->cancel();
    session->cancel();
}

TEST_F(ClipRecordingSessionTest, MicrophoneBecomesTheVoiceTrack) {
    auto fields = small();
    fields.audio = {.microphone = true, .systemAudio = false};
    auto session = make(fields);
    session->start(kOrigin);
    // Interleaved stereo: 4800 pairs, which is 0.1 s at 48 kHz.
    std::vector<float> tone(4800 * 2, 0.25f);
    session->audio(ClipAudioMixer::Source::system, tone, kOrigin);  // system audio is off
    session->audio(ClipAudioMixer::Source::microphone, tone, kOrigin);
    for (int i = 0; i < 10; ++i)
        session->tick(kOrigin + i * 0.1 + 0.001);
    const ClipPackage package = session->finish();
    EXPECT_EQ(package.manifest.transcript, ClipTranscriptState::pending);
    const std::string wav = testing::readFile(package.voiceURL());
    const auto header = WavWriter::readHeader(wav);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->sampleRate, 16000u);
    EXPECT_EQ(header->channels, 1);
    // One second of 16 kHz samples for 1.0 s of video.
    EXPECT_EQ(header->dataBytes, 2u * 16000u);
    const auto streams = testing::probeStreams(package.videoURL(), false);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1].codecName, "aac");
}

TEST_F(ClipRecordingSessionTest, TickerStepsFramesOnTheQueue) {
    auto env = Env::manual();
    auto session = make(small(), {.env = *env});
    std::vector<double> times;
    session->setOnTick([&](const Session::Tick& tick) { times.push_back(tick.time); });
    // The timer reads the Env's monotonic clock; its host times lie just past each frame's start.
    session->start(env->monotonicClock().nowMs() / 1000 - 0.001);
    session->startTicker();
    session->startTicker();  // one timer only
    // Advancing the manual clock is what fires the timer, once per 0.1 s frame step, so no real
    // time passes.
    for (int i = 0; i < 10; ++i)
        env->advance(0.1);
    // Compared exactly, because a reported time is the start of its frame and not the host time a
    // millisecond later. Of the ten frames, every third is reported.
    EXPECT_EQ(times, (std::vector<double>{0, 0.3, 0.6, 0.9}));
    // After cancel() neither the timer nor the queue may keep the session alive; dropping the last
    // pointer here must destroy it.
    std::weak_ptr<Session> weak = session;
    session->cancel();
    session.reset();
    EXPECT_TRUE(weak.expired());
    // A timer left running would fire now, into a session that no longer exists.
    env->advance(1);
}

}  // namespace
}  // namespace varn
