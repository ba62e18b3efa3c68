// A useful title for a meeting that has only a placeholder ("Neue Notiz", "Meeting 9:05"): the
// real title is kept, else the calendar event's title, else one built from the other attendees'
// names and the two most frequent topic words of the transcript.
// A namespace of pure operations over values; any thread, nothing throws.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/meetings/Attendee.h"
#include "varn/meetings/TranscriptSegment.h"

namespace varn {

class MeetingTitle {
public:
    MeetingTitle() = delete;

    // Topic words taken into a built title, and how many characters a word needs to count.
    static constexpr std::size_t kTopicCount = 2;
    static constexpr std::size_t kTopicMinCharacters = 5;

    // Lower-cased and trimmed: one of the generic titles, or a generic word with a clock time.
    // False when the pattern engine gives up on the title, so that it is kept.
    static bool isPlaceholder(std::string_view title);
    // The title to use; a current title that is no placeholder comes back unchanged.
    static std::string make(std::string_view current,
                            const std::optional<std::string>& calendarTitle,
                            const std::vector<Attendee>& attendees, const Attendee& owner,
                            const std::vector<TranscriptSegment>& segments);
};

}  // namespace varn
