/*
 * Picks the event whose start lies nearest to `now`, from `grace` past the start to `leadTime`
 * ahead of it, leaving out all-day and dismissed events.
 */
#include "varn/capture/CalendarDetectionPolicy.h"

#include <cmath>

namespace varn {

std::optional<CalendarEventCandidate> CalendarDetectionPolicy::evaluateUpcoming(
    const std::vector<CalendarEventCandidate>& events, Timestamp now,
    const std::set<std::string>& dismissed) {
    const CalendarEventCandidate* best = nullptr;
    double bestDistance = 0;
    for (const auto& event : events) {
        if (event.isAllDay || dismissed.contains(event.id)) continue;
        const double d = event.start - now;
        // NaN fails both tests and is never kept.
        if (!(d >= -grace && d <= leadTime)) continue;
        const double distance = std::fabs(d);
        // Strictly nearer, so of starts five minutes ago and five minutes ahead the first listed
        // wins.
        if (best == nullptr || distance < bestDistance) {
            best = &event;
            bestDistance = distance;
        }
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

}  // namespace varn
