/*
 * Reads and writes JSON on top of nlohmann::json and takes typed values out of the result. Text
 * passes two scans, for NUL bytes and for nesting, before the library parses it; refused text
 * gives an empty optional, while failed typed reads and unwritable numbers throw JsonError. The
 * keyed readers look the key up first, then hand the value to the matching conversion with the key
 * as context, so the error can name it. No state is kept between calls.
 */
#include "varn/platform/Json.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varn::json {

namespace {

// Recurses through arrays and objects and stops at the first infinity or NaN. It is a template so
// that Json and OrderedJson share one walk.
template <typename J>
bool anyNonFinite(const J& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_float:
            return !std::isfinite(value.template get<double>());
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
            for (const auto& item : value) {
                if (anyNonFinite(item)) return true;
            }
            return false;
        default:
            return false;
    }
}

template <typename J>
std::string dumpAny(const J& value, Layout layout, Slashes slashes) {
    // Must come before the dump: the library writes a non-finite number as null, so the value
    // would be lost without an error.
    if (anyNonFinite(value))
        throw JsonError("JSON kann keine unendliche oder ungültige Zahl halten");
    // An indent of -1 gives the compact form on one line. The replace handler puts U+FFFD in place
    // of invalid UTF-8, where the default handler would throw.
    std::string out = value.dump(layout == Layout::pretty ? 2 : -1, ' ', false,
                                 nlohmann::json::error_handler_t::replace);
    if (slashes == Slashes::plain || out.find('/') == std::string::npos) return out;
    return escapeSlashes(out);
}

// Nesting depth of a JSON text, counted outside strings; stops early past `limit`.
bool nestingWithin(std::string_view text, int limit) {
    // With limit 2, "[[1]]" passes and "[[[1]]]" stops at the third bracket. Bracket kinds are not
    // matched, and depth may fall below zero; malformed text is left for the parser to refuse.
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// A raw NUL byte is never valid JSON (inside a string it must be escaped), but the parser
// takes it for the end of its input and would accept whatever stands before it.
bool holdsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

std::string typeName(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "bool";
        case Json::value_t::string:
            return "a string";
        case Json::value_t::array:
            return "an array";
        case Json::value_t::object:
            return "a dictionary";
        default:
            return "a number";
    }
}

// A string wanted under the key "name" but found as 5 reads: Expected to decode String but found a
// number instead. (name)
[[noreturn]] void mismatch(std::string_view expected, const Json& found, std::string_view context) {
    std::string text = "Expected to decode " + std::string(expected) + " but found " +
                       typeName(found) + " instead.";
    if (!context.empty()) text += " (" + std::string(context) + ")";
    throw JsonError(text);
}

}  // namespace

std::string dump(const Json& value, Layout layout, Slashes slashes) {
    return dumpAny(value, layout, slashes);
}

std::string dump(const OrderedJson& value, Layout layout, Slashes slashes) {
    return dumpAny(value, layout, slashes);
}

std::string escapeSlashes(std::string_view serialised) {
    std::string out;
    // Each slash adds one backslash, so this is the exact final size and the appends need no
    // further allocation.
    out.reserve(serialised.size() +
                static_cast<std::size_t>(std::count(serialised.begin(), serialised.end(), '/')));
    // Copies the stretch before each slash, then the escaped slash: "a/b" becomes "a\/b". In
    // serialised JSON a slash occurs only inside strings, where this escape is valid and reads
    // back as the same character.
    std::size_t from = 0;
    for (std::size_t slash = serialised.find('/'); slash != std::string_view::npos;
         slash = serialised.find('/', from)) {
        out.append(serialised.substr(from, slash - from));
        out.append("\\/");
        from = slash + 1;
    }
    out.append(serialised.substr(from));
    return out;
}

bool hasNonFinite(const Json& value) {
    return anyNonFinite(value);
}

// The text "null" yields a value that holds null, which is distinct from the empty optional for
// refused text.
std::optional<Json> parse(std::string_view text, int maxDepth) {
    if (holdsNul(text) || !nestingWithin(text, maxDepth)) return std::nullopt;
    // The false turns parse exceptions off; a syntax error then comes back as a discarded value,
    // checked next.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<OrderedJson> parseOrdered(std::string_view text, int maxDepth) {
    if (holdsNul(text) || !nestingWithin(text, maxDepth)) return std::nullopt;
    OrderedJson value = OrderedJson::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

void requireObject(const Json& value, std::string_view what) {
    if (!value.is_object()) mismatch(what, value, {});
}

// The reference points into the object, so it must not outlive it. A key whose value is null
// counts as present here.
const Json& require(const Json& object, std::string_view key) {
    requireObject(object);
    auto it = object.find(key);
    if (it == object.end()) {
        throw JsonError("No value associated with key \"" + std::string(key) + "\".");
    }
    return *it;
}

// A missing key and an explicit null both give nullptr. A result that is not null points into the
// object.
const Json* optional(const Json& object, std::string_view key) {
    requireObject(object);
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string asString(const Json& value, std::string_view context) {
    if (!value.is_string()) mismatch("String", value, context);
    return value.get<std::string>();
}

// Integers are accepted too; those beyond 2^53 in size may be rounded.
double asDouble(const Json& value, std::string_view context) {
    if (!value.is_number()) mismatch("Double", value, context);
    return value.get<double>();
}

std::int64_t asInt(const Json& value, std::string_view context) {
    if (value.is_number_integer()) {
        // The library stores non-negative integers as unsigned, so 9223372036854775808 arrives
        // intact and would turn negative in the conversion below.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw JsonError("Number does not fit in Int.");
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        // The bounds are -2^63 and 2^63, both exact as doubles. The upper one is excluded because
        // the largest Int is 2^63 - 1; outside this range the cast would be undefined. So 3.0
        // gives 3, while 3.5 throws.
        const double d = value.get<double>();
        // A whole number written with a fraction part ("3.0") still decodes as an integer.
        if (std::isfinite(d) && d == std::floor(d) && d >= -9.2233720368547758e18 &&
            d < 9.2233720368547758e18) {
            return static_cast<std::int64_t>(d);
        }
        throw JsonError("Parsed JSON number <" + value.dump() + "> does not fit in Int.");
    }
    mismatch("Int", value, context);
}

bool asBool(const Json& value, std::string_view context) {
    if (!value.is_boolean()) mismatch("Bool", value, context);
    return value.get<bool>();
}

std::string requireString(const Json& object, std::string_view key) {
    return asString(require(object, key), key);
}
// Only a missing key or null gives no value; a value of another type still throws. The other
// optional readers do the same.
std::optional<std::string> optionalString(const Json& object, std::string_view key) {
    const Json* value = optional(object, key);
    if (value == nullptr) return std::nullopt;
    return asString(*value, key);
}
double requireDouble(const Json& object, std::string_view key) {
    return asDouble(require(object, key), key);
}
std::optional<double> optionalDouble(const Json& object, std::string_view key) {
    const Json* value = optional(object, key);
    if (value == nullptr) return std::nullopt;
    return asDouble(*value, key);
}
std::int64_t requireInt(const Json& object, std::string_view key) {
    return asInt(require(object, key), key);
}
std::optional<std::int64_t> optionalInt(const Json& object, std::string_view key) {
    const Json* value = optional(object, key);
    if (value == nullptr) return std::nullopt;
    return asInt(*value, key);
}
bool requireBool(const Json& object, std::string_view key) {
    return asBool(require(object, key), key);
}
std::optional<bool> optionalBool(const Json& object, std::string_view key) {
    const Json* value = optional(object, key);
    if (value == nullptr) return std::nullopt;
    return asBool(*value, key);
}

std::string singleKey(const Json& object) {
    // The object test is needed because an array with one element also has size 1.
    if (!object.is_object() || object.size() != 1)
        throw JsonError(std::string(kInvalidNumberOfKeys));
    return object.begin().key();
}

// Keys outside the known list are ignored: with "a" and "b" known, {"a":1,"x":2} gives "a", but
// {"a":1,"b":2} counts two and throws, as does an object with neither.
std::string singleKey(const Json& object, std::initializer_list<std::string_view> known) {
    requireObject(object);
    std::string found;
    int count = 0;
    for (std::string_view key : known) {
        if (object.contains(key)) {
            found = std::string(key);
            ++count;
        }
    }
    if (count != 1) throw JsonError(std::string(kInvalidNumberOfKeys));
    return found;
}

}  // namespace varn::json
