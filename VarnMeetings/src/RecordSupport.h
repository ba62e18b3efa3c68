// Internal helpers of the meeting records: strict reading that records the path of keys to a
// failing value, text equality of optional strings, and hashing that agrees with the records'
// equality (composed text forms, 0 and -0 alike).
#pragma once

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varn/meetings/MeetingJSONCoder.h"
#include "varn/platform/Enum.h"
#include "varn/platform/Text.h"

namespace varn::detail {

inline std::string joinPath(std::string head, const std::string& rest) {
    if (rest.empty()) return head;
    if (head.empty()) return rest;
    if (rest.front() != '[') head.push_back('.');
    return head + rest;
}

// Runs `body`; a JSON error thrown inside it gets `component` in front of its path.
template <typename F>
decltype(auto) within(const std::string& component, F&& body) {
    try {
        return std::forward<F>(body)();
    } catch (const MeetingJSONCoder::DecodingError& error) {
        throw MeetingJSONCoder::DecodingError(joinPath(component, error.path()), error.reason());
    } catch (const JsonError& error) {
        throw MeetingJSONCoder::DecodingError(component, error.what());
    }
}

template <typename F>
decltype(auto) atKey(std::string_view key, F&& body) {
    return within(std::string(key), std::forward<F>(body));
}

// The double whose shortest text is the float's shortest text, so 0.9f is written as 0.9
// rather than 0.8999999761581421 and reads back as the same float (segment confidences).
inline double shortestDouble(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double out = value;
    std::from_chars(buffer, written.ptr, out);
    return out;
}

// A required number that must fit a float.
inline float readFloat(const Json& object, std::string_view key) {
    return atKey(key, [&] {
        const double value = json::requireDouble(object, key);
        if (std::isfinite(value) && std::fabs(value) > FLT_MAX) {
            throw JsonError("Parsed JSON number <" + object.at(key).dump() +
                            "> does not fit in Float.");
        }
        return static_cast<float>(value);
    });
}

// A required array under `key`, each element read by `read(element)`.
template <typename T, typename F>
std::vector<T> readArray(const Json& object, std::string_view key, F&& read) {
    return atKey(key, [&] {
        const Json& array = json::require(object, key);
        if (!array.is_array()) {
            throw JsonError("Expected to decode Array but found " + std::string(array.type_name()) +
                            " instead.");
        }
        std::vector<T> out;
        out.reserve(array.size());
        for (std::size_t i = 0; i < array.size(); ++i) {
            out.push_back(within("[" + std::to_string(i) + "]", [&] { return read(array[i]); }));
        }
        return out;
    });
}

template <typename T>
Json writeArray(const std::vector<T>& items) {
    Json out = Json::array();
    for (const T& item : items)
        out.push_back(item.toJson());
    return out;
}

inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

inline std::size_t hashText(std::string_view text) {
    return std::hash<std::string>{}(text::nfc(text));
}

inline std::size_t hashNumber(double value) {
    return std::hash<double>{}(value == 0 ? 0.0 : value);
}

inline bool textEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || text::nfcEqual(*a, *b);
}

inline std::size_t hashOptionalText(const std::optional<std::string>& value) {
    return value ? hashText(*value) + 1 : 0;
}

inline std::size_t hashOptionalNumber(const std::optional<double>& value) {
    return value ? hashNumber(*value) + 1 : 0;
}

// Required and optional reads with the key in the error path.
inline std::string readString(const Json& object, std::string_view key) {
    return atKey(key, [&] { return json::requireString(object, key); });
}
inline std::optional<std::string> readOptionalString(const Json& object, std::string_view key) {
    return atKey(key, [&] { return json::optionalString(object, key); });
}
inline double readDouble(const Json& object, std::string_view key) {
    return atKey(key, [&] { return json::requireDouble(object, key); });
}
inline std::optional<double> readOptionalDouble(const Json& object, std::string_view key) {
    return atKey(key, [&] { return json::optionalDouble(object, key); });
}
template <typename E>
E readEnum(const Json& object, std::string_view key) {
    return atKey(key, [&] { return json::enumValue<E>(json::require(object, key)); });
}
// The object itself must be a JSON object (a type mismatch otherwise).
inline void readObject(const Json& value) {
    within({}, [&] { json::requireObject(value); });
}

}  // namespace varn::detail
