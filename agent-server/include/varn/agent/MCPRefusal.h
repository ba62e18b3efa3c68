// Why the agent server refused a request or a tool call: the one vocabulary shared by the
// request layer, the argument validation, the tool handlers and the validation log. The raw
// values are the categories that the log writes. Plain enumeration; usable from any thread.
#pragma once

#include <array>
#include <string_view>

#include "varn/platform/Enum.h"

namespace varn {

enum class MCPRefusal {
    parseError,
    invalidRequest,
    methodNotFound,
    frameTooLarge,
    unknownTool,
    missingParameter,
    invalidType,
    invalidEnum,
    invalidDate,
    invalidPlayback,
    outOfRange,
};

template <>
struct EnumTraits<MCPRefusal> {
    static constexpr std::string_view name = "MCPRefusal";
    static constexpr std::array cases{
        EnumCase{MCPRefusal::parseError, "parse_error"},
        EnumCase{MCPRefusal::invalidRequest, "invalid_request"},
        EnumCase{MCPRefusal::methodNotFound, "method_not_found"},
        EnumCase{MCPRefusal::frameTooLarge, "frame_too_large"},
        EnumCase{MCPRefusal::unknownTool, "unknown_tool"},
        EnumCase{MCPRefusal::missingParameter, "missing_param"},
        EnumCase{MCPRefusal::invalidType, "invalid_type"},
        EnumCase{MCPRefusal::invalidEnum, "invalid_enum"},
        EnumCase{MCPRefusal::invalidDate, "invalid_date"},
        EnumCase{MCPRefusal::invalidPlayback, "invalid_playback"},
        EnumCase{MCPRefusal::outOfRange, "out_of_range"},
    };
};

}  // namespace varn
