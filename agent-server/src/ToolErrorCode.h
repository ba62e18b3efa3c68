// The codes of a tool's refusal about data, as agents read them in "structuredContent.error" and
// at the start of the refusal's text. Beside MCPRefusal, which says why a request or its
// arguments were refused (and what the validation log records), these say why a valid call found
// nothing it may hand out. The raw values are the codes agents see. Plain enumeration; usable
// from any thread.
#pragma once

#include <array>
#include <string_view>

#include "varn/platform/Enum.h"

namespace varn {

enum class ToolErrorCode {
    notFound,       // no such meeting, segment or clip among those an agent may see
    accessRevoked,  // the meeting's share was revoked, or is no longer active
    localOnly,      // the clip may not leave this machine
    outOfRange,     // the frame's instant lies outside the trimmed clip
    noFrame,        // no frame could be made or encoded
};

template <>
struct EnumTraits<ToolErrorCode> {
    static constexpr std::string_view name = "ToolErrorCode";
    static constexpr std::array cases{
        EnumCase{ToolErrorCode::notFound, "not_found"},
        EnumCase{ToolErrorCode::accessRevoked, "access_revoked"},
        EnumCase{ToolErrorCode::localOnly, "local_only"},
        EnumCase{ToolErrorCode::outOfRange, "out_of_range"},
        EnumCase{ToolErrorCode::noFrame, "no_frame"},
    };
};

}  // namespace varn
