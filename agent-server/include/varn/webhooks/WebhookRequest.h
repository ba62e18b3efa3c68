// One webhook POST as the dispatcher hands it to a transport: URL, headers, body bytes.
// A plain value.
#pragma once

#include <map>
#include <string>

namespace varn {

struct WebhookRequest {
    std::string url;
    std::map<std::string, std::string> headers;
    std::string body;

    bool operator==(const WebhookRequest&) const = default;
};

}  // namespace varn
