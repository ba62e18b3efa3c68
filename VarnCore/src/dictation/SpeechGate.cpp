/*
 * Decides from signal level, and later from the recogniser's confidence, whether a dictation
 * should be turned down. pre() works on the samples: they become one decibel level per frame, the
 * levels give a noise floor and a threshold, and the time spent above it must reach a minimum.
 * post() works on the finished text. Both return a German reason for refusal, or nullopt to let
 * the dictation pass. Neither asks enabled(), so the caller has to consult the switch.
 */
#include "varn/dictation/SpeechGate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "varn/platform/EnvironmentVariables.h"
#include "varn/platform/Text.h"
#include "varn/platform/UserDefaults.h"

namespace varn {

namespace {

constexpr double kGateSampleRate = 16000;
// Turns frame counts into seconds, so it has to agree with SpeechGate::frame: at 16000 samples a
// second, 0.02 s is 320 samples.
constexpr double kGateFrameSeconds = 0.02;
constexpr float kSilenceDb = -120;
// Matches kSilenceDb, since 10 · log10(1e-12) is −120. Changing one without the other would put a
// jump in the scale near silence.
constexpr float kSilentMeanSquare = 1e-12f;
// Quiet frames between two loud ones that still belong to one run.
constexpr std::int64_t kMaxRunGap = 3;
constexpr double kFloorPercentile = 0.1;
constexpr double kMedian = 0.5;
constexpr double kTopPercentile = 0.95;
constexpr const char* kEnvironmentSwitch = "ORVANTA_SPEECH_GATE";
constexpr const char* kDefaultsKey = "speechGate";

// Reads one whole frame from the pointer, which the caller must guarantee. The step of four also
// needs SpeechGate::frame to be a multiple of four, or the inner loop would read past the frame.
float meanSquare(const float* samples) {
    // Four partial sums, so the loop can use vector registers without reordering a single sum.
    float partial[4] = {0, 0, 0, 0};
    for (std::int64_t i = 0; i < SpeechGate::frame; i += 4) {
        for (std::int64_t j = 0; j < 4; ++j)
            partial[j] += samples[i + j] * samples[i + j];
    }
    return (partial[0] + partial[1] + partial[2] + partial[3]) /
           static_cast<float>(SpeechGate::frame);
}

std::size_t wordCount(std::string_view text) {
    std::size_t count = 0;
    bool inWord = false;
    for (const char32_t c : text::toScalars(text)) {
        if (text::isWhiteSpace(c)) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++count;
        }
    }
    return count;
}

}  // namespace

// Samples after the last whole frame are ignored, and input shorter than one frame gives an empty
// list.
std::vector<float> SpeechGate::frameDb(std::span<const float> samples) {
    const auto frames = static_cast<std::int64_t>(samples.size()) / frame;
    std::vector<float> levels;
    levels.reserve(static_cast<std::size_t>(frames));
    for (std::int64_t k = 0; k < frames; ++k) {
        const float ms = meanSquare(samples.data() + k * frame);
        // The comparison keeps log10 away from zero; a mean square that is not a number also fails
        // it and reads as silence.
        levels.push_back(ms > kSilentMeanSquare ? 10 * std::log10(ms) : kSilenceDb);
    }
    return levels;
}

float SpeechGate::percentile(const std::vector<float>& levels, double p) {
    if (levels.empty()) return kSilenceDb;
    std::vector<float> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const double position = p * static_cast<double>(sorted.size() - 1);
    std::size_t index = 0;
    // Held inside the list; a fraction that is not a number reads as the first.
    if (position >= static_cast<double>(sorted.size() - 1)) {
        index = sorted.size() - 1;
    } else if (position > 0) {
        index = static_cast<std::size_t>(position);
    }
    return sorted[index];
}

SpeechGate::Features SpeechGate::features(std::span<const float> samples, float margin,
                                          float absMin) {
    const std::vector<float> levels = frameDb(samples);
    const float floor = percentile(levels, kFloorPercentile);
    // A noisy room raises the threshold with its floor, while absMin stops faint sounds in a very
    // quiet one from counting as loud.
    const float threshold = std::max(absMin, floor + margin);

    std::int64_t loud = 0;
    std::int64_t longest = 0;
    std::int64_t run = 0;  // the current run, 0 before the first loud frame or after a long gap
    std::int64_t gap = 0;  // quiet frames since the last loud frame of the run
    for (const float level : levels) {
        if (level > threshold) {
            ++loud;
            // A bridged gap counts towards the run's length but not towards loud. Loud, quiet,
            // quiet, loud gives 1 + 2 + 1 = 4 frames, or 0.08 s; after four quiet frames the run
            // restarts at 1.
            run = run > 0 && gap <= kMaxRunGap ? run + gap + 1 : 1;
            gap = 0;
            longest = std::max(longest, run);
        } else if (run > 0) {
            ++gap;
        }
    }
    float peak = kSilenceDb;
    if (!levels.empty()) peak = *std::max_element(levels.begin(), levels.end());

    return Features{
        .seconds = static_cast<double>(samples.size()) / kGateSampleRate,
        .peakDb = peak,
        .floorDb = floor,
        .p50Db = percentile(levels, kMedian),
        .p95Db = percentile(levels, kTopPercentile),
        .loudSeconds = static_cast<double>(loud) * kGateFrameSeconds,
        .longestRun = static_cast<double>(longest) * kGateFrameSeconds,
    };
}

std::optional<std::string> SpeechGate::pre(std::span<const float> samples) {
    if (static_cast<double>(samples.size()) / kGateSampleRate < minSeconds) return "zu kurz";
    if (features(samples, margin, absMin).loudSeconds < minLoudSeconds) {
        return "keine Sprache (Pegel)";
    }
    return std::nullopt;
}

std::optional<std::string> SpeechGate::post(std::string_view text, float confidence) {
    const std::size_t words = wordCount(text);
    // Text without words and text longer than lowConfWords pass whatever the confidence.
    if (words < 1 || words > static_cast<std::size_t>(lowConfWords)) return std::nullopt;
    // Written as a negation so that a confidence that is not a number passes too.
    if (!(confidence < minConfidence)) return std::nullopt;
    // "%.2f" with a full stop whatever the locale.
    char buffer[64];
    // The buffer holds any float: at most a sign, 39 digits, the point and two decimals, 43
    // characters.
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(confidence),
                      std::chars_format::fixed, 2);
    return "unsicher (" + std::string(buffer, written.ptr) + ")";
}

bool SpeechGate::enabled() {
    return enabled(*UserDefaults::standard());
}

bool SpeechGate::enabled(const UserDefaults& defaults) {
    // Only the exact value "0" switches the gate off here. Anything else leaves the choice to the
    // stored default, and with none stored the gate is on.
    if (environment::get(kEnvironmentSwitch) == "0") return false;
    return defaults.boolean(kDefaultsKey).value_or(true);
}

}  // namespace varn
