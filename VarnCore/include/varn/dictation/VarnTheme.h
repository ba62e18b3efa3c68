// The three timbres of the cue sounds. A plain value; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace varn {

enum class VarnTheme : std::int32_t {
    studio = 0,
    ceramic = 1,
    timber = 2,
};

// In raw-value order.
inline constexpr std::array<VarnTheme, 3> allVarnThemes{VarnTheme::studio, VarnTheme::ceramic,
                                                        VarnTheme::timber};

// No value for a raw value without a case.
constexpr std::optional<VarnTheme> varnTheme(std::int64_t rawValue) {
    if (rawValue < 0 || rawValue >= static_cast<std::int64_t>(allVarnThemes.size())) {
        return std::nullopt;
    }
    return static_cast<VarnTheme>(rawValue);
}

}  // namespace varn
