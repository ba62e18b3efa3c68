/*
 * Decides where to cut running audio into chunks, preferring a pause and forcing a cut once the
 * maximum length is reached. cut converts the settings to frame counts, measures each frame's
 * level through frameRMS and returns a sample count from the front of its input. No value means
 * that more audio is needed or that the settings can't be used. isSilent judges a stretch from the
 * same levels.
 */
#include "varn/capture/PauseCutter.h"

#include <cmath>
#include <limits>

namespace varn {

namespace {

// Frame counts beyond this come from nonsense parameters; refusing them keeps every
// conversion and index in range.
constexpr double kMaxFrameCount = 1e15;

// Lengths here are in frames of frameLength samples, not in samples or seconds.
struct FrameCounts {
    std::int64_t perSecond = 0;
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::int64_t pause = 0;
};

// seconds × frames per second truncated toward zero; no value when out of range.
std::optional<std::int64_t> frames(double seconds, std::int64_t perSecond) {
    const double value = std::trunc(seconds * static_cast<double>(perSecond));
    if (!std::isfinite(value) || value < -kMaxFrameCount || value > kMaxFrameCount)
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

std::optional<FrameCounts> frameCounts(const PauseCutter& cutter) {
    if (!std::isfinite(cutter.quietRMS) || cutter.rate < 0) return std::nullopt;
    FrameCounts counts;
    counts.perSecond = cutter.rate / PauseCutter::frameLength;
    const auto minimum = frames(cutter.minChunk, counts.perSecond);
    const auto maximum = frames(cutter.maxChunk, counts.perSecond);
    const auto pause = frames(cutter.pause, counts.perSecond);
    if (!minimum || !maximum || !pause) return std::nullopt;
    if (!(cutter.minChunk <= cutter.maxChunk) || *minimum < 0) return std::nullopt;
    counts.minimum = *minimum;
    counts.maximum = *maximum;
    // With a pause of 0, the first loud frame would match quiet == pause in cut and be taken for
    // one.
    counts.pause = std::max<std::int64_t>(*pause, 1);
    const std::int64_t windowStart = std::max(
        counts.minimum, counts.maximum - PauseCutter::forcedSearchSeconds * counts.perSecond);
    // At least one forced window must fit between the start of the search and the maximum, or the
    // forced search would have no candidate.
    if (windowStart > counts.maximum - PauseCutter::forcedWindowFrames) return std::nullopt;
    return counts;
}

}  // namespace

// Levels run from 0 to 1: a frame filled with 16384 gives 0.5. An incomplete last frame is left
// out.
std::vector<float> PauseCutter::frameRMS(std::span<const std::int16_t> samples) {
    std::vector<float> levels;
    const std::size_t count = samples.size() / static_cast<std::size_t>(frameLength);
    levels.reserve(count);
    for (std::size_t frame = 0; frame < count; ++frame) {
        double sum = 0;
        for (const std::int16_t sample :
             samples.subspan(frame * frameLength, static_cast<std::size_t>(frameLength))) {
            const double value = sample / 32768.0;
            sum += value * value;
        }
        levels.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(frameLength))));
    }
    return levels;
}

std::optional<std::int64_t> PauseCutter::cut(std::span<const std::int16_t> samples) const {
    const auto counts = frameCounts(*this);
    if (!counts) return std::nullopt;
    const std::vector<float> levels = frameRMS(samples);
    const auto n = static_cast<std::int64_t>(levels.size());
    // Too short to hold a whole pause after the minimum.
    if (n < counts->minimum + counts->pause) return std::nullopt;

    // The middle of the first pause that lies wholly after the minimum length.
    std::int64_t quiet = 0;
    const std::int64_t searchEnd = std::min(n, counts->maximum);
    // Counting starts at the minimum, so quiet frames before it don't add to a pause.
    for (std::int64_t j = counts->minimum; j < searchEnd; ++j) {
        quiet = levels[static_cast<std::size_t>(j)] < quietRMS ? quiet + 1 : 0;
        // With a pause of 12 frames and quiet from frame 150, the count reaches 12 at j = 161, and
        // the cut falls at the start of frame 155.
        if (quiet == counts->pause) return (j - counts->pause / 2) * frameLength;
    }
    if (n < counts->maximum) return std::nullopt;

    // Forced: the middle of the quietest 120 ms of the last seconds before the maximum.
    const std::int64_t lo =
        std::max(counts->minimum, counts->maximum - forcedSearchSeconds * counts->perSecond);
    // The last window ends at the maximum, which n has reached, so k stays inside levels.
    const std::int64_t hi = counts->maximum - forcedWindowFrames;
    std::int64_t best = lo;
    double bestSum = std::numeric_limits<double>::infinity();
    for (std::int64_t start = lo; start <= hi; ++start) {
        double sum = 0;
        for (std::int64_t k = start; k < start + forcedWindowFrames; ++k)
            sum += levels[static_cast<std::size_t>(k)];
        // The strict comparison keeps the earliest of equally quiet windows.
        if (sum < bestSum) {
            bestSum = sum;
            best = start;
        }
    }
    return (best + forcedWindowFrames / 2) * frameLength;
}

// A frame is voiced from twice quietRMS upwards, a stricter limit than the one for pauses. Input
// shorter than a frame counts as 0 voiced of 1, so it is silent for any positive voicedShare.
bool PauseCutter::isSilent(std::span<const std::int16_t> samples) const {
    const std::vector<float> levels = frameRMS(samples);
    std::size_t voiced = 0;
    for (const float level : levels)
        if (level >= 2 * quietRMS) ++voiced;
    const auto frames = static_cast<double>(std::max<std::size_t>(levels.size(), 1));
    return static_cast<double>(voiced) / frames < voicedShare;
}

}  // namespace varn
