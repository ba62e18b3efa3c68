/*
 * Reads a time bound from text: a day, a day with time and zone, or a span back from now such as
 * "7d"; text of no such form gives no value. The overload with `forms` picks one of the other two,
 * and the one with `now` tries the span before it falls back to the absolute forms. Those must
 * pass a shape check here before iso8601::parse turns them into an instant.
 */
#include "varn/agent/DateBound.h"

#include <string>

#include "varn/platform/Text.h"

namespace varn {

namespace {

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// "DDDD-DD-DD"
bool hasDateShape(std::string_view text) {
    if (text.size() != 10) return false;
    for (std::size_t i = 0; i < 10; ++i) {
        if (i == 4 || i == 7 ? text[i] != '-' : !isAsciiDigit(text[i])) return false;
    }
    return true;
}

// "DDDD-DD-DD[T ]DD:DD:DD(.D+)?(Z|[+-]DD:?DD)"; the date part is checked by the caller.
bool hasDateTimeShape(std::string_view text) {
    // Twenty is the shortest form, 19 characters up to the seconds and a "Z", so the read of
    // text[19] below stays in range.
    if (text.size() < 20 || (text[10] != 'T' && text[10] != ' ')) return false;
    for (std::size_t i = 11; i < 19; ++i) {
        if (i == 13 || i == 16 ? text[i] != ':' : !isAsciiDigit(text[i])) return false;
    }
    std::size_t i = 19;
    if (text[i] == '.') {
        const std::size_t start = ++i;
        while (i < text.size() && isAsciiDigit(text[i]))
            ++i;
        if (i == start) return false;
    }
    if (i < text.size() && text[i] == 'Z') return i + 1 == text.size();
    if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return false;
    std::string zone(text.substr(i + 1));
    // Both zone spellings end up as four digits: "+02:00" leaves "02:00" and then "0200".
    if (zone.size() == 5 && zone[2] == ':') zone.erase(2, 1);
    return zone.size() == 4 && isAsciiDigit(zone[0]) && isAsciiDigit(zone[1]) &&
           isAsciiDigit(zone[2]) && isAsciiDigit(zone[3]);
}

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
            return DateBound::kSecondsPerDay;
        case 'w':
        case 'W':
            return 7 * DateBound::kSecondsPerDay;
        default:
            return std::nullopt;
    }
}

// "7d" and the like; a count of zero is no relative span.
std::optional<double> relativeSeconds(std::string_view text) {
    // At least one digit and the unit; the upper bound limits how many digits the loop below adds
    // up.
    if (text.size() < 2 || text.size() > DateBound::kMaxRelativeDigits + 1) return std::nullopt;
    const auto unit = unitSeconds(text.back());
    if (!unit) return std::nullopt;
    long long count = 0;
    for (char c : text.substr(0, text.size() - 1)) {
        if (!isAsciiDigit(c)) return std::nullopt;
        // "90m" counts 9, then 90, and gives 90 * 60 = 5400 seconds.
        count = count * 10 + (c - '0');
    }
    if (count < 1) return std::nullopt;
    return static_cast<double>(count) * *unit;
}

}  // namespace

std::optional<DateBound> DateBound::parse(std::string_view input, Side side) {
    const std::string_view text = text::trimWhitespace(input);
    if (text.size() < 10) return std::nullopt;
    const std::string_view date = text.substr(0, 10);
    if (!hasDateShape(date)) return std::nullopt;
    // Refuses days the calendar does not have, such as 2026-02-30.
    const auto dayStart = iso8601::parse(std::string(date) + "T00:00:00Z");
    if (!dayStart) return std::nullopt;
    if (text.size() == 10) {
        // A bare day as the upper end takes in that whole day: 2026-03-01 becomes the start of
        // 2026-03-02 in UTC. Only this path sets the flag to true.
        if (side == Side::until) return DateBound{*dayStart + kSecondsPerDay, true};
        return DateBound{*dayStart, false};
    }
    if (!hasDateTimeShape(text)) return std::nullopt;
    std::string dateTime(text);
    for (char& c : dateTime) {
        if (c == ' ') c = 'T';
    }
    const auto instant = iso8601::parse(dateTime);
    if (!instant) return std::nullopt;
    return DateBound{*instant, false};
}

std::optional<DateBound> DateBound::parse(std::string_view input, Side side, Timestamp now) {
    const std::string_view text = text::trimWhitespace(input);
    // A span counts back from `now` whichever side is asked for.
    if (const auto seconds = relativeSeconds(text)) return DateBound{now - *seconds, false};
    return parse(text, side);
}

std::optional<DateBound> DateBound::parse(std::string_view text, Side side, Forms forms,
                                          Timestamp now) {
    return forms == Forms::relativeAllowed ? parse(text, side, now) : parse(text, side);
}

}  // namespace varn
