/*
 * Checks where PauseCutter splits 16-bit audio, how it measures frame levels, which parameters
 * make it refuse, and what counts as silence. The inputs are built from whole frames of 160
 * samples, so an expected cut reads as a frame number times 160. With the default parameters there
 * are 100 frames per second: the minimum is 300 frames, the maximum 900 and a pause 30.
 */
#include "varn/capture/PauseCutter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CaptureTestSupport.h"

namespace varn {
namespace {

using testing::kLoud;

// One 160-sample frame per entry, every sample of a frame at that value.
std::vector<std::int16_t> framesOf(const std::vector<std::int16_t>& values) {
    std::vector<std::int16_t> samples;
    for (const std::int16_t value : values)
        samples.insert(samples.end(), 160, value);
    return samples;
}

// `frames` loud frames with the frames [quietFrom, quietTo) silent.
std::vector<std::int16_t> speech(std::size_t frames, std::size_t quietFrom = 0,
                                 std::size_t quietTo = 0) {
    // Without a quiet range all frames are loud. The range is half open and is clipped at the end
    // of the signal.
    std::vector<std::int16_t> values(frames, kLoud);
    for (std::size_t i = quietFrom; i < quietTo && i < frames; ++i)
        values[i] = 0;
    return framesOf(values);
}

TEST(PauseCutter, FrameLevels) {
    // One sample short of a frame gives no level at all.
    EXPECT_TRUE(PauseCutter::frameRMS(std::vector<std::int16_t>(159, 1000)).empty());
    std::vector<std::int16_t> samples = framesOf({16384, -8192});
    samples.insert(samples.end(), 159, 32767);  // an incomplete frame is ignored
    // Levels are relative to 32768: 16384 gives 0.5, and -8192 gives 0.25 because the RMS drops
    // the sign. Both are exact in binary, so comparing floats for equality works.
    EXPECT_EQ(PauseCutter::frameRMS(samples), (std::vector<float>{0.5f, 0.25f}));
}

TEST(PauseCutter, CutPoints) {
    PauseCutter eightKilohertz;
    eightKilohertz.rate = 8000;  // 50 frames per second: m 150, M 450, p 15
    // Frames 700 to 711 are softer but no pause: 1000 / 32768 is about 0.03, well above the quiet
    // level of 0.006. They matter only once a cut is forced.
    std::vector<std::int16_t> quietest = speech(900);
    for (std::size_t i = 700 * 160; i < 712 * 160; ++i)
        quietest[i] = 1000;
    // A pause is complete at its 30th quiet frame, and the cut lies 15 frames before that one.
    // Quiet frames 290 to 340 count from 300, are complete at 329 and cut at 314. A forced cut
    // falls in the middle of a 12-frame window: 600 + 6 = 606, or 700 + 6 = 706.
    const struct {
        const char* name;
        PauseCutter cutter;
        std::vector<std::int16_t> samples;
        std::optional<std::int64_t> cut;
    } cases[] = {
        {"pause after the minimum", {}, speech(500, 320, 350), (349 - 15) * 160},
        {"pause counted from the minimum only", {}, speech(500, 290, 341), 314 * 160},
        {"too short to cut after a pause", {}, speech(320, 300, 320), std::nullopt},
        {"no pause, not yet at the maximum", {}, speech(600), std::nullopt},
        {"forced, all windows equal: the earliest", {}, speech(900), 606 * 160},
        {"forced, at the quietest 120 ms", {}, quietest, 706 * 160},
        {"a pause beyond the maximum is not looked at", {}, speech(1000, 950, 1000), 606 * 160},
        {"8 kHz: frames of 20 ms", eightKilohertz, speech(300, 200, 215), (214 - 7) * 160},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.cutter.cut(c.samples), c.cut) << c.name;
}

TEST(PauseCutter, LevelAtTheQuietThresholdIsNotQuiet) {
    PauseCutter cutter;
    // The comparison with the quiet level is strict, so a frame exactly at it is still loud. 500
    // frames are below the maximum, so no forced cut can hide the result.
    cutter.quietRMS = 0.25f;  // 8192 / 32768 exactly
    std::vector<std::int16_t> values(500, kLoud * 4);
    for (std::size_t i = 320; i < 350; ++i)
        values[i] = 8192;
    EXPECT_EQ(cutter.cut(framesOf(values)), std::nullopt);
    // One step lower, the same 30 frames are a pause.
    for (std::size_t i = 320; i < 350; ++i)
        values[i] = 8191;
    EXPECT_EQ(cutter.cut(framesOf(values)), (349 - 15) * 160);
}

TEST(PauseCutter, ParametersOutsideTheLimitsNeverCut) {
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto infinity = std::numeric_limits<double>::infinity();
    // Limits are checked in frames: a maximum of 0.1 s is 10 frames, fewer than the 12 of a
    // window, and a rate of 100 is less than one 160-sample frame per second.
    const struct {
        const char* name;
        PauseCutter cutter;
    } cases[] = {
        {"minimum above maximum", {.minChunk = 9.5}},
        {"window too short for 12 frames", {.minChunk = 0.0, .maxChunk = 0.1}},
        {"negative minimum", {.minChunk = -1.0}},
        {"minimum not a number", {.minChunk = nan}},
        {"maximum infinite", {.maxChunk = infinity}},
        {"pause not a number", {.pause = nan}},
        {"pause huge", {.pause = 1e300}},
        {"quiet level not a number", {.quietRMS = std::numeric_limits<float>::quiet_NaN()}},
        {"rate below one frame per second", {.rate = 100}},
        {"negative rate", {.rate = -16000}},
        {"largest rate", {.rate = std::numeric_limits<std::int64_t>::max()}},
    };
    // Long enough for a forced cut and with a pause as well, so a missing cut can come only from
    // the parameters. The assertion below proves that the defaults do cut it.
    const std::vector<std::int16_t> wouldCut = speech(900, 320, 350);
    ASSERT_TRUE(PauseCutter().cut(wouldCut));
    for (const auto& c : cases)
        EXPECT_EQ(c.cutter.cut(wouldCut), std::nullopt) << c.name;
    EXPECT_EQ(PauseCutter{.pause = 0.0}.cut(speech(500, 320, 350)), 320 * 160)
        << "a pause shorter than a frame counts as one frame";
}

TEST(PauseCutter, Silence) {
    // Spreads the loud frames seven apart over 100 frames; the rest is zero.
    const auto withLoudFrames = [](std::size_t loud) {
        std::vector<std::int16_t> values(100, 0);
        // 0.012 = twice the quiet level; 394 / 32768 ≈ 0.01202.
        for (std::size_t i = 0; i < loud; ++i)
            values[i * 7] = 394;
        return framesOf(values);
    };
    const PauseCutter cutter;
    // Two loud frames in 100 still pass as silence, a third does not.
    EXPECT_TRUE(cutter.isSilent(withLoudFrames(2)));
    EXPECT_FALSE(cutter.isSilent(withLoudFrames(3)));
    // However loud, 159 samples hold no complete frame, so there is no level to judge and the
    // result is the same as for empty input.
    EXPECT_TRUE(cutter.isSilent(std::vector<std::int16_t>(159, kLoud)));
    EXPECT_TRUE(cutter.isSilent({}));
    EXPECT_FALSE(cutter.isSilent(speech(1)));
}

}  // namespace
}  // namespace varn
