/*
 * Maps the envelope to a JSON object and back, with body() dumping the toJson() form as text.
 * Event and payload mode travel as their raw strings, and the data entries go through WebhookJSON
 * in both directions.
 */
#include "WebhookEnvelope.h"

namespace varn {

Json WebhookEnvelope::toJson() const {
    Json encodedData = Json::object();
    for (const auto& [key, value] : data)
        encodedData[key] = value.toJson();
    return Json{{"schema", schema},
                {"event_id", eventID},
                {"event", std::string(rawValue(event))},
                {"occurred_at", occurredAt},
                {"source_device", sourceDevice},
                {"resource_id", resourceID},
                {"payload_mode", std::string(rawValue(payloadMode))},
                {"data", std::move(encodedData)}};
}

// Fields are read one by one, so the first bad one ends the parse by exception and no partial
// envelope comes back. The schema text is kept as read, whatever it says.
WebhookEnvelope WebhookEnvelope::fromJson(const Json& json) {
    json::requireObject(json);
    WebhookEnvelope envelope;
    envelope.schema = json::requireString(json, "schema");
    envelope.eventID = json::requireString(json, "event_id");
    envelope.event = json::enumValue<WebhookEvent>(json::require(json, "event"));
    envelope.occurredAt = json::requireString(json, "occurred_at");
    envelope.sourceDevice = json::requireString(json, "source_device");
    envelope.resourceID = json::requireString(json, "resource_id");
    envelope.payloadMode = json::enumValue<WebhookPayloadMode>(json::require(json, "payload_mode"));
    const Json& data = json::require(json, "data");
    json::requireObject(data);
    for (const auto& [key, value] : data.items())
        envelope.data.emplace(key, WebhookJSON::fromJson(value));
    return envelope;
}

std::string WebhookEnvelope::body() const {
    return json::dump(toJson(), json::Layout::compact, json::Slashes::plain);
}

}  // namespace varn
