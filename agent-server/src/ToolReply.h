// The two shapes of a tool's answer: a result with its payload, and a refusal about data (not
// found, revoked, local only) with "isError" true. Every tool answers with one of them. Pure
// functions; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ToolErrorCode.h"
#include "varn/platform/Json.h"

namespace varn {

class ToolReply {
public:
    // The payload as structured content and as pretty-printed text (empty when the payload
    // cannot be serialised).
    // Takes the payload by value: a payload built for the reply is moved into it, not copied.
    static Json result(Json payload);

    // "isError" true; the structured content names the code and the meeting id as requested,
    // the text is the code, the message (a default one for accessRevoked and for every other
    // code when none is given) and the tool's parameter hint.
    static Json error(ToolErrorCode code, std::string_view meeting, std::string_view tool,
                      const std::optional<std::string>& message = std::nullopt);

    // The same outer shape for a clip tool: the structured content names the code and the
    // clip_id argument as received ("clip"); `example` replaces the tool's example call in the
    // hint where the tool accepts that.
    static Json clipError(ToolErrorCode code, std::string_view clip, std::string_view tool,
                          std::string_view message,
                          std::optional<std::string_view> example = std::nullopt);
};

}  // namespace varn
