// The speech gate: keeps takes without usable speech from the transcript. `pre` rejects a
// recording that is too short or never rises above its own noise floor, `post` a short
// recognised text with low confidence; each gives a German reason, or no value for a pass.
// Samples are one channel of 32-bit floats at 16000 Hz, full scale 1.0.
// Pure operations without state, callable from any thread; `enabled` reads the environment and
// the user defaults on every call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varn {

class UserDefaults;

struct SpeechGate {
    static constexpr std::int64_t frame = 320;  // samples per level frame (20 ms)
    static constexpr double minSeconds = 0.3;
    static constexpr double minLoudSeconds = 0.25;
    static constexpr float margin = 10;   // dB above the noise floor that count as loud
    static constexpr float absMin = -45;  // lowest loudness threshold, dB
    static constexpr std::int64_t lowConfWords = 3;
    static constexpr float minConfidence = 0.75f;

    // The level features of one recording.
    struct Features {
        double seconds = 0;
        float peakDb = 0;   // the highest frame level; -120 without frames
        float floorDb = 0;  // the 10th percentile of the frame levels
        float p50Db = 0;
        float p95Db = 0;
        double loudSeconds = 0;  // loud frames × 0.02
        double longestRun = 0;   // the longest loud run (gaps of up to 3 frames inside) × 0.02

        float dynamicDb() const { return p95Db - floorDb; }
        bool operator==(const Features&) const = default;
    };

    // "zu kurz" below 0.3 s, "keine Sprache (Pegel)" with less than 0.25 s of loud frames.
    static std::optional<std::string> pre(std::span<const float> samples);
    static Features features(std::span<const float> samples, float margin, float absMin);
    // "unsicher (0.50)" for one to three words below the least confidence.
    static std::optional<std::string> post(std::string_view text, float confidence);

    // False when ORVANTA_SPEECH_GATE is exactly "0"; else the Boolean user default
    // "speechGate" when there is one; else true. The first form reads the process-wide defaults.
    static bool enabled();
    static bool enabled(const UserDefaults& defaults);

    // One level (dB) per whole frame of 320 samples: 10·log10 of the mean square, -120 at or
    // below 1e-12.
    static std::vector<float> frameDb(std::span<const float> samples);
    // The value at index p × (n − 1) (cut toward zero, held inside the list) of the sorted
    // levels; -120 for no levels.
    static float percentile(const std::vector<float>& levels, double p);
};

}  // namespace varn
