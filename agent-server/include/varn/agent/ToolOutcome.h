// What a tool handler hands back to the protocol layer: the tool result to send, and a refusal
// about data that the validation log records (the frame tool's out_of_range), so that the
// protocol layer never looks inside a tool's result. A plain value.
#pragma once

#include <optional>
#include <string>

#include "varn/agent/MCPRefusal.h"
#include "varn/platform/Json.h"

namespace varn {

struct ToolOutcome {
    Json result{};
    // Recorded with the call's tool, this parameter and the call's argument names.
    std::optional<MCPRefusal> logged{};
    std::optional<std::string> param{};
};

}  // namespace varn
