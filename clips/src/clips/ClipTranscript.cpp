/*
 * Cuts transcript segments to a trimmed clip and finds the words spoken near a moment. contained
 * and trimmed both shift times so that the trim start becomes zero, but treat segments crossing
 * its edge differently. annotate uses quote to fill in frame markers, whose times must be on the
 * same timeline as the segments.
 */
#include "varn/clips/ClipTranscript.h"

#include <algorithm>
#include <cmath>

#include "varn/clips/ClipJSONCoder.h"

namespace varn {

// Keeps only segments lying wholly inside the trim. For a trim of 10 to 20, 12 to 15 becomes 2 to
// 5, while 8 to 12 is dropped.
std::vector<ClipTranscriptSegment> ClipTranscript::contained(
    const std::vector<ClipTranscriptSegment>& segments, const ClipTrim& trim) {
    std::vector<ClipTranscriptSegment> out;
    for (const ClipTranscriptSegment& segment : segments) {
        if (!std::isfinite(segment.start) || !std::isfinite(segment.end)) continue;
        if (!(segment.start < segment.end)) continue;
        if (segment.start >= trim.start && segment.end <= trim.end) {
            out.push_back({segment.start - trim.start, segment.end - trim.start, segment.text});
        }
    }
    return out;
}

// Cuts crossing segments at the edge: with a trim of 10 to 20, 8 to 12 becomes 0 to 2. The text
// stays whole, even for the part cut away.
std::vector<ClipTranscriptSegment> ClipTranscript::trimmed(
    const std::vector<ClipTranscriptSegment>& segments, const ClipTrim& trim) {
    std::vector<ClipTranscriptSegment> out;
    for (const ClipTranscriptSegment& segment : segments) {
        if (std::isnan(segment.start) || std::isnan(segment.end)) continue;
        const double s = std::max(segment.start, trim.start);
        const double e = std::min(segment.end, trim.end);
        // A segment that merely touches the trim has no length left and is dropped.
        if (s < e) out.push_back({s - trim.start, e - trim.start, segment.text});
    }
    return out;
}

std::optional<std::string> ClipTranscript::quote(double time,
                                                 const std::vector<ClipTranscriptSegment>& segments,
                                                 double window) {
    for (const ClipTranscriptSegment& segment : segments) {
        // Both ends count, so where two segments meet, the first in the list wins.
        if (segment.start <= time && time <= segment.end) return segment.text;
    }
    const ClipTranscriptSegment* best = nullptr;
    double bestDistance = 0;
    for (const ClipTranscriptSegment& segment : segments) {
        const bool before = segment.end <= time;
        const double distance = before ? time - segment.end : segment.start - time;
        // The negated test also rejects a NaN distance.
        if (!(distance <= window)) continue;
        // On equal distance the segment already spoken wins: at time 5, 1 to 4 beats 6 to 8 in
        // either list order.
        if (best == nullptr || distance < bestDistance || (distance == bestDistance && before)) {
            best = &segment;
            bestDistance = distance;
        }
    }
    if (best == nullptr) return std::nullopt;
    return best->text;
}

std::vector<FrameMarker> ClipTranscript::annotate(
    const std::vector<FrameMarker>& markers, const std::vector<ClipTranscriptSegment>& segments) {
    std::vector<FrameMarker> out = markers;
    for (FrameMarker& marker : out) {
        // Existing quotes are kept; a marker with no speech within the window stays without one.
        if (!marker.quote) marker.quote = quote(marker.time, segments, kAnnotationWindow);
    }
    return out;
}

Json ClipTranscript::toJson(const std::vector<ClipTranscriptSegment>& segments) {
    return ClipJSONCoder::encodeArray(segments);
}

std::vector<ClipTranscriptSegment> ClipTranscript::fromJson(const Json& value) {
    return ClipJSONCoder::decodeArray<ClipTranscriptSegment>(value, "transcript",
                                                             ClipTranscriptSegment::fromJson);
}

}  // namespace varn
