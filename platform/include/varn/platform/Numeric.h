// Conversions of doubles to integers that never leave the target's range: times, offsets and
// sizes read from files, settings or requests may hold any double, and a plain cast of one past
// the range is undefined behaviour (in practice INT64_MIN, a flipped sign). Stateless.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace varn::numeric {

// How the fraction of a double is dropped before it is held as an integer.
enum class Rounding {
    towardZero,        // std::trunc
    down,              // std::floor
    up,                // std::ceil
    halfAwayFromZero,  // std::round (2.5 -> 3, -2.5 -> -3)
};

// Whether a double lies in Int's range: from its minimum up to, not including, 2^digits, the
// first whole value past its maximum. Both bounds are exact as doubles, so the test is exact; a
// whole double in the range converts to Int exactly. NaN and the infinities lie outside.
template <std::integral Int>
constexpr bool fits(double value) {
    constexpr double kPastMaximum =
        2.0 * static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1);
    constexpr auto kMinimum = static_cast<double>(std::numeric_limits<Int>::min());
    return value >= kMinimum && value < kPastMaximum;
}

// The double rounded as asked and held in Int, saturating: a result below Int's range (-inf
// included) gives its minimum, one above it (+inf included) its maximum; NaN gives 0.
template <std::integral Int>
Int saturating(double value, Rounding rounding) {
    if (std::isnan(value)) return 0;
    double whole = value;
    switch (rounding) {
        case Rounding::towardZero:
            whole = std::trunc(value);
            break;
        case Rounding::down:
            whole = std::floor(value);
            break;
        case Rounding::up:
            whole = std::ceil(value);
            break;
        case Rounding::halfAwayFromZero:
            whole = std::round(value);
            break;
    }
    if (fits<Int>(whole)) return static_cast<Int>(whole);
    return whole > 0 ? std::numeric_limits<Int>::max() : std::numeric_limits<Int>::min();
}

}  // namespace varn::numeric
