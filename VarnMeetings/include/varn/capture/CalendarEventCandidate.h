// An upcoming calendar event as the app read it, offered to calendar detection. A plain value;
// any thread.
#pragma once

#include <string>
#include <vector>

#include "varn/platform/Time.h"

namespace varn {

struct CalendarEventCandidate {
    std::string id;  // the calendar's identifier, used for dismissal
    std::string title;
    Timestamp start = 0;
    bool isAllDay = false;
    std::vector<std::string> attendees;

    CalendarEventCandidate(std::string id, std::string title, Timestamp start, bool isAllDay,
                           std::vector<std::string> attendees)
        : id(std::move(id)),
          title(std::move(title)),
          start(start),
          isAllDay(isAllDay),
          attendees(std::move(attendees)) {}

    bool operator==(const CalendarEventCandidate&) const = default;
};

}  // namespace varn
