#include "varn/meetings/MeetingJSONCoder.h"

#include <cmath>

#include "varn/meetings/Meeting.h"

namespace varn {

namespace {

std::string describeDecodingFailure(const std::string& path, const std::string& reason) {
    return path.empty() ? reason : reason + " (at " + path + ")";
}

}  // namespace

MeetingJSONCoder::DecodingError::DecodingError(std::string path, std::string reason)
    : JsonError(describeDecodingFailure(path, reason)),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

const MeetingJSONCoder& MeetingJSONCoder::iso8601() {
    static const MeetingJSONCoder coder(Dates::iso8601);
    return coder;
}

const MeetingJSONCoder& MeetingJSONCoder::secondsSince1970() {
    static const MeetingJSONCoder coder(Dates::secondsSince1970);
    return coder;
}

Json MeetingJSONCoder::encodeDate(Timestamp time) const {
    if (dates_ == Dates::secondsSince1970) return Json(time);  // non-finite refused by encode
    // The text form would silently turn an invalid time, or one before the year 1 or after the
    // year 9999, into another date.
    if (!std::isfinite(time))
        throw JsonError("JSON kann keine unendliche oder ungültige Zahl halten");
    if (!iso8601::isRepresentable(time)) throw JsonError("Datum außerhalb der Jahre 1 bis 9999");
    return Json(iso8601::format(time));
}

Timestamp MeetingJSONCoder::decodeDate(const Json& value) const {
    try {
        if (dates_ == Dates::secondsSince1970) return json::asDouble(value, "Date");
        const std::string text = json::asString(value, "Date");
        // Internet date-time without a fraction of a second, as the writer produces it
        // (a zone offset other than Z is still understood).
        if (text.size() > 19 && text[19] == '.') {
            throw DecodingError({}, std::string(kInvalidDate));
        }
        const auto parsed = iso8601::parse(text);
        if (!parsed) throw DecodingError({}, std::string(kInvalidDate));
        return *parsed;
    } catch (const DecodingError&) {
        throw;
    } catch (const JsonError& error) {
        throw DecodingError({}, error.what());
    }
}

std::string MeetingJSONCoder::encode(const Json& value) const {
    return json::dump(value, json::Layout::compact);
}

Json MeetingJSONCoder::parse(std::string_view text) const {
    auto parsed = json::parse(text);
    if (!parsed) throw DecodingError({}, std::string(kInvalidJSON));
    return std::move(*parsed);
}

std::string MeetingJSONCoder::encode(const Meeting& meeting) const {
    return encode(meeting.toJson(*this));
}

Meeting MeetingJSONCoder::decodeMeeting(std::string_view text) const {
    return Meeting::fromJson(parse(text), *this);
}

}  // namespace varn
