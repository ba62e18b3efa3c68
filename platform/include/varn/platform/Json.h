// The JSON policy: nlohmann::json (keys sorted by byte order) for sorted output,
// nlohmann::ordered_json where a file keeps insertion order; strict decode helpers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "varn/platform/Error.h"

namespace varn {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A value that cannot be encoded (a non-finite number) or decoded (wrong type, missing key,
// unknown enum text). The message reads like the platform's decoding errors.
class JsonError : public Error {
public:
    using Error::Error;
};

namespace json {

enum class Layout { compact, pretty };  // pretty: two-space indent
enum class Slashes { plain, escaped };  // escaped writes "/" as "\/"

// Serialises with the given layout; invalid UTF-8 in strings is replaced by U+FFFD.
// Throws JsonError when the value holds a non-finite number (never written as null).
std::string dump(const Json& value, Layout layout = Layout::compact,
                 Slashes slashes = Slashes::plain);
std::string dump(const OrderedJson& value, Layout layout = Layout::compact,
                 Slashes slashes = Slashes::plain);
// Inserts a backslash before every "/" of serialised JSON (only strings can hold one).
std::string escapeSlashes(std::string_view serialised);
bool hasNonFinite(const Json& value);

// Parses one JSON text; no value when it is not JSON. `maxDepth` bounds nesting so a
// hostile input cannot exhaust the stack (a deeper text is refused like a syntax error).
constexpr int kDefaultMaxDepth = 256;
std::optional<Json> parse(std::string_view text, int maxDepth = kDefaultMaxDepth);
std::optional<OrderedJson> parseOrdered(std::string_view text, int maxDepth = kDefaultMaxDepth);

// --- Strict decoding (throw JsonError with the platform's wording) ---
// Required key: "No value associated with key <key>."
const Json& require(const Json& object, std::string_view key);
// Optional key: absent or null reads as no value.
const Json* optional(const Json& object, std::string_view key);
void requireObject(const Json& value, std::string_view what = "Dictionary");
std::string requireString(const Json& object, std::string_view key);
std::optional<std::string> optionalString(const Json& object, std::string_view key);
double requireDouble(const Json& object, std::string_view key);
std::optional<double> optionalDouble(const Json& object, std::string_view key);
std::int64_t requireInt(const Json& object, std::string_view key);
std::optional<std::int64_t> optionalInt(const Json& object, std::string_view key);
bool requireBool(const Json& object, std::string_view key);
std::optional<bool> optionalBool(const Json& object, std::string_view key);
// Value-level readers.
std::string asString(const Json& value, std::string_view context = {});
double asDouble(const Json& value, std::string_view context = {});
std::int64_t asInt(const Json& value, std::string_view context = {});
bool asBool(const Json& value, std::string_view context = {});
// The key of a one-key enum object; throws "Invalid number of keys found, expected one."
// when the object does not hold exactly one key.
std::string singleKey(const Json& object);
// The one key of `object` that is among `known`; keys outside `known` are ignored. Throws the
// same text when not exactly one known key is present, and a type mismatch for a non-object.
std::string singleKey(const Json& object, std::initializer_list<std::string_view> known);
constexpr std::string_view kInvalidNumberOfKeys = "Invalid number of keys found, expected one.";

}  // namespace json
}  // namespace varn
