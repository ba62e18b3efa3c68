// Where a chunk of saved meeting audio should end before it goes to speech recognition (in the
// middle of a pause after the minimum length, else in the quietest 120 ms before the maximum),
// and whether a chunk holds speech at all. Works on 16-bit mono samples and their 10 ms frame
// levels. A plain value of parameters; its operations are pure and callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace varn {

struct PauseCutter {
    // Samples per frame whatever the rate: 10 ms at 16 kHz.
    static constexpr std::int64_t frameLength = 160;
    // Frames summed by the forced cut: 120 ms at 16 kHz.
    static constexpr std::int64_t forcedWindowFrames = 12;
    // The forced cut looks at the last seconds before the maximum.
    static constexpr std::int64_t forcedSearchSeconds = 3;
    // A chunk is silent when fewer than this share of its frames reach twice the quiet level.
    static constexpr double voicedShare = 0.03;

    std::int64_t rate = 16000;  // samples per second
    double minChunk = 3.0;      // seconds: no cut before this length
    double maxChunk = 9.0;      // seconds: the longest chunk
    double pause = 0.3;         // seconds of quiet that count as a pause
    float quietRMS = 0.006f;    // frames below this level are quiet

    // The level of each whole 160-sample frame: the root of the mean of (sample / 32768)²;
    // a remainder of fewer than 160 samples is ignored.
    static std::vector<float> frameRMS(std::span<const std::int16_t> samples);

    // The sample index at which to end the chunk; no value when it should not be cut, and
    // none ever when the parameters are not finite or break the limits (minChunk ≤ maxChunk,
    // at least 12 frames between the forced-cut window's start and the maximum). Never fails.
    std::optional<std::int64_t> cut(std::span<const std::int16_t> samples) const;

    // Fewer than 3 % of the frames (at least one counted) reach twice `quietRMS`.
    bool isSilent(std::span<const std::int16_t> samples) const;

    bool operator==(const PauseCutter&) const = default;
};

}  // namespace varn
