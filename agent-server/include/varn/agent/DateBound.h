// A `since` or `until` bound of the agent tools and the readers of its texts: a bare date, an
// internet date-time, and (where a tool allows it) a span counted back from now ("7d"). The
// argument validation and the dictation search read bounds only through these.
// Plain value and pure functions; callable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "varn/platform/Time.h"

namespace varn {

struct DateBound {
    // Which end of a time window a text bounds.
    enum class Side { since, until };
    // Whether a tool takes relative spans besides dates.
    enum class Forms { absolute, relativeAllowed };

    // Longest count of a relative span ("99999h").
    static constexpr std::size_t kMaxRelativeDigits = 5;
    static constexpr double kSecondsPerDay = 86400;

    Timestamp date = 0;
    // True only for an upper bound given as a bare date: it is stored as the start of the
    // following day (UTC), which itself is not included.
    bool exclusive = false;

    // A bare date (YYYY-MM-DD, UTC) or an internet date-time, blanks around it ignored. A bare
    // `until` is the start of the next day and exclusive; every other bound is inclusive.
    // No value for anything else (days the calendar lacks included).
    static std::optional<DateBound> parse(std::string_view text, Side side);

    // A relative span counted back from `now` ("30m", "24h", "7d", "2w": one to five digits,
    // at least 1, unit in either case; inclusive, for both sides), else what parse() reads.
    static std::optional<DateBound> parse(std::string_view text, Side side, Timestamp now);

    // The reader a tool's forms select.
    static std::optional<DateBound> parse(std::string_view text, Side side, Forms forms,
                                          Timestamp now);

    bool operator==(const DateBound&) const = default;
};

}  // namespace varn
