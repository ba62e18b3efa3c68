/*
 * Checks three sample conversions on inputs small enough to work out by hand: averaging
 * interleaved channels, changing the sample rate and turning floats into 16-bit integers. Each
 * call takes a vector and returns a vector, so the tests share no state. Besides ordinary values
 * they fix the results for odd channel counts, unusable rates, NaN and empty input.
 */
#include "varn/capture/AudioConvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varn {
namespace {

TEST(AudioConvert, Downmix) {
    // Two channels average to (1 + 3) / 2 = 2 and (0.5 - 0.5) / 2 = 0; the fifth sample has no
    // partner and is dropped.
    const std::vector<float> stereo{1, 3, 0.5f, -0.5f, 9};
    EXPECT_EQ(AudioConvert::downmix(stereo, 2), (std::vector<float>{2, 0}));
    const std::vector<float> three{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(AudioConvert::downmix(three, 3), (std::vector<float>{2, 5}));
    // With one channel or fewer nothing is averaged, so all five samples come back, the unpaired 9
    // included.
    for (int channels : {1, 0, -4})
        EXPECT_EQ(AudioConvert::downmix(stereo, channels), stereo) << channels;
    EXPECT_TRUE(AudioConvert::downmix({}, 2).empty());
}

TEST(AudioConvert, ResampleExamples) {
    // 48 kHz to 16 kHz: means of three consecutive inputs.
    std::vector<float> ramp(4800);
    // Wrapping at 7 makes the window means uneven (1, 4, 7/3 and so on), so a window that starts
    // one sample off shows up.
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i % 7);
    const auto down = AudioConvert::resample(ramp, 48000, 16000);
    ASSERT_EQ(down.size(), 1600u);
    for (std::size_t i = 0; i < down.size(); ++i) {
        const float expected = (ramp[3 * i] + ramp[3 * i + 1] + ramp[3 * i + 2]) / 3.0f;
        ASSERT_FLOAT_EQ(down[i], expected) << i;
    }
    // 8 kHz to 16 kHz: doubled, interpolated, the last sample repeated.
    EXPECT_EQ(AudioConvert::resample(std::vector<float>{0, 1, 3}, 8000, 16000),
              (std::vector<float>{0, 0.5f, 1, 2, 3, 3}));
    // 44.1 kHz: floor(12 / 2.75625) = 4 outputs, windows of two from floor(2.75625 × i).
    const std::vector<float> twelve{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22};
    // The windows start at 0, 2, 5 and 8; the last one gives (16 + 18) / 2 = 17.
    EXPECT_EQ(AudioConvert::resample(twelve, 44100, 16000), (std::vector<float>{1, 5, 11, 17}));
}

TEST(AudioConvert, ResampleReturnsInputOrNothingAtTheEdges) {
    const std::vector<float> input{0.25f, -0.5f, 1};
    struct Case {
        double from;
        double to;
        std::vector<float> expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A zero, negative or NaN source rate returns the input, while such a target rate returns
    // nothing. An infinite source rate also returns nothing, as 3 × 16000 / inf is zero samples.
    const std::vector<Case> cases{
        {0, 16000, input},   {-8000, 16000, input}, {16000, 16000, input},
        {nan, 16000, input}, {48000, 0, {}},        {48000, -16000, {}},
        {48000, nan, {}},    {inf, 16000, {}},      {48000, 1, {}},  // shorter than one sample
        {1, 1e300, {}},                                              // longer than 2^62
    };
    for (const auto& c : cases)
        EXPECT_EQ(AudioConvert::resample(input, c.from, c.to), c.expected) << c.from << "→" << c.to;
    EXPECT_TRUE(AudioConvert::resample({}, 48000, 16000).empty());
}

TEST(AudioConvert, Int16ClampsAndTruncates) {
    // Values are clamped to ±1, scaled by 32767 and cut toward zero: 0.5 becomes 16383.5 and then
    // 16383. The lowest result is therefore -32767, not -32768, and NaN ends at the upper limit.
    const std::vector<float> input{1.0f, 2.0f, std::nanf(""), -1.0f, -5.0f, 0.5f, -0.5f, 0.99999f};
    EXPECT_EQ(
        AudioConvert::int16(input),
        (std::vector<std::int16_t>{32767, 32767, 32767, -32767, -32767, 16383, -16383, 32766}));
    EXPECT_EQ(AudioConvert::int16(std::vector<float>{-std::numeric_limits<float>::infinity(),
                                                     std::numeric_limits<float>::infinity()}),
              (std::vector<std::int16_t>{-32767, 32767}));
    EXPECT_TRUE(AudioConvert::int16({}).empty());
}

}  // namespace
}  // namespace varn
