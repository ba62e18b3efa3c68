// The small JSON value in which permits hold their inline fields and in which an envelope's
// "data" is written: text, 64-bit integer, double, Boolean, array or object (keys in byte
// order). A plain value; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "varn/platform/Json.h"

namespace varn {

class WebhookJSON {
public:
    using Array = std::vector<WebhookJSON>;
    using Object = std::map<std::string, WebhookJSON>;
    using Value = std::variant<std::string, std::int64_t, double, bool, Array, Object>;

    static WebhookJSON string(std::string value) { return WebhookJSON(Value(std::move(value))); }
    static WebhookJSON integer(std::int64_t value) { return WebhookJSON(Value(value)); }
    static WebhookJSON number(double value) { return WebhookJSON(Value(value)); }
    static WebhookJSON boolean(bool value) { return WebhookJSON(Value(value)); }
    static WebhookJSON array(Array value) { return WebhookJSON(Value(std::move(value))); }
    static WebhookJSON object(Object value) { return WebhookJSON(Value(std::move(value))); }

    const Value& value() const { return value_; }

    // The bare value of the case. Throws JsonError for a double that is not finite (at any
    // depth): such a value is never written as null.
    Json toJson() const;
    // Tries Bool, 64-bit integer, double, text, array, object in this order (an integral
    // number in the 64-bit range is an integer). Throws JsonError for anything else (null).
    static WebhookJSON fromJson(const Json& json);

    // Same case and equal payloads; doubles compare as numbers (NaN is unequal to itself).
    bool operator==(const WebhookJSON& other) const { return value_ == other.value_; }

private:
    explicit WebhookJSON(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace varn
