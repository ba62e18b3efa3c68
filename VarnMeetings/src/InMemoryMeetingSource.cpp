/*
 * Serves the meetings that the share store currently lists. Both public lookups go through
 * shared(), which calls the meeting callback and filters its result anew each time, so a changed
 * share takes effect on the next call.
 */
#include "varn/meetings/InMemoryMeetingSource.h"

#include <utility>

namespace varn {

InMemoryMeetingSource::InMemoryMeetingSource(Meetings meetings,
                                             std::shared_ptr<AgentShareStore> shares)
    : meetings_(std::move(meetings)), shares_(std::move(shares)) {}

// A fixed list is wrapped in a callback that returns a copy, so the other constructor and the
// filter serve both forms.
InMemoryMeetingSource::InMemoryMeetingSource(std::vector<Meeting> meetings,
                                             std::shared_ptr<AgentShareStore> shares)
    : InMemoryMeetingSource(Meetings([held = std::move(meetings)] { return held; }),
                            std::move(shares)) {}

std::vector<Meeting> InMemoryMeetingSource::shared() const {
    const auto snapshot = shares_->snapshot();
    // Without a snapshot nothing is given out, rather than everything.
    if (!snapshot || !meetings_) return {};
    std::vector<Meeting> out = meetings_();
    std::erase_if(out, [&snapshot](const Meeting& meeting) {
        return !snapshot->meetingIDs.contains(meeting.id);
    });
    return out;
}

MeetingSource::Digests InMemoryMeetingSource::digests() const {
    Digests out;
    for (const Meeting& meeting : shared())
        out.push_back(std::make_shared<const MeetingDigest>(meeting));
    return out;
}

std::shared_ptr<const Meeting> InMemoryMeetingSource::meeting(std::string_view id) const {
    for (Meeting& meeting : shared()) {
        // The list from shared() is a temporary of this call, so the match can be moved out
        // without touching the source. The id must match byte for byte.
        if (meeting.id == id) return std::make_shared<const Meeting>(std::move(meeting));
    }
    return nullptr;
}

}  // namespace varn
