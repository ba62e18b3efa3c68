/*
 * Turns the text of a setting into a sample count or a level. Both conversions go through
 * parseDecimal and use the caller's default when the text is absent, not a number as a whole, or
 * NaN.
 */
#include "StreamCutSettings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "varn/platform/Numeric.h"

namespace varn::stream_settings {

namespace {

constexpr double kSamplesPerSecond = 16000;

}  // namespace

std::optional<double> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars accepts no plus sign, so it is removed first; without this test "+-1" would
        // then be read as −1.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    } else if (!text.empty() && text.front() == '-') {
        negative = true;
    }
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // Trailing characters make the whole text invalid: "12s" is refused, not read as 12.
    if (stop != end) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Out of range with a negative exponent is a tiny number, otherwise a huge one.
        const auto exponent = text.find_first_of("eE");
        // from_chars leaves value unchanged on a range error, so the result is chosen here:
        // "1e-999" gives 0 and "1e999" infinity.
        const bool tiny = exponent != std::string_view::npos && exponent + 1 < text.size() &&
                          text[exponent + 1] == '-';
        const double magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
        return negative ? -magnitude : magnitude;
    }
    // Catches empty text, where stop equals end although nothing was parsed.
    if (error != std::errc()) return std::nullopt;
    return value;
}

std::int64_t samples(std::optional<std::string_view> variable, double defaultSeconds) {
    // "2.5" becomes 40000 samples, and "-3" ends as 0 instead of the default.
    double seconds = defaultSeconds;
    if (variable) {
        if (const auto parsed = parseDecimal(*variable); parsed && !std::isnan(*parsed)) {
            seconds = *parsed;
        }
    }
    // No count below zero; one past the range is held at its end.
    return std::max<std::int64_t>(numeric::saturating<std::int64_t>(seconds * kSamplesPerSecond,
                                                                    numeric::Rounding::towardZero),
                                  0);
}

float level(std::optional<std::string_view> variable, float defaultLevel) {
    if (!variable) return defaultLevel;
    const auto parsed = parseDecimal(*variable);
    if (!parsed || std::isnan(*parsed)) return defaultLevel;
    // Unlike samples(), this applies no lower limit, so a negative level is passed on.
    return static_cast<float>(*parsed);
}

}  // namespace varn::stream_settings
