// One verbatim quote from one transcript segment, with that segment's times (seconds from the
// meeting start) and speaker. A plain value; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "varn/meetings/TranscriptSegment.h"
#include "varn/platform/Json.h"

namespace varn {

struct Evidence {
    std::string segmentId;
    std::string quote;
    double t0 = 0;  // start of the segment, not of the quoted words
    double t1 = 0;  // end of the segment
    std::string speakerId;

    Evidence(std::string segmentId, std::string quote, double t0, double t1, std::string speakerId)
        : segmentId(std::move(segmentId)),
          quote(std::move(quote)),
          t0(t0),
          t1(t1),
          speakerId(std::move(speakerId)) {}

    // Id, times and speaker from the segment; the quote is taken as given, not checked
    // against the segment's text.
    Evidence(const TranscriptSegment& segment, std::string quote)
        : Evidence(segment.id, std::move(quote), segment.t0, segment.t1,
                   segment.attribution.speakerId) {}

    // All five keys.
    Json toJson() const;
    // All five keys required; throws MeetingJSONCoder::DecodingError.
    static Evidence fromJson(const Json& value);

    bool operator==(const Evidence& other) const;
    std::size_t hashValue() const;
};

}  // namespace varn

template <>
struct std::hash<varn::Evidence> {
    std::size_t operator()(const varn::Evidence& value) const { return value.hashValue(); }
};
