// Anchors that place the samples of a track file on the meeting's time line: each section
// gives the meeting time of one sample, later samples follow at 16 kHz until the next section.
// Kept beside the track as the JSON sidecar "<stem>.timeline.json",
// {"sections":[{"sample":0,"t":3.5}]}. A plain value; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace varn {

struct AudioTimeline {
    static constexpr int rate = 16000;
    static constexpr double tolerance = 0.2;  // seconds a buffer may stray and still continue

    struct Section {
        std::int64_t sample = 0;  // index in the track file, 0 = first sample after the header
        double t = 0;             // meeting seconds of that sample
        bool operator==(const Section&) const = default;
    };

    std::vector<Section> sections;

    // The sidecar of a track file: its name without a trailing ".part" and then ".wav", plus
    // ".timeline.json", in the same folder (so the name survives the ".wav.part" → ".wav" move).
    static std::filesystem::path url(const std::filesystem::path& trackFile);
    // The sidecar of a track file; no value when it is missing, not a bounded regular file, not
    // decodable, or without sections. Never fails.
    static std::optional<AudioTimeline> read(const std::filesystem::path& trackFile);

    // A buffer starting at `sample` and meeting time `t`: nothing when it continues the last
    // section within the tolerance; the last section's time replaced when that section received
    // no samples; else a new section. Returns whether the timeline changed.
    bool begin(std::int64_t sample, double t);

    // The compact sidecar text. Throws JsonError for a non-finite time.
    std::string encoded() const;

    bool operator==(const AudioTimeline&) const = default;
};

}  // namespace varn
