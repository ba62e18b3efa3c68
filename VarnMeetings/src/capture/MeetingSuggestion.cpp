/*
 * Builds the headline from the app name, the event title or both.
 */
#include "varn/capture/MeetingSuggestion.h"

namespace varn {

std::string MeetingSuggestion::headline() const {
    if (!event) return "Call in " + appName;
    if (!bundleID.empty()) return event->title + " in " + appName;
    return "Termin: " + event->title;
}

}  // namespace varn
