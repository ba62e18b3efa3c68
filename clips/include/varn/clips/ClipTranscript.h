// Queries over a clip's transcript segments: the segments inside a trim window, the segments cut
// to it, the words spoken at a moment and the quotes put on markers; and the JSON form of
// `transcript.json` (an array of segments). Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "varn/clips/ClipTranscriptSegment.h"
#include "varn/clips/ClipTrim.h"
#include "varn/clips/FrameMarker.h"
#include "varn/platform/Json.h"

namespace varn {

class ClipTranscript {
public:
    // How far from a marker the annotation looks for words, in seconds.
    static constexpr double kAnnotationWindow = 4;

    // Segments wholly inside the window (finite, start < end), re-timed to it; segments that
    // cross an edge are dropped.
    static std::vector<ClipTranscriptSegment> contained(
        const std::vector<ClipTranscriptSegment>& segments, const ClipTrim& trim);
    // Segments overlapping the window, cut at its edges and re-timed to it.
    static std::vector<ClipTranscriptSegment> trimmed(
        const std::vector<ClipTranscriptSegment>& segments, const ClipTrim& trim);
    // The text of the first segment that holds the time (ends included), else of the nearest
    // segment within `window` seconds (one before the time wins a tie); untrimmed.
    static std::optional<std::string> quote(double time,
                                            const std::vector<ClipTranscriptSegment>& segments,
                                            double window);
    // Each marker keeps its own quote, else gets `quote(at: time, window: 4)`.
    static std::vector<FrameMarker> annotate(const std::vector<FrameMarker>& markers,
                                             const std::vector<ClipTranscriptSegment>& segments);

    // The array form of `transcript.json`. `fromJson` throws JsonError when any element lacks
    // a key or has a wrong type.
    static Json toJson(const std::vector<ClipTranscriptSegment>& segments);
    static std::vector<ClipTranscriptSegment> fromJson(const Json& value);
};

}  // namespace varn
