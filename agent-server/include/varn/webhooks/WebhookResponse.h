// The answer of a webhook receiver: only its HTTP status matters. A plain value.
#pragma once

namespace varn {

struct WebhookResponse {
    int statusCode = 0;

    bool operator==(const WebhookResponse&) const = default;
};

}  // namespace varn
