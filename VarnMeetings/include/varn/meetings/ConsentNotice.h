// The German notice a user can paste into a chat to ask for recording consent.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "varn/core/MeetingPrivacyProfile.h"
#include "varn/meetings/RecordingMode.h"

namespace varn {

struct ConsentNotice {
    // Built fresh on every call. `videoRetentionDays` is used only by consentVideo, whose text
    // does not depend on the profile.
    static std::string chatText(RecordingMode mode, MeetingPrivacyProfile profile,
                                std::int64_t videoRetentionDays);
};

}  // namespace varn
