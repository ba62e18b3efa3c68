#include "varn/agent/AgentDictations.h"

#include "varn/platform/Text.h"

namespace varn::AgentDictations {

namespace {

constexpr std::size_t kMaxRelativeDigits = 5;

std::optional<double> unitSeconds(char unit) {
    switch (unit) {
        case 'm':
        case 'M':
            return 60.0;
        case 'h':
        case 'H':
            return 3600.0;
        case 'd':
        case 'D':
            return 86400.0;
        case 'w':
        case 'W':
            return 604800.0;
        default:
            return std::nullopt;
    }
}

// "7d" and the like; a count of zero is no relative bound.
std::optional<double> relativeSeconds(std::string_view text) {
    if (text.size() < 2 || text.size() > kMaxRelativeDigits + 1) return std::nullopt;
    const auto unit = unitSeconds(text.back());
    if (!unit) return std::nullopt;
    long long count = 0;
    for (char c : text.substr(0, text.size() - 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        count = count * 10 + (c - '0');
    }
    if (count < 1) return std::nullopt;
    return static_cast<double>(count) * *unit;
}

}  // namespace

std::optional<MCPValidation::DateBound> parseBound(std::string_view text, bool until,
                                                   Timestamp now) {
    const std::string_view trimmed = text::trimWhitespace(text);
    if (const auto seconds = relativeSeconds(trimmed)) {
        return MCPValidation::DateBound{now - *seconds, false};
    }
    return MCPValidation::parseDateBound(trimmed, until);
}

}  // namespace varn::AgentDictations
