/*
 * Records whole clips from scripts and checks the finished package against the script that made
 * it. The script's pictures, tones and events pass through a real recording session into the
 * store, and the tests then probe the encoded streams, measure brightness and pitch at chosen
 * moments, and read the manifest. Flashes in the picture and beeps in the sound mark the same
 * moments, which ties both tracks to one timeline. Scripts that cannot be recorded must be refused
 * before the store writes anything.
 */
#include "varn/recorder/ClipSynth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

#include "varn/core/JournalKeyStore.h"
#include "varn/core/WavWriter.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/ManualEnv.h"
#include "varn/testing/MediaProbe.h"
#include "varn/testing/Sandbox.h"
#include "varn/testing/TestKeys.h"

namespace varn {
namespace {

namespace fs = std::filesystem;

class ClipSynthTest : public testing::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        store.emplace(root() / "Clips", testing::freshKey());
    }
    std::optional<ClipStore> store;
};

// The 16-bit samples of a mono WAV file written by WavWriter.
std::vector<std::int16_t> wavSamples(const std::string& file) {
    // Skips the fixed header in front of the samples. The file must be at least this long, or the
    // unsigned subtraction below wraps to a huge count; the caller therefore reads the header
    // first.
    constexpr std::size_t kHeaderBytes = 44;
    std::vector<std::int16_t> samples((file.size() - kHeaderBytes) / 2);
    // Copied instead of cast, since the bytes of a string need not be aligned for 16-bit values.
    std::memcpy(samples.data(), file.data() + kHeaderBytes, samples.size() * 2);
    return samples;
}

// Amplitude (0…1 of full scale) of a frequency over samples [begin, end) at 16 kHz.
double amplitudeAt(const std::vector<std::int16_t>& samples, std::size_t begin, std::size_t end,
                   double frequency) {
    std::complex<double> sum;
    for (std::size_t i = begin; i < end; ++i) {
        const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / 16000;
        sum += static_cast<double>(samples[i]) * std::polar(1.0, -phase);
    }
    return 2 * std::abs(sum) / static_cast<double>(end - begin) / 32767;
}

TEST_F(ClipSynthTest, DefaultScriptMakesACompleteClip) {
    // The session runs on a manual Env: its queue runs on the test's thread, and its wall clock
    // dates the clip.
    ManualEnv env(1'741'000'000.0);
    const ClipPackage package = ClipSynth::record(ClipSynth::Script{}, *store, {.env = env});
    EXPECT_EQ(package.url.parent_path(), store->root());
    EXPECT_EQ(package.url.filename(), package.id() + ".varnclip");

    const auto streams = testing::probeStreams(package.videoURL(), true);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].codecName, "h264");
    EXPECT_EQ(streams[0].profile, "High");
    EXPECT_EQ(streams[0].width, 1280);
    EXPECT_EQ(streams[0].height, 720);
    EXPECT_EQ(streams[0].frameRate, "30/1");
    // 4 s at 30 fps.
    EXPECT_EQ(streams[0].frames, 120);
    EXPECT_EQ(streams[0].hasBFrames, 0);
    EXPECT_EQ(streams[1].codecName, "aac");
    EXPECT_EQ(streams[1].sampleRate, 48000);
    EXPECT_EQ(streams[1].channels, 2);

    // The flashes whiten exactly the frames at 1.0 s and 2.5 s (the side bar is light grey).
    const auto luma = testing::lumaAt(package.videoURL(), 128, 72);
    ASSERT_EQ(luma.size(), 120u);
    // Frame 30 is 1.0 s and frame 75 is 2.5 s at 30 fps. The neighbours checked below must stay
    // darker, so a flash that comes one frame early is caught.
    EXPECT_GE(luma[30], 228);
    EXPECT_GE(luma[75], 228);
    EXPECT_LE(luma[29], 215);
    EXPECT_LE(luma[31], 215);
    EXPECT_LE(luma[74], 215);

    // The beeps sound on the voice track at the same moments.
    const std::string wav = testing::readFile(package.voiceURL());
    const auto header = WavWriter::readHeader(wav);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->sampleRate, 16000u);
    EXPECT_EQ(header->channels, 1);
    const auto voice = wavSamples(wav);
    ASSERT_EQ(voice.size(), 64000u);
    // At 16 kHz, 1.0 s is sample 16000 and 2.5 s is sample 40000; 800 samples cover the 0.05 s of
    // a beep. The window at 24000, or 1.5 s, lies between the beeps: there the 1000 Hz tone must
    // be gone and the quiet 220 Hz tone must remain.
    EXPECT_GT(amplitudeAt(voice, 16000, 16800, 1000), 0.5);
    EXPECT_GT(amplitudeAt(voice, 40000, 40800, 1000), 0.5);
    EXPECT_LT(amplitudeAt(voice, 24000, 24800, 1000), 0.01);
    EXPECT_GT(amplitudeAt(voice, 24000, 24800, 220), 0.03);

    const auto thumbnail = testing::probeStreams(package.thumbnailURL(), false);
    ASSERT_EQ(thumbnail.size(), 1u);
    EXPECT_EQ(thumbnail[0].width, 640);
    EXPECT_EQ(thumbnail[0].height, 360);

    const ClipManifest& m = package.manifest;
    EXPECT_EQ(m.schema, 1);
    EXPECT_EQ(m.createdAt, 1'741'000'000.0);
    EXPECT_DOUBLE_EQ(m.duration, 4.0);
    EXPECT_EQ(m.pixelWidth, 1280);
    EXPECT_EQ(m.pixelHeight, 720);
    EXPECT_EQ(m.fps, 30);
    EXPECT_EQ(m.source, ClipSource(ClipSource::Display{.displayID = 1}));
    EXPECT_EQ(m.audio, (ClipAudio{.microphone = true, .systemAudio = true}));
    ASSERT_TRUE(m.camera);
    EXPECT_EQ(m.camera->changes().size(), 1u);
    EXPECT_FALSE(m.camera->endedAt());
    EXPECT_TRUE(m.drawing.snapshots().empty());
    EXPECT_DOUBLE_EQ(m.trim.start, 0);
    EXPECT_DOUBLE_EQ(m.trim.end, 4.0);
    EXPECT_DOUBLE_EQ(m.trim.duration(), 4.0);
    EXPECT_TRUE(m.markers.empty());
    EXPECT_TRUE(m.clicks.empty());
    // One point per frame: at 30 fps they are 33 ms apart, wide enough that the session does not
    // thin them out.
    EXPECT_EQ(m.cursor.size(), 120u);
    EXPECT_EQ(m.profile, MeetingPrivacyProfile::privat);
    EXPECT_EQ(m.state, ClipState::ready());
    EXPECT_EQ(m.transcript, ClipTranscriptState::pending);
    EXPECT_FALSE(m.autoZoomOnClick);
    EXPECT_EQ(m.studioStyle, ClipStudioStyle::original);
    EXPECT_FALSE(m.title);
}

TEST_F(ClipSynthTest, ScriptedEventsArriveAtTheirTimes) {
    ClipSynth::Script script;
    script.seconds = 1;
    script.width = 320;
    script.height = 180;
    script.systemAudio = false;
    script.flashes = {};
    script.title = "Demo";
    script.clicks = {{.time = 0.5, .point = {0.25, 0.75}}};
    // Out of order on purpose. Sorted by time they run 1, 2, 3, and the two at 0.4 s must keep
    // their script order; if they were swapped, pin 2 would be the last one left.
    script.marks = {{.time = 0.4, .marks = {ClipMark::Pin{.number = 2, .point = {0.5, 0.5}}}},
                    {.time = 0.2, .marks = {ClipMark::Pin{.number = 1, .point = {0.5, 0.5}}}},
                    {.time = 0.4, .marks = {ClipMark::Pin{.number = 3, .point = {0.5, 0.5}}}}};
    script.cameraChanges = {
        {.time = 0.3,
         .layout = CameraBoxLayout{.size = CameraBoxLayout::Size::large, .center = {0.8, 0.2}}}};
    const ClipPackage package = ClipSynth::record(script, *store);
    const ClipManifest& m = package.manifest;
    EXPECT_EQ(m.audio, (ClipAudio{.microphone = true, .systemAudio = false}));
    EXPECT_EQ(m.title, "Demo");
    ASSERT_EQ(m.clicks.size(), 1u);
    // 0.5 has an exact binary form and survives adding and subtracting the large origin unchanged,
    // so it can be checked more tightly than 0.3 and 0.4 below.
    EXPECT_DOUBLE_EQ(m.clicks[0].time, 0.5);
    EXPECT_EQ(m.clicks[0].point, (Point{0.25, 0.75}));
    // Equal times in script order: the later set replaces the earlier one.
    const auto& snapshots = m.drawing.snapshots();
    ASSERT_EQ(snapshots.size(), 2u);
    // Times pass through host seconds 10000 s away from zero: equal to within rounding.
    EXPECT_NEAR(snapshots[1].time, 0.4, 1e-9);
    EXPECT_EQ(snapshots[1].marks,
              (std::vector<ClipMark>{ClipMark::Pin{.number = 3, .point = {0.5, 0.5}}}));
    ASSERT_EQ(m.camera->changes().size(), 2u);
    EXPECT_NEAR(m.camera->changes()[1].time, 0.3, 1e-9);
    EXPECT_TRUE(m.camera->changes()[1].animated);
    EXPECT_EQ(testing::probeStreams(package.videoURL(), false).size(), 2u);
}

TEST_F(ClipSynthTest, ShortCameraOnlyScriptGivesTheFallbackFrame) {
    ClipSynth::Script script;
    script.seconds = 0.01;  // 0.3 frames: no frame step of its own
    script.width = 160;
    script.height = 90;
    // The script names no camera, so the layout checked below has to be filled in by the session's
    // configuration because of the camera-only source.
    script.camera = std::nullopt;
    script.source = ClipSource::CameraOnly{};
    const ClipPackage package = ClipSynth::record(script, *store);
    ASSERT_TRUE(package.manifest.camera);
    const CameraBoxLayout& layout = package.manifest.camera->initial();
    EXPECT_TRUE(layout.fullscreen);
    EXPECT_EQ(layout.size, CameraBoxLayout::Size::medium);
    // The clip lasts one whole frame at the default 30 fps, longer than the 0.01 s the script
    // asked for.
    EXPECT_DOUBLE_EQ(package.manifest.duration, 1.0 / 30);
    EXPECT_EQ(testing::probeStreams(package.videoURL(), true).at(0).frames, 1);
}

TEST_F(ClipSynthTest, UnplayableScriptsAreRefusedBeforeAnythingIsMade) {
    const auto refused = [&](ClipSynth::Script script, const std::string& text) {
        try {
            (void)ClipSynth::record(script, *store);
            ADD_FAILURE() << "no error for " << text;
        } catch (const ClipWriter::WriterError& error) {
            EXPECT_EQ(error.text(), text);
        }
    };
    // Starts from a default script, which is known to record, and spoils one field, so a refusal
    // can be traced to that field.
    const auto changed = [](auto change) {
        ClipSynth::Script script;
        change(script);
        return script;
    };
    // NaN is not below zero by any comparison, so it needs a refusal of its own beside the
    // negative length.
    refused(changed([](auto& s) { s.seconds = std::nan(""); }), "Videoformat");
    refused(changed([](auto& s) { s.seconds = -1; }), "Videoformat");
    refused(changed([](auto& s) { s.fps = 0; }), "Videoformat");
    refused(changed([](auto& s) { s.audioChunk = 0; }), "Tonspur");
    EXPECT_FALSE(fs::exists(store->root()));
    try {
        (void)ClipSynth::makeBuffer(0, 10);
        ADD_FAILURE() << "no error";
    } catch (const ClipWriter::WriterError& error) {
        EXPECT_EQ(error.text(), "Pixelbuffer 22");
    }
}

TEST(ClipSynthToneTest, BeepsReplaceTheToneForTheirDuration) {
    const std::vector<double> beeps{1.0};
    // The block runs from 0.99 s to 1.09 s, so one call covers tone, beep and tone again: the beep
    // starts at pair 480 and ends at pair 2880.
    const auto samples = ClipSynth::tone(0.99, 4800, 220, 0.05, beeps);
    ASSERT_EQ(samples.size(), 9600u);
    for (std::size_t i = 0; i < 4800; ++i) {
        const double e = 0.99 + static_cast<double>(i) / 48000;
        const bool beep = e >= 1.0 && e < 1.05;
        // The phase comes from absolute time, not from the start of the block, so consecutive
        // blocks join without a jump. The beep takes the tone's place and is not added to it.
        const double expected = beep ? 0.8 * std::sin(2 * std::numbers::pi * 1000 * e)
                                     : 0.05 * std::sin(2 * std::numbers::pi * 220 * e);
        ASSERT_NEAR(samples[2 * i], expected, 1e-6) << i;
        ASSERT_EQ(samples[2 * i], samples[2 * i + 1]);
    }
}

}  // namespace
}  // namespace varn
