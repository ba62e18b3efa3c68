// The JSON document every webhook delivery carries: a fixed frame (schema, ids, event, time,
// source, resource, payload mode) around the "data" object. body() is the byte form that is
// queued, signed and sent: compact, keys sorted at every level, "/" unescaped, UTF-8 as is.
// A plain value; any thread.
#pragma once

#include <map>
#include <string>

#include "varn/platform/Json.h"
#include "varn/webhooks/WebhookEvent.h"
#include "varn/webhooks/WebhookJSON.h"
#include "varn/webhooks/WebhookPayloadMode.h"

namespace varn {

struct WebhookEnvelope {
    static constexpr const char* schemaName = "varn.event.v1";

    std::string schema = schemaName;
    std::string eventID;
    WebhookEvent event = WebhookEvent::test;
    std::string occurredAt;  // ISO 8601, UTC, whole seconds, "Z"
    std::string sourceDevice;
    std::string resourceID;
    WebhookPayloadMode payloadMode = WebhookPayloadMode::idOnly;
    WebhookJSON::Object data;

    // All eight keys. Throws JsonError for a double in `data` that is not finite.
    Json toJson() const;
    // All eight keys required, event and payload mode by raw value. Throws JsonError.
    static WebhookEnvelope fromJson(const Json& json);
    // Throws JsonError when the envelope cannot be encoded (a non-finite double). Invalid
    // UTF-8 in a text is written as U+FFFD.
    std::string body() const;

    bool operator==(const WebhookEnvelope&) const = default;
};

}  // namespace varn
