// The steps of MeetingTools that its tests check on their own: the access decision about one
// requested meeting and the playback addresses of a payload. Shared by the family's source and
// its tests only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "varn/agent/MeetingTools.h"
#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/meetings/Meeting.h"
#include "varn/platform/Json.h"

namespace varn::meetingtools {

// The access decision about one requested meeting: the meeting, or the refusal to answer.
struct Access {
    enum class Kind { granted, denied };
    Kind kind = Kind::denied;
    std::shared_ptr<const Meeting> meeting{};  // granted only
    Json refusal{};                            // denied only: the tool result to send instead

    static Access granted(std::shared_ptr<const Meeting> meeting) {
        return {.kind = Kind::granted, .meeting = std::move(meeting)};
    }
    static Access denied(Json refusal) {
        return {.kind = Kind::denied, .refusal = std::move(refusal)};
    }
};

// The meeting of that id among the shared ones when an agent may read it; else not_found,
// or access_revoked for a revoked share that does not hide a protected profile. Reads the
// meetings and the shares file through `config`.
Access accessMeeting(const MeetingTools::Config& config, ProtectedContent includeProtected,
                     std::string_view id, std::string_view tool);

// Every object of `payload` (at any depth) whose "segment_id" names a segment of the meeting
// gets that segment's playback address as "playback".
void addPlaybackLinks(Json& payload, const Meeting& meeting, std::int64_t revision);
// The playback address of a segment id at `revision`, when the meeting has that segment.
std::optional<std::string> playbackLink(std::string_view segment, const Meeting& meeting,
                                        std::int64_t revision);

}  // namespace varn::meetingtools
