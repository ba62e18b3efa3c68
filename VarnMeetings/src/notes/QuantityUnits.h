// When two quantities' units let them stand for the same value. The number guard and the
// synthesizer's own number checks both ask it and must answer alike.
#pragma once

#include <optional>
#include <string>

namespace varn::units {

// A missing unit matches any unit; otherwise the canonical units must be equal.
inline bool compatible(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return !a || !b || *a == *b;
}

}  // namespace varn::units
