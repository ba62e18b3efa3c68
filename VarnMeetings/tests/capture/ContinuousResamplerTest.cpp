/*
 * Checks that a resampler fed buffer by buffer gives the same samples as one conversion of the
 * whole signal. A helper cuts the signal by a repeating list of sizes, calls convert on the pieces
 * in order and joins the results; finish then gives what was still waiting and readies the
 * converter for another signal. Seeded noise is compared with AudioConvert::resample, a ramp shows
 * lost or repeated samples, and tones show drift over a minute.
 */
#include "varn/capture/ContinuousResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "varn/capture/AudioConvert.h"

namespace varn {
namespace {

// Buffer sizes, repeated until the signal is used up.
struct SplitPattern {
    std::string name;
    // Needs at least one size above zero: convertInPieces cycles through the list and would
    // otherwise never reach the signal's end.
    std::vector<std::size_t> sizes;
};

// Returns only what convert gave. Output still waiting for a next sample stays in the converter,
// so the caller decides whether to call finish.
std::vector<float> convertInPieces(ContinuousResampler& converter, std::span<const float> signal,
                                   const std::vector<std::size_t>& sizes) {
    std::vector<float> out;
    std::size_t at = 0;
    for (std::size_t piece = 0; at < signal.size(); ++piece) {
        // The last piece is cut to what is left: 10007 samples in pieces of 4096 make 4096, 4096
        // and 1815. A size of 0 leaves the position alone but still moves on in the pattern.
        const std::size_t size = std::min(sizes[piece % sizes.size()], signal.size() - at);
        const auto converted = converter.convert(signal.subspan(at, size));
        out.insert(out.end(), converted.begin(), converted.end());
        at += size;
    }
    return out;
}

std::vector<float> noise(std::size_t length, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> amplitude(-1.0f, 1.0f);
    std::vector<float> signal(length);
    for (float& sample : signal)
        sample = amplitude(generator);
    return signal;
}

std::vector<std::size_t> randomSizes(unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<std::size_t> size(0, 700);
    std::vector<std::size_t> sizes(64);
    for (auto& value : sizes)
        value = size(generator);
    sizes.push_back(1);  // never a pattern of only empty buffers
    return sizes;
}

TEST(ContinuousResampler, BuffersOfAnySizeConvertLikeTheWholeSignal) {
    const std::vector<std::pair<double, double>> rates{
        {48000, 16000}, {44100, 16000}, {96000, 16000}, {32000, 16000},
        {24000, 16000}, {22050, 16000}, {17000, 16000}, {8000, 16000},
        {11025, 16000}, {12000, 16000}, {2000, 16000},  {47999, 16000},
    };
    const std::vector<SplitPattern> patterns{
        {"whole", {1u << 20}},
        {"ones", {1}},
        {"twos", {2}},
        {"threes", {3}},
        {"sevens", {7}},
        {"mic 4096", {4096}},
        {"tap 2048", {2048}},
        {"empties between", {0, 5, 0, 1, 0, 13}},
        {"growing", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"random", randomSizes(7)},
        {"random 2", randomSizes(8)},
    };
    // 10007 = 3 * 3335 + 2, so at 48000 → 16000 two inputs fill no output, and both ways of
    // converting must leave them out.
    const auto signal = noise(10007, 1);
    for (const auto& [from, to] : rates) {
        const auto whole = AudioConvert::resample(signal, from, to);
        for (const auto& pattern : patterns) {
            SCOPED_TRACE(std::to_string(from) + " → " + std::to_string(to) + ", " + pattern.name);
            ContinuousResampler converter(from, to);
            auto pieces = convertInPieces(converter, signal, pattern.sizes);
            // Must be read before finish, which sets the count back to 0.
            EXPECT_EQ(converter.inputCount(), signal.size());
            const auto rest = converter.finish();
            // Only interpolation towards a sample still to come waits for the signal's end.
            if (from > to) {
                EXPECT_TRUE(rest.empty());
            }
            EXPECT_LE(rest.size(), static_cast<std::size_t>(std::ceil(to / from)) + 1);
            pieces.insert(pieces.end(), rest.begin(), rest.end());
            // Stops here on a length mismatch, since the loop below indexes both vectors up to
            // whole.size().
            ASSERT_EQ(pieces.size(), whole.size());
            for (std::size_t i = 0; i < whole.size(); ++i)
                ASSERT_FLOAT_EQ(pieces[i], whole[i]) << "output " << i;
            EXPECT_EQ(converter.inputCount(), 0u) << "finish starts a new signal";
        }
    }
}

TEST(ContinuousResampler, NoInputSampleIsLostOrRepeatedAtBufferEdges) {
    // A ramp shows every input sample's place: the outputs of the means of three are 3i + 1,
    // of the interpolation to twice the rate i / 2, whatever the buffers.
    std::vector<float> ramp(9001);
    // Floats hold whole numbers and halves of this size exactly, so the outputs can be compared
    // without a tolerance.
    std::iota(ramp.begin(), ramp.end(), 0.0f);
    ContinuousResampler down(48000, 16000);
    const auto thirds = convertInPieces(down, ramp, {4096, 2048, 1, 2, 1000});
    // 9001 inputs hold 3000 full groups of three; the last sample, 9000, starts a group that never
    // fills.
    ASSERT_EQ(thirds.size(), 3000u);
    for (std::size_t i = 0; i < thirds.size(); ++i)
        ASSERT_EQ(thirds[i], static_cast<float>(3 * i + 1)) << i;

    ContinuousResampler up(8000, 16000);
    auto halves = convertInPieces(up, ramp, {160, 1, 333});
    EXPECT_EQ(halves.size(), 2 * ramp.size() - 2) << "the last two wait for a next sample";
    for (std::size_t i = 0; i < halves.size(); ++i)
        ASSERT_EQ(halves[i], static_cast<float>(i) / 2) << i;
    // The last two outputs stand at 9000 and 9000.5. With no sample after 9000 to interpolate
    // towards, both take its value.
    EXPECT_EQ(up.finish(), (std::vector<float>{9000, 9000}));
}

TEST(ContinuousResampler, PassesThroughOrGivesNothingAsTheWholeSignalConversionDoes) {
    const std::vector<float> buffer{0.25f, -0.5f, 1};
    // Equal rates, or a source rate that is zero, negative or NaN, hand the input back unchanged.
    for (const auto& [from, to] : std::vector<std::pair<double, double>>{
             {16000, 16000}, {0, 16000}, {-8000, 16000}, {std::nan(""), 16000}}) {
        ContinuousResampler converter(from, to);
        EXPECT_EQ(converter.convert(buffer), buffer) << from << " → " << to;
        EXPECT_TRUE(converter.finish().empty());
    }
    // A target rate that is zero, negative or NaN gives nothing. In the last pair both rates are
    // positive, but 1e300 / 1e-300 overflows to infinity.
    for (const auto& [from, to] : std::vector<std::pair<double, double>>{
             {48000, 0}, {48000, -16000}, {48000, std::nan("")}, {1e300, 1e-300}}) {
        ContinuousResampler converter(from, to);
        EXPECT_TRUE(converter.convert(buffer).empty()) << from << " → " << to;
        EXPECT_TRUE(converter.finish().empty());
    }
    // Fewer samples than one output's worth give nothing until enough have come.
    ContinuousResampler converter(48000, 1);
    // One output needs 48000 inputs here and only three come; finish does not make one from a
    // partly filled group.
    EXPECT_TRUE(converter.convert(buffer).empty());
    EXPECT_TRUE(converter.finish().empty());
}

TEST(ContinuousResampler, ResetStartsANewSignal) {
    const auto signal = noise(5000, 3);
    ContinuousResampler converter(44100, 16000);
    (void)converter.convert(std::span<const float>(signal).first(1234));
    // 1234 inputs at 2.75625 per output end partway through an output, so a position or sum kept
    // over the reset would alter what follows.
    converter.reset();
    EXPECT_EQ(converter.outputCount(), 0u);
    EXPECT_EQ(convertInPieces(converter, signal, {441}),
              AudioConvert::resample(signal, 44100, 16000));
}

// A band-limited signal: speech-band tones below the 8 kHz limit of the 16 kHz track.
double bandLimited(double t) {
    constexpr double kTwoPi = 2 * std::numbers::pi;
    return 0.4 * std::sin(kTwoPi * 310 * t) + 0.3 * std::sin(kTwoPi * 1130 * t + 0.5) +
           0.2 * std::sin(kTwoPi * 2870 * t + 1.0);
}

// Pearson correlation over the shorter length: 1 for the same shape, whatever the gain or offset.
// A constant or empty input gives NaN, which fails EXPECT_GE.
double correlation(const std::vector<float>& a, const std::vector<double>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    double meanA = 0, meanB = 0;
    for (std::size_t i = 0; i < n; ++i) {
        meanA += a[i];
        meanB += b[i];
    }
    meanA /= static_cast<double>(n);
    meanB /= static_cast<double>(n);
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = a[i] - meanA, y = b[i] - meanB;
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return ab / std::sqrt(aa * bb);
}

TEST(ContinuousResampler, TrackBuffersKeepABandLimitedSignalWholeAt16kHz) {
    constexpr double kFrom = 48000;
    constexpr std::size_t kSeconds = 60;
    // 2881234 samples are one more than 960411 groups of three; the integer division for the ideal
    // signal drops the odd one.
    std::vector<float> signal(static_cast<std::size_t>(kFrom) * kSeconds + 1234);
    for (std::size_t j = 0; j < signal.size(); ++j)
        signal[j] = static_cast<float>(bandLimited(static_cast<double>(j) / kFrom));
    // Each output is the mean of three inputs, so it stands for the middle one's time.
    constexpr double kWindowCentre = 1 / kFrom;
    std::vector<double> ideal(signal.size() / 3);
    // Output 1 is the mean of inputs 3, 4 and 5, and 1/16000 + 1/48000 s is the time of input 4.
    for (std::size_t i = 0; i < ideal.size(); ++i)
        ideal[i] = bandLimited(static_cast<double>(i) / AudioConvert::kSpeechRate + kWindowCentre);

    for (const auto& buffers : std::vector<SplitPattern>{{"microphone", {4096}},
                                                         {"tap fragments", {2048}},
                                                         {"tap fragments, uneven", {2048, 1987}}}) {
        SCOPED_TRACE(buffers.name);
        ContinuousResampler converter(kFrom, AudioConvert::kSpeechRate);
        const auto converted = convertInPieces(converter, signal, buffers.sizes);
        EXPECT_EQ(converted.size(), ideal.size());
        // Not 1, because a mean of three weakens the higher tones slightly, the one at 2870 Hz to
        // about 0.95.
        EXPECT_GE(correlation(converted, ideal), 0.99);
        // The last second still lines up: no drift from buffer to buffer.
        const auto lastSecond = static_cast<std::ptrdiff_t>(ideal.size()) - 16000;
        EXPECT_GE(correlation(std::vector<float>(converted.begin() + lastSecond, converted.end()),
                              std::vector<double>(ideal.begin() + lastSecond, ideal.end())),
                  0.99);
    }
}

}  // namespace
}  // namespace varn
