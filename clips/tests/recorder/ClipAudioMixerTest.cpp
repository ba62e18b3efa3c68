/*
 * Feeds constant blocks into the mixer and checks the sum, the frame counters and the voice
 * conversion. Samples are interleaved stereo at 48000 frames per second, so buffer sizes are twice
 * the frame counts. push places a block by its time, and pull, flush and mix then emit from the
 * current position onwards; frames already emitted cannot be changed, which is why late input is
 * counted and dropped.
 */
#include "varn/recorder/ClipAudioMixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varn {
namespace {

using Source = ClipAudioMixer::Source;

std::vector<float> constant(std::size_t frames, float value) {
    return std::vector<float>(2 * frames, value);
}

// Expected output above the knee at 0.95; excess is (sum - 0.95) / 0.05, so a sum of 1.0 gives 1
// and 1.08 gives 2.6.
float limited(float excess) {
    return 0.95f + 0.05f * std::tanh(excess);
}

TEST(ClipAudioMixerTest, SoftLimitsTheSum) {
    ClipAudioMixer mixer(0);
    mixer.push(Source::microphone, constant(480, 1.0f), 0);
    const auto block = mixer.pull(0.01);
    EXPECT_EQ(block.startFrame, 0);
    ASSERT_EQ(block.samples.size(), 960u);
    for (float x : block.samples)
        EXPECT_NEAR(x, limited(1.0f), 1e-6f);
    EXPECT_EQ(mixer.emittedFrames(), 480);

    ClipAudioMixer both(0);
    both.push(Source::microphone, constant(100, 0.6f), 1);
    both.push(Source::system, constant(100, 0.6f), 1);
    both.push(Source::system, constant(100, -0.6f), 1.1);
    // 1.1 s is frame 52800, so the flush ends halfway through the last block. At frame 48000 the
    // sum is 0.6 + 0.8 * 0.6 = 1.08; at 52800 only the system source is left, giving -0.48.
    const auto mixed = both.flush(1.1 + 50.0 / 48000);
    ASSERT_EQ(mixed.samples.size(), 2u * (52800 + 50));
    EXPECT_EQ(mixed.samples[0], 0.0f);                            // silence before 1 s
    EXPECT_NEAR(mixed.samples[2 * 48000], limited(2.6f), 1e-6f);  // 1.08 limited
    EXPECT_NEAR(mixed.samples[2 * 52800 + 1], -0.48f, 1e-6f);     // under the knee
}

TEST(ClipAudioMixerTest, OverwritesRepeatedBlocksAndDropsLateOnes) {
    ClipAudioMixer mixer(0);
    mixer.push(Source::microphone, constant(10, 0.5f), 0);
    // The same source at the same time replaces the first block; adding would give 1.0 before
    // limiting instead of 0.5.
    mixer.push(Source::microphone, constant(10, 0.5f), 0);
    auto block = mixer.mix(10);
    for (float x : block.samples)
        EXPECT_EQ(x, 0.5f);

    // Entirely before the mix position: counted whole.
    mixer.push(Source::system, constant(5, 0.1f), 0);
    EXPECT_EQ(mixer.lateFramesDropped(), 5);
    // Straddling it: only the later part stays.
    mixer.push(Source::system, constant(8, 0.25f), 6.0 / 48000);
    // The block covers frames 6 to 13 and the position is 10: four frames are late, added to the
    // five before, and 10 to 13 remain.
    EXPECT_EQ(mixer.lateFramesDropped(), 9);
    block = mixer.mix(14);
    EXPECT_EQ(block.startFrame, 10);
    ASSERT_EQ(block.samples.size(), 8u);
    EXPECT_NEAR(block.samples[0], 0.2f, 1e-6f);  // system gain 0.8
    // A target behind the position yields nothing and does not move it back.
    EXPECT_EQ(mixer.mix(12).samples.size(), 0u);
    EXPECT_EQ(mixer.emittedFrames(), 14);
}

TEST(ClipAudioMixerTest, LatencyAndRefusedInput) {
    ClipAudioMixer mixer(0.2);
    mixer.push(Source::microphone, constant(48, 0.5f), 0);
    // With 0.2 s of latency, the time to mix up to is still negative at 0.1 s.
    const auto early = mixer.pull(0.1);
    EXPECT_TRUE(early.samples.empty());
    EXPECT_EQ(mixer.emittedFrames(), 0);

    const double bad[] = {std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(), 1e20, -1e20};
    for (double t : bad) {
        mixer.push(Source::microphone, constant(4, 1.0f), t);
        EXPECT_TRUE(mixer.flush(t).samples.empty()) << t;
    }
    // A single sample is half a stereo frame, so the block is refused; the microphone buffer stays
    // at the 96 samples of the first push.
    mixer.push(Source::microphone, std::vector<float>{1.0f}, 0);
    // A block far in the future is counted apart and holds no memory.
    mixer.push(Source::system, constant(4, 1.0f), 3600);
    EXPECT_EQ(mixer.aheadFramesDropped(), 4);
    EXPECT_TRUE(mixer.buffer(Source::system).empty());
    // Just inside the window is kept.
    mixer.push(Source::system, constant(4, 1.0f), 60.1);
    // The buffer reaches from frame 0 to the end of the block, 60.1 * 48000 + 4 frames, with the
    // gap included.
    EXPECT_EQ(mixer.buffer(Source::system).size(), 2u * (2884800u + 4u));
    EXPECT_EQ(mixer.buffer(Source::microphone).size(), 96u);
    EXPECT_EQ(mixer.lateFramesDropped(), 0);
}

TEST(ClipAudioMixerTest, SourcesAndVoiceTrack) {
    EXPECT_EQ(ClipAudioMixer::source(0), Source::microphone);
    EXPECT_EQ(ClipAudioMixer::source(1), Source::system);
    EXPECT_EQ(ClipAudioMixer::source(2), std::nullopt);

    EXPECT_EQ(ClipAudioMixer::voice16k(std::vector<float>(12, 0.5f)).size(), 2u);
    // Three stereo frames, six samples, make one voice sample; the incomplete group of four at the
    // end is dropped.
    EXPECT_EQ(ClipAudioMixer::voice16k(std::vector<float>(10, 0.5f)).size(), 1u);
    const std::vector<float> groups{0.5f, 0.5f,  0.5f, 0.5f, 0.5f, 0.5f,   // 0.5
                                    1,    1,     1,    1,    1,    1,      // full scale
                                    -2,   -2,    -2,   -2,   -2,   -2,     // clamped
                                    0.3f, -0.3f, 0,    0,    0,    0.6f};  // 0.1
    const auto voice = ClipAudioMixer::voice16k(groups);
    ASSERT_EQ(voice.size(), 4u);
    // The group's mean is scaled by 32767 and truncated: 16383.5 becomes 16383 and 3276.7 becomes
    // 3276. Clamping comes first, so -2 ends at -32767.
    EXPECT_EQ(voice[0], 16383);
    EXPECT_EQ(voice[1], 32767);
    EXPECT_EQ(voice[2], -32767);
    EXPECT_EQ(voice[3], 3276);
    std::vector<float> nan(6, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(ClipAudioMixer::voice16k(nan)[0], 32767);
}

}  // namespace
}  // namespace varn
