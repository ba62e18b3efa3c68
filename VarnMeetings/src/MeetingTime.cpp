/*
 * Turns seconds into a clock label and reads such text back into seconds. Reading is more lenient
 * than writing: pieces may carry signs, fractions or exponents and may exceed 59.
 */
#include "varn/meetings/MeetingTime.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "varn/platform/Numeric.h"

namespace varn {

namespace {

constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kSecondsPerMinute = 60;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A whole piece in the C locale's decimal form: optional sign, digits with an optional
// fraction (at least one digit overall), optional exponent. No blanks, no "inf", no hex.
bool isDecimalNumber(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && isDigit(s[i]))
        ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && isDigit(s[i]))
            ++i, ++digits;
    }
    // Refuses an empty piece, a lone sign and a lone point.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponentDigits = 0;
        while (i < s.size() && isDigit(s[i]))
            ++i, ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    return i == s.size();
}

// The form is checked first because from_chars by itself would take "inf" and "nan". A value out
// of range, such as 1e999, gives no value.
std::optional<double> parsePiece(std::string_view piece) {
    if (!isDecimalNumber(piece)) return std::nullopt;
    if (piece.front() == '+') piece.remove_prefix(1);  // from_chars takes no plus sign
    double value = 0;
    const auto result = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (result.ec != std::errc() || result.ptr != piece.data() + piece.size()) return std::nullopt;
    return value;
}

}  // namespace

// Rounds down and shows negative times as 00:00. From one hour on the hours appear unpadded:
// 3725.9 becomes 3725, then "1:02:05".
std::string MeetingTime::label(double seconds) {
    const std::int64_t n = numeric::saturating<std::int64_t>(seconds, numeric::Rounding::down);
    const std::int64_t m = n > 0 ? n : 0;
    const std::int64_t hours = m / kSecondsPerHour;
    const int minutes = static_cast<int>((m % kSecondsPerHour) / kSecondsPerMinute);
    const int secs = static_cast<int>(m % kSecondsPerMinute);
    char buffer[48];
    if (n < kSecondsPerHour) {
        std::snprintf(buffer, sizeof buffer, "%02d:%02d", minutes, secs);
    } else {
        std::snprintf(buffer, sizeof buffer, "%" PRId64 ":%02d:%02d", hours, minutes, secs);
    }
    return buffer;
}

// Needs two or three non-empty pieces: "1:30.5" gives 90.5 and "1:02:05" gives 3725, while "90"
// gives no value. Empty pieces are skipped, so "1::30" reads as 90.
std::optional<double> MeetingTime::seconds(std::string_view text) {
    std::vector<double> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(':', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        if (!piece.empty()) {
            const auto value = parsePiece(piece);
            if (!value) return std::nullopt;
            pieces.push_back(*value);
            if (pieces.size() > 3) return std::nullopt;
        }
        // After the last piece this passes text.size(), which ends the loop.
        start = end + 1;
    }
    double total = 0;
    if (pieces.size() == 2) {
        total = pieces[0] * 60 + pieces[1];
    } else if (pieces.size() == 3) {
        total = pieces[0] * 3600 + pieces[1] * 60 + pieces[2];
    } else {
        return std::nullopt;
    }
    // Finite pieces can still overflow when multiplied, as in "1e308:0".
    if (!std::isfinite(total)) return std::nullopt;
    return total;
}

}  // namespace varn
