// The dictation history as agents read it through varn_search_dictations.
// Pure functions; callable from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "varn/agent/MCPValidation.h"
#include "varn/platform/Time.h"

namespace varn::AgentDictations {

// One `since` or `until` bound: a relative form counted back from `now` ("30m", "24h", "7d",
// "2w", one to five digits, unit in either case, inclusive), else a bare date or date-time as
// MCPValidation::parseDateBound reads it. No value when neither form fits.
std::optional<MCPValidation::DateBound> parseBound(std::string_view text, bool until,
                                                   Timestamp now);

}  // namespace varn::AgentDictations
