// One instant of a clip as an agent sees it: the time on the clip's trimmed time line, the
// nearest marker with its number and what was said there; the key moment of a clip when none
// is named; and the playback address of an instant. Plain values; the operations read at most
// the package's transcript file and are safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/clips/ClipManifest.h"
#include "varn/clips/ClipPackage.h"
#include "varn/clips/ClipTranscriptSegment.h"
#include "varn/clips/FrameMarker.h"

namespace varn {

struct ClipMoment {
    static constexpr double markerWindow = 1.5;  // seconds
    // How far from the instant a quote may lie.
    static constexpr double kQuoteWindow = 4;
    // Without markers or clicks the key moment is this far in, or half a short clip.
    static constexpr double kDefaultKeyMoment = 0.8;

    double time = 0;                           // seconds on the clip time line
    std::optional<std::int64_t> markerNumber;  // 1-based place of `marker` among all markers
    std::optional<FrameMarker> marker;
    std::optional<std::string> quote;

    bool operator==(const ClipMoment&) const = default;

    // The moment at a time (clamped into the trimmed clip; not a number counts as 0). Without
    // segments the package's transcript file is read; a missing or damaged one gives no
    // quote. Never throws.
    static ClipMoment at(
        const ClipPackage& package, double time,
        const std::optional<std::vector<ClipTranscriptSegment>>& segments = std::nullopt);
    // The first marker, else the first click on the canvas, else min(half the length, 0.8).
    static double keyMoment(const ClipManifest& manifest);
    // "varn://clip/<UUID upper case>?t=<seconds, one decimal>", the seconds as writtenSeconds
    // gives them.
    static std::string reference(std::string_view clipID, double time);
    // An instant as the playback address and the agent replies write it: negative values and
    // not a number give 0, and so does −0, which every writer would otherwise show as "-0.0".
    static double writtenSeconds(double time);
};

}  // namespace varn
