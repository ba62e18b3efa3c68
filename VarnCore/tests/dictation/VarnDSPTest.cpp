/*
 * Checks rendered cues as plain sample vectors. The loops run over the sounds and themes and use a
 * sound's enum value as the index into the length and level tables. To look at the timecode mark
 * alone, a cue is rendered with and without it and the two are subtracted. The tests share no
 * state, so their order does not matter.
 */
#include "varn/dictation/VarnDSP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace varn {
namespace {

using Timecode = VarnDSP::Timecode;

// Gives 0 when no sample is left from the start index on. std::max keeps the old peak when the new
// sample is NaN, so a NaN goes unnoticed here.
float peakOf(const std::vector<float>& samples, std::size_t from = 0) {
    float peak = 0;
    for (std::size_t i = from; i < samples.size(); ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

std::string name(VarnSound sound, VarnTheme theme) {
    return std::to_string(static_cast<int>(sound)) + "/" + std::to_string(static_cast<int>(theme));
}

TEST(VarnDSPTest, EveryCueHasItsLengthPeakAndSilentEnd) {
    const std::int64_t lengthsMs[] = {120, 140, 240, 280, 80};
    for (const VarnSound sound : allVarnSounds) {
        const auto index = static_cast<std::size_t>(sound);
        // Multiplied out on both sides so that no division can round: 140 ms at 44100 Hz is 140 *
        // 44100 / 1000 = 6174 samples.
        EXPECT_EQ(VarnDSP::lengths[index] * 1000, lengthsMs[index] * VarnDSP::sampleRate);
        for (const VarnTheme theme : allVarnThemes) {
            SCOPED_TRACE(name(sound, theme));
            const std::vector<float> cue = VarnDSP::render(sound, theme, Timecode::none);
            ASSERT_EQ(static_cast<std::int64_t>(cue.size()), VarnDSP::lengths[index]);
            // Decibels to amplitude: a level of -8 gives 10^(-0.4), about 0.398.
            const double level = std::pow(10, VarnDSP::levels[index] / 20);
            EXPECT_NEAR(peakOf(cue), level, 1e-6);
            EXPECT_EQ(cue.back(), 0.0f);
            // Needed beside the peak check, because peakOf passes over NaN.
            EXPECT_TRUE(
                std::all_of(cue.begin(), cue.end(), [](float x) { return std::isfinite(x); }));
            // A second render must match sample for sample; the subtraction in the next test
            // depends on that.
            EXPECT_EQ(VarnDSP::render(sound, theme, Timecode::none), cue);
        }
    }
}

TEST(VarnDSPTest, ThemesDifferAndTheMarkDoesNot) {
    for (const VarnSound sound : allVarnSounds) {
        SCOPED_TRACE(static_cast<int>(sound));
        const auto studio = VarnDSP::render(sound, VarnTheme::studio, Timecode::none);
        EXPECT_NE(VarnDSP::render(sound, VarnTheme::ceramic, Timecode::none), studio);
        EXPECT_NE(VarnDSP::render(sound, VarnTheme::timber, Timecode::none), studio);

        // The mark is what the timecode adds: the same under every theme, only in the first
        // 1024 samples, 30 dB below the peak, and different for every sound.
        std::vector<double> first;
        for (const VarnTheme theme : allVarnThemes) {
            const auto plain = VarnDSP::render(sound, theme, Timecode::none);
            const auto marked = VarnDSP::render(sound, theme, Timecode::mark);
            ASSERT_EQ(marked.size(), plain.size());
            EXPECT_EQ(VarnDSP::render(sound, theme, Timecode::mark), marked);
            std::vector<double> mark(plain.size());
            for (std::size_t i = 0; i < plain.size(); ++i)
                mark[i] = static_cast<double>(marked[i]) - static_cast<double>(plain[i]);
            // Exact zero is expected here, because past the mark both renders must hold identical
            // floats.
            EXPECT_TRUE(
                std::all_of(mark.begin() + 1024, mark.end(), [](double x) { return x == 0; }));
            const double level =
                std::pow(10, VarnDSP::levels[static_cast<std::size_t>(sound)] / 20);
            // The comparison ranks by magnitude but max_element returns the signed sample, hence
            // the outer fabs.
            const double markPeak =
                std::fabs(*std::max_element(mark.begin(), mark.end(), [](double a, double b) {
                    return std::fabs(a) < std::fabs(b);
                }));
            EXPECT_GT(markPeak, 0);
            // 0.0316227766 is 10^(-30/20). The factor 2 leaves about 6 dB of room above that, and
            // 1e-6 covers float rounding.
            EXPECT_LT(markPeak, level * 0.0316227766 * 2 + 1e-6);
            if (first.empty()) {
                first = mark;
            } else {
                // Not compared exactly: the marked samples are floats rounded around cue values
                // that differ by theme, so the differences carry different rounding errors.
                for (std::size_t i = 0; i < 1024; ++i)
                    ASSERT_NEAR(mark[i], first[i], 1e-6) << i;
            }
        }
    }
    const auto a = VarnDSP::render(VarnSound::recordStart, VarnTheme::studio, Timecode::mark);
    const auto b = VarnDSP::render(VarnSound::recordStop, VarnTheme::studio, Timecode::mark);
    const auto pa = VarnDSP::render(VarnSound::recordStart, VarnTheme::studio, Timecode::none);
    const auto pb = VarnDSP::render(VarnSound::recordStop, VarnTheme::studio, Timecode::none);
    // The plain cue is taken off each side first, otherwise the two cues themselves could make the
    // values differ.
    EXPECT_NE(a[10] - pa[10], b[10] - pb[10]);
}

TEST(VarnDSPTest, RewriteDoneSweepsBeforeItsStrikes) {
    const auto cue = VarnDSP::render(VarnSound::rewriteDone, VarnTheme::timber, Timecode::none);
    // The sweep rises and falls in the first 7900 samples; silence until the first strike.
    EXPECT_GT(peakOf(std::vector<float>(cue.begin() + 3000, cue.begin() + 5000)), 1e-3);
    // The first strike is at sample 8379, which is 190 ms at 44100 Hz. The window ends just before
    // it and begins 300 samples after the sweep's end.
    const float gap = peakOf(std::vector<float>(cue.begin() + 8200, cue.begin() + 8379));
    const float strikes = peakOf(std::vector<float>(cue.begin() + 8379, cue.end()));
    // With strikes near 0.398 the gap has to stay below about 0.02.
    EXPECT_LT(gap, strikes / 20);
    EXPECT_NEAR(strikes, std::pow(10, -8.0 / 20), 1e-6);
}

TEST(VarnDSPTest, RawValues) {
    EXPECT_EQ(varnSound(4), VarnSound::pasteTick);
    // A number just past either end of the enum gives no value instead of an undeclared
    // enumerator.
    EXPECT_EQ(varnSound(5), std::nullopt);
    EXPECT_EQ(varnSound(-1), std::nullopt);
    EXPECT_EQ(varnTheme(2), VarnTheme::timber);
    EXPECT_EQ(varnTheme(3), std::nullopt);
    EXPECT_LT(VarnSound::recordStart, VarnSound::pasteTick);
}

}  // namespace
}  // namespace varn
