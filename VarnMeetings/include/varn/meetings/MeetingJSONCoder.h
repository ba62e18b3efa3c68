// The JSON coding shared by the meeting side: how dates are written and read, compact output
// with sorted keys, and strict reading that reports where in the document it failed.
// The meeting files and the agent-shares file use `iso8601()` (MeetingArchive::encoder and
// decoder); the database rows' meta JSON uses `secondsSince1970()`. Immutable and thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "varn/platform/Json.h"
#include "varn/platform/Time.h"

namespace varn {

struct Meeting;

class MeetingJSONCoder {
public:
    enum class Dates {
        iso8601,           // "2025-03-01T09:30:00Z": UTC, whole seconds
        secondsSince1970,  // a JSON number
    };

    // A decoding failure with the path of keys to the failing value ("segments[2].source").
    // `what()` reads "<reason> (at <path>)"; `reason()` is the bare platform text.
    class DecodingError : public JsonError {
    public:
        DecodingError(std::string path, std::string reason);
        const std::string& path() const { return path_; }
        const std::string& reason() const { return reason_; }

    private:
        std::string path_;
        std::string reason_;
    };

    static constexpr std::string_view kInvalidJSON = "The given data was not valid JSON.";
    static constexpr std::string_view kInvalidDate =
        "Expected date string to be ISO8601-formatted.";

    explicit constexpr MeetingJSONCoder(Dates dates) : dates_(dates) {}

    // The two coders, created once per process.
    static const MeetingJSONCoder& iso8601();
    static const MeetingJSONCoder& secondsSince1970();

    Dates dates() const { return dates_; }

    // Dates: the ISO form drops the fraction of a second (rounding down).
    Json encodeDate(Timestamp time) const;
    // Throws DecodingError for a value that is not a date of this coder's form.
    Timestamp decodeDate(const Json& value) const;

    // Compact, keys sorted by byte order. Throws JsonError for a non-finite number.
    std::string encode(const Json& value) const;
    // Parses one JSON text; throws DecodingError (kInvalidJSON) when it is none.
    Json parse(std::string_view text) const;

    std::string encode(const Meeting& meeting) const;
    // Parses and decodes a meeting strictly; throws DecodingError.
    Meeting decodeMeeting(std::string_view text) const;

private:
    Dates dates_;
};

}  // namespace varn
