// What the agent's meeting tools read: the digests of the shared meetings (list, search), one
// shared meeting decoded (get, quote) and the shares they are read under (visibility, state,
// revisions). "Shared" means with an entry in the shares file, revoked ones too, so that the
// tools can answer that access was revoked. Two sources: ArchiveMeetingSource (the meeting
// folder through a MeetingIndex, as the server reads it) and InMemoryMeetingSource (meetings
// held in memory); both make their digests with MeetingDigest, so the tools take one path.
//
// A source is shared by the tools for their life; calls come one after another. What a source
// throws, the server answers with "Internal error".
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/Meeting.h"
#include "varn/meetings/MeetingDigest.h"

namespace varn {

class MeetingSource {
public:
    using Digests = std::vector<std::shared_ptr<const MeetingDigest>>;

    virtual ~MeetingSource() = default;

    // The digests of the shared meetings, in the source's order.
    virtual Digests digests() const = 0;
    // The first shared meeting, in that order, whose id equals `id`; none when there is none.
    virtual std::shared_ptr<const Meeting> meeting(std::string_view id) const = 0;
    // The shares the meetings are read under; the tools raise revisions through it.
    virtual AgentShareStore& shares() const = 0;

protected:
    MeetingSource() = default;
};

}  // namespace varn
