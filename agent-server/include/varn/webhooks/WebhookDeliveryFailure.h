// Why one webhook delivery attempt did not end in a 2xx answer: the short error text the outbox
// records ("timeout", "target_blocked", "http_503", ...) and the HTTP status when an answer
// came. A plain value.
#pragma once

#include <optional>
#include <string>

namespace varn {

struct WebhookDeliveryFailure {
    std::string error;
    std::optional<int> httpCode;
    bool operator==(const WebhookDeliveryFailure&) const = default;
};

}  // namespace varn
