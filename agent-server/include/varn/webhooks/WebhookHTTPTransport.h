// The one operation through which the dispatcher sends a delivery; the host hands in a
// conformer (the system's is URLSessionWebhookTransport, tests use scripted ones). send() is
// called from many threads at once and must be safe for that.
#pragma once

#include "varn/webhooks/WebhookRequest.h"
#include "varn/webhooks/WebhookResponse.h"

namespace varn {

class WebhookHTTPTransport {
public:
    virtual ~WebhookHTTPTransport() = default;
    // The receiver's status, whatever it is. Throws WebhookTransportError, or any other
    // exception, which the dispatcher reports as a network error.
    virtual WebhookResponse send(const WebhookRequest& request) = 0;
};

}  // namespace varn
