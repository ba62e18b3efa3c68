// How the cut-point settings read their environment variables: the whole value as a decimal
// number in the C locale, or the default. Internal to the dictation sources; pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varn::stream_settings {

// The whole text as a decimal number in the C locale ("25", "+2.5", "1e1", "inf", "nan"); a
// number too large for a double reads as infinite, one too small as 0. No value otherwise.
std::optional<double> parseDecimal(std::string_view text);

// Seconds × 16000 cut toward zero: the variable's value when it is a number, else the default;
// negative values give 0, values beyond the 64-bit range its largest value.
std::int64_t samples(std::optional<std::string_view> variable, double defaultSeconds);

// A level in single precision: the variable's value when it is a number, else the default.
float level(std::optional<std::string_view> variable, float defaultLevel);

}  // namespace varn::stream_settings
