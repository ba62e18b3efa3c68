/*
 * Converts between seconds since 1970, held as a double, and ISO 8601 text, and supplies a system
 * clock and a settable one. Formatting clamps the time to the years 1 to 9999, splits it into days
 * and seconds of the day, and turns the days into a date. Parsing checks each field, counts the
 * days and subtracts the UTC offset. The settable clock guards its value with a mutex, so threads
 * may read and move it at once.
 */
#include "varn/platform/Time.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

namespace varn {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and the
    // leap day comes last.
    y -= m <= 2;
    // An era is 400 years or 146097 days. Division truncates toward zero, so negative years are
    // shifted by 399 to round down.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The days before a month counted from March: April is 1, and (153 + 2) / 5 = 31.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 0000-03-01 to 1970-01-01. For 1970-01-01 the era is 4 and doe
    // is 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void civilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before dividing by 365. Day 1460 of an era is a 29 February: 1459 /
    // 365 gives year 3, where 1460 / 365 would give 4.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // `mp` runs from 0 for March to 11 for February, so 10 becomes January. The next line gives
    // January and February back to the following civil year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

constexpr double kMaxSeconds = 253402300799.0;  // 9999-12-31T23:59:59Z
constexpr double kMinSeconds = -62135596800.0;  // 0001-01-01T00:00:00Z

// The milliseconds are written only when given.
std::string formatParts(long long seconds, std::optional<int> millis) {
    // Rounds down so that `rest` stays within 0 to 86399 before 1970 too: -1 gives day -1 and rest
    // 86399, which is 23:59:59.
    long long days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    long long rest = seconds - days * 86400;
    long long y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buffer[96];
    if (millis) {
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03dZ", y, m, d,
                      rest / 3600, rest / 60 % 60, rest % 60, *millis);
    } else {
        std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", y, m, d,
                      rest / 3600, rest / 60 % 60, rest % 60);
    }
    return buffer;
}

double clampTime(double time) {
    // NaN is tested first because std::fmax would drop it and return the lower bound. Infinities
    // clamp to the bounds, so the later casts to integer stay in range.
    if (std::isnan(time)) return 0;
    return std::fmin(std::fmax(time, kMinSeconds), kMaxSeconds);
}

// Takes exactly `count` ASCII digits, with no sign or blank. After a false result `out` may hold
// part of the number.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

Timestamp floorSeconds(Timestamp time) {
    return std::isfinite(time) ? std::floor(time) : time;
}

namespace iso8601 {

bool isRepresentable(Timestamp time) {
    // The upper bound lies one second past the last whole second, so fractions within that second
    // count.
    return std::isfinite(time) && time >= kMinSeconds && time < kMaxSeconds + 1;
}

std::string format(Timestamp time) {
    const double t = std::floor(clampTime(time));
    return formatParts(static_cast<long long>(t), std::nullopt);
}

std::string formatMilliseconds(Timestamp time) {
    const double t = clampTime(time);
    double whole = std::floor(t);
    // The small addition offsets binary rounding: 1.001 - 1 is slightly below 0.001 and would
    // otherwise be cut to 0 milliseconds.
    int millis = static_cast<int>(std::floor((t - whole) * 1000.0 + 1e-6));
    // That addition can reach 1000, which would print four digits, so it is carried into the next
    // second.
    if (millis >= 1000) {
        millis -= 1000;
        whole += 1;
    }
    return formatParts(static_cast<long long>(whole), millis);
}

std::optional<Timestamp> parse(std::string_view text) {
    int year, month, day, hour, minute, second;
    // The shortest accepted form has 20 characters, which also keeps the fixed positions below in
    // range.
    if (text.size() < 20) return std::nullopt;
    if (!digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' ||
        !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) ||
        text[16] != ':' || !digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    // Second 60 is accepted for leap seconds and gives the same time as the first second of the
    // next minute.
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The table allows 29 days in February, so the leap test has only that day to refuse:
    // 2000-02-29 passes, 1900-02-29 does not.
    if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
    std::size_t pos = 19;
    double fraction = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        double scale = 0.1;
        std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            fraction += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        // A point needs at least one digit after it; there is no upper limit on their number.
        if (pos == start) return std::nullopt;
    }
    int offsetSeconds = 0;
    if (pos < text.size() && text[pos] == 'Z') {
        ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos] == '+' ? 1 : -1;
        int oh, om;
        if (!digits(text, pos + 1, 2, oh)) return std::nullopt;
        std::size_t next = pos + 3;
        // The colon is optional, so "+0200" and "+02:00" mean the same.
        if (next < text.size() && text[next] == ':') ++next;
        if (!digits(text, next, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offsetSeconds = sign * (oh * 3600 + om * 60);
        pos = next + 2;
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    const long long days =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // The offset is subtracted to reach UTC: 12:00+02:00 is 10:00Z. The fraction counts forward
    // even before 1970, so 1969-12-31T23:59:59.5Z is -0.5.
    return static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds) +
           fraction;
}

std::optional<Timestamp> parseWholeSeconds(std::string_view text) {
    // With exactly 20 characters and a final Z there is no room for a fraction or a numeric
    // offset.
    if (text.size() != 20 || text[19] != 'Z') return std::nullopt;
    return parse(text);
}

}  // namespace iso8601

const Clock& Clock::system() {
    // Built on the first call, which the language makes thread-safe, and kept until the program
    // exits.
    static const SystemClock clock;
    return clock;
}

// This is wall-clock time, so it can jump when the system time is changed.
Timestamp SystemClock::now() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

Timestamp ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::set(Timestamp time) {
    std::lock_guard lock(mutex_);
    now_ = time;
}

void ManualClock::advance(double seconds) {
    std::lock_guard lock(mutex_);
    // The read and the write share one lock, so concurrent advances add up. Negative seconds move
    // the clock back.
    now_ += seconds;
}

}  // namespace varn
