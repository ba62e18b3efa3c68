// One piece of a clip's transcript, in seconds from the start of the recording. Nothing forces
// start < end or finite times; the transcript queries skip or cut what does not fit.
// A plain value; any thread.
#pragma once

#include <string>

#include "varn/platform/Json.h"

namespace varn {

struct ClipTranscriptSegment {
    double start = 0;
    double end = 0;
    std::string text;

    bool operator==(const ClipTranscriptSegment&) const = default;

    // {"end", "start", "text"}, all three required; throws JsonError.
    Json toJson() const;
    static ClipTranscriptSegment fromJson(const Json& value);
};

}  // namespace varn
