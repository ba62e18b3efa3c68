/*
 * The shared rules for clip JSON: one text layout for writing, and readers that turn each
 * malformed value they detect into a JsonError with a readable message. Callers can therefore
 * chain reads without checking results in between.
 */
#include "varn/clips/ClipJSONCoder.h"

namespace varn {

std::string ClipJSONCoder::encode(const Json& value) {
    return json::dump(value, json::Layout::pretty, json::Slashes::escaped);
}

Json ClipJSONCoder::parse(std::string_view text) {
    auto value = json::parse(text);
    if (!value) throw JsonError(std::string(kInvalidJSON));
    return std::move(*value);
}

Json ClipJSONCoder::encodeDate(Timestamp time) {
    return iso8601::format(time);
}

Timestamp ClipJSONCoder::decodeDate(const Json& value) {
    const std::string text = json::asString(value, "Date");
    // The writer never produces a fraction of a second; the reader takes none either.
    if (text.size() > 19 && text[19] == '.') throw JsonError(std::string(kInvalidDate));
    const auto parsed = iso8601::parse(text);
    if (!parsed) throw JsonError(std::string(kInvalidDate));
    return *parsed;
}

const Json& ClipJSONCoder::requireArray(const Json& value, std::string_view context) {
    if (!value.is_array()) {
        throw JsonError("Expected to decode Array but found " +
                        std::string(value.is_object() ? "a dictionary" : "another value") +
                        " instead. (" + std::string(context) + ")");
    }
    return value;
}

std::pair<double, double> ClipJSONCoder::numberPair(const Json& value, std::string_view what) {
    // Must come before the size check, since an object with two members also has size 2 but cannot
    // be indexed by position.
    requireArray(value, what);
    if (value.size() != 2) {
        throw JsonError("Expected " + std::string(what) + " to hold two numbers, found " +
                        std::to_string(value.size()) + ".");
    }
    return {json::asDouble(value[0], what), json::asDouble(value[1], what)};
}

}  // namespace varn
