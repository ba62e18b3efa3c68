// The step of MeetingTools that its tests check on their own: the access decision about one
// requested meeting. Shared by the family's source and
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

}  // namespace varn::meetingtools
