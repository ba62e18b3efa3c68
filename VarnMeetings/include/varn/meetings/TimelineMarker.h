// A moment on a meeting's timeline (seconds from the start): route changes, drift corrections,
// gaps (also the one recovery adds), track starts and stops, and user highlights.
// A plain value; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "varn/platform/Enum.h"
#include "varn/platform/Json.h"

namespace varn {

struct TimelineMarker {
    enum class Kind { routeChange, driftCorrected, gap, trackStarted, trackStopped, highlight };

    Kind kind = Kind::gap;
    double t = 0;
    std::string detail;  // may be empty

    TimelineMarker(Kind kind, double t, std::string detail)
        : kind(kind), t(t), detail(std::move(detail)) {}

    Json toJson() const;
    // Every key required; throws MeetingJSONCoder::DecodingError.
    static TimelineMarker fromJson(const Json& value);

    bool operator==(const TimelineMarker& other) const;
    std::size_t hashValue() const;
};

template <>
struct EnumTraits<TimelineMarker::Kind> {
    static constexpr std::string_view name = "Kind";
    static constexpr std::array cases{
        EnumCase{TimelineMarker::Kind::routeChange, "routeChange"},
        EnumCase{TimelineMarker::Kind::driftCorrected, "driftCorrected"},
        EnumCase{TimelineMarker::Kind::gap, "gap"},
        EnumCase{TimelineMarker::Kind::trackStarted, "trackStarted"},
        EnumCase{TimelineMarker::Kind::trackStopped, "trackStopped"},
        EnumCase{TimelineMarker::Kind::highlight, "highlight"},
    };
};

}  // namespace varn

template <>
struct std::hash<varn::TimelineMarker> {
    std::size_t operator()(const varn::TimelineMarker& value) const { return value.hashValue(); }
};
