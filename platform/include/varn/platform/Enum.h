// Enumerations with string raw values. An enum opts in by specialising EnumTraits with its
// cases in declaration order; raw values are matched exactly (case-sensitive).
//
//   template <> struct EnumTraits<CloudLLMRule> {
//       static constexpr std::string_view name = "CloudLLMRule";
//       static constexpr std::array cases{EnumCase{CloudLLMRule::never, "never"}, ...};
//   };
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "varn/platform/Json.h"

namespace varn {

template <typename E>
struct EnumCase {
    E value;
    std::string_view raw;
};
template <typename E>
EnumCase(E, const char*) -> EnumCase<E>;

template <typename E>
struct EnumTraits;  // specialise with `name` and `cases`

template <typename E>
constexpr auto allCases() {
    constexpr auto& cases = EnumTraits<E>::cases;
    std::array<E, cases.size()> out{};
    for (std::size_t i = 0; i < cases.size(); ++i)
        out[i] = cases[i].value;
    return out;
}

template <typename E>
constexpr std::string_view rawValue(E value) {
    for (const auto& c : EnumTraits<E>::cases) {
        if (c.value == value) return c.raw;
    }
    return {};
}

template <typename E>
constexpr std::optional<E> fromRawValue(std::string_view raw) {
    for (const auto& c : EnumTraits<E>::cases) {
        if (c.raw == raw) return c.value;
    }
    return std::nullopt;
}

namespace json {
// Reads a JSON string that must be one of the raw values; throws JsonError otherwise
// ("Cannot initialize <Type> from invalid String value <text>").
template <typename E>
E enumValue(const Json& value) {
    const std::string raw = asString(value, EnumTraits<E>::name);
    if (auto parsed = fromRawValue<E>(raw)) return *parsed;
    throw JsonError("Cannot initialize " + std::string(EnumTraits<E>::name) +
                    " from invalid String value " + raw);
}
}  // namespace json

}  // namespace varn
