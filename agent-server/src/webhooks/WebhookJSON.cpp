/*
 * Converts the webhook value type to and from Json by walking it recursively. Reading prefers an
 * integer wherever a number fits one, so 3 and 3.0 read alike. A null at any depth is refused with
 * a JsonError.
 */
#include "varn/webhooks/WebhookJSON.h"

#include <cmath>

#include "varn/platform/Numeric.h"

namespace varn {

Json WebhookJSON::toJson() const {
    return std::visit(
        [](const auto& payload) -> Json {
            using T = std::decay_t<decltype(payload)>;
            // JSON has no form for NaN or infinity, so such a number, however deeply nested, stops
            // the whole conversion.
            if constexpr (std::is_same_v<T, double>) {
                if (!std::isfinite(payload)) throw JsonError("Unable to encode Double.nan");
                return payload;
            } else if constexpr (std::is_same_v<T, Array>) {
                Json out = Json::array();
                for (const auto& item : payload)
                    out.push_back(item.toJson());
                return out;
            } else if constexpr (std::is_same_v<T, Object>) {
                Json out = Json::object();
                for (const auto& [key, item] : payload)
                    out[key] = item.toJson();
                return out;
            } else {
                return payload;
            }
        },
        value_);
}

WebhookJSON WebhookJSON::fromJson(const Json& json) {
    if (json.is_boolean()) return boolean(json.get<bool>());
    if (json.is_number_integer()) {
        // Unsigned values are handled apart because the upper half of their range does not fit
        // int64: 9223372036854775807 stays an integer, 9223372036854775808 becomes a double.
        if (json.is_number_unsigned()) {
            const auto value = json.get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(INT64_MAX)) {
                return integer(static_cast<std::int64_t>(value));
            }
            return number(static_cast<double>(value));
        }
        return integer(json.get<std::int64_t>());
    }
    if (json.is_number_float()) {
        const double value = json.get<double>();
        // A whole float in range turns into an integer: 3.0 gives 3, while 2.5 stays a double. The
        // range test must come before the cast, which is undefined for values outside int64.
        if (std::trunc(value) == value && numeric::fits<std::int64_t>(value)) {
            return integer(static_cast<std::int64_t>(value));
        }
        return number(value);
    }
    if (json.is_string()) return string(json.get<std::string>());
    if (json.is_array()) {
        Array items;
        items.reserve(json.size());
        for (const auto& item : json)
            items.push_back(fromJson(item));
        return array(std::move(items));
    }
    if (json.is_object()) {
        Object fields;
        for (const auto& [key, item] : json.items())
            fields.emplace(key, fromJson(item));
        return object(std::move(fields));
    }
    throw JsonError("Expected to decode Dictionary<String, WebhookJSON> but found null instead.");
}

}  // namespace varn
