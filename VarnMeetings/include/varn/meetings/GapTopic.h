// A stretch of a meeting's transcript that no typed note covers, with its keywords and one
// quote that stands for it. A plain value; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "varn/meetings/Evidence.h"
#include "varn/platform/Json.h"

namespace varn {

struct GapTopic {
    double t0 = 0;  // start of the stretch's first segment, seconds from the meeting start
    double t1 = 0;  // end of its last segment
    std::vector<std::string> segmentIds;  // in transcript order
    std::vector<std::string> keywords;    // the most frequent, at most three
    Evidence excerpt;
    // A short line about the stretch that passed the checks; absent when none did.
    std::optional<std::string> line;

    GapTopic(double t0, double t1, std::vector<std::string> segmentIds,
             std::vector<std::string> keywords, Evidence excerpt,
             std::optional<std::string> line = std::nullopt)
        : t0(t0),
          t1(t1),
          segmentIds(std::move(segmentIds)),
          keywords(std::move(keywords)),
          excerpt(std::move(excerpt)),
          line(std::move(line)) {}

    // "line" only when present.
    Json toJson() const;
    // A missing or null "line" reads as absent. Throws MeetingJSONCoder::DecodingError.
    static GapTopic fromJson(const Json& value);

    bool operator==(const GapTopic& other) const;
    std::size_t hashValue() const;
};

}  // namespace varn

template <>
struct std::hash<varn::GapTopic> {
    std::size_t operator()(const varn::GapTopic& value) const { return value.hashValue(); }
};
