/*
 * Converts a transcript segment to and from JSON. Reading takes the three keys as they are and
 * does not check that start comes before end.
 */
#include "varn/clips/ClipTranscriptSegment.h"

namespace varn {

Json ClipTranscriptSegment::toJson() const {
    return Json{{"start", start}, {"end", end}, {"text", text}};
}

ClipTranscriptSegment ClipTranscriptSegment::fromJson(const Json& value) {
    return ClipTranscriptSegment{.start = json::requireDouble(value, "start"),
                                 .end = json::requireDouble(value, "end"),
                                 .text = json::requireString(value, "text")};
}

}  // namespace varn
