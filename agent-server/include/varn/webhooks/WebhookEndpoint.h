// One configured webhook receiver as the settings file stores it. The URL is kept as typed
// and checked at use; the secret lives in a WebhookSecretStore under `secretRef`.
// A plain value.
#pragma once

#include <string>
#include <vector>

#include "varn/webhooks/WebhookEvent.h"
#include "varn/webhooks/WebhookPayloadMode.h"

namespace varn {

struct WebhookEndpoint {
    std::string id;
    std::string url;
    std::vector<WebhookEvent> events;
    WebhookPayloadMode payloadMode = WebhookPayloadMode::idOnly;
    bool enabled = true;
    std::string secretRef;

    // False for the test event even when listed; else whether `events` holds the event.
    bool subscribes(WebhookEvent event) const;

    bool operator==(const WebhookEndpoint&) const = default;
};

}  // namespace varn
