// The offer to record a meeting: a running call app, a calendar event, or both, with the
// headline the app shows. A plain value; any thread.
#pragma once

#include <optional>
#include <string>

#include "varn/capture/CalendarEventCandidate.h"

namespace varn {

struct MeetingSuggestion {
    std::string bundleID;  // the call app; empty for a calendar suggestion
    std::string appName;   // its display name; empty for a calendar suggestion
    std::optional<CalendarEventCandidate> event;

    MeetingSuggestion(std::string bundleID, std::string appName,
                      std::optional<CalendarEventCandidate> event = std::nullopt)
        : bundleID(std::move(bundleID)), appName(std::move(appName)), event(std::move(event)) {}
    // A calendar suggestion: both app fields empty.
    explicit MeetingSuggestion(CalendarEventCandidate event)
        : MeetingSuggestion({}, {}, std::move(event)) {}

    // "Call in Zoom"; "Weekly in Teams"; "Termin: Weekly".
    std::string headline() const;

    bool operator==(const MeetingSuggestion&) const = default;
};

}  // namespace varn
