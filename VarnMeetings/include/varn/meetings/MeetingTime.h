// Clock texts of offsets inside a meeting ("04:05", "1:02:03") and their reading back into
// seconds. Stateless; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varn {

struct MeetingTime {
    MeetingTime() = delete;

    // Whole seconds (rounded down) as "mm:ss" below one hour, else "h:mm:ss" with the hours
    // unbounded; negative offsets show as "00:00". Values outside the 64-bit range saturate and
    // NaN counts as zero.
    static std::string label(double seconds);
    // "m:s" or "h:m:s" with plain decimal pieces (empty pieces between colons are ignored);
    // no value for any other shape or for a result that is not finite. Pieces are not range
    // checked ("0:90" is 90).
    static std::optional<double> seconds(std::string_view text);
};

}  // namespace varn
