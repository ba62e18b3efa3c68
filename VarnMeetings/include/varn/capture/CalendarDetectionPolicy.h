// Picks, from the upcoming calendar events the app read, the one that starts within the next
// minute or started at most five minutes ago. Pure; callable from any thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "varn/capture/CalendarEventCandidate.h"
#include "varn/platform/Time.h"

namespace varn {

struct CalendarDetectionPolicy {
    CalendarDetectionPolicy() = delete;

    static constexpr double leadTime = 60;  // seconds before the start
    static constexpr double grace = 300;    // seconds after the start

    // Of the events that are not all-day, not dismissed and start between `grace` seconds ago
    // and `leadTime` seconds from now (both ends included), the one nearest its start; on a tie
    // the earlier in the list. No value when none qualifies.
    static std::optional<CalendarEventCandidate> evaluateUpcoming(
        const std::vector<CalendarEventCandidate>& events, Timestamp now,
        const std::set<std::string>& dismissed);
};

}  // namespace varn
