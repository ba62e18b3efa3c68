// The system's webhook transport: one POST per call over the platform HTTP client, http or
// https, 10 s for the whole exchange (and as idle limit), no cookies, no cache, redirects
// never followed (a 3xx is the result), the reply read and discarded. The URL is checked with
// the target rules again before any traffic, and every address a connection is opened to is
// checked too (unless the host is a loopback name), so a name that resolves differently at
// send time than when the dispatcher checked it cannot reach a blocked address. Stateless
// apart from its options; send() may run on many threads at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "varn/webhooks/WebhookHTTPTransport.h"

namespace varn {

class URLSessionWebhookTransport final : public WebhookHTTPTransport {
public:
    static constexpr double timeout = 10;

    struct Options {
        std::optional<std::filesystem::path> caFile;  // else the system's trust store
        double timeout = URLSessionWebhookTransport::timeout;
        // Tests only: "host:port:address" entries that replace name resolution.
        std::vector<std::string> resolveOverride;
    };

    URLSessionWebhookTransport() = default;
    explicit URLSessionWebhookTransport(Options options) : options_(std::move(options)) {}

    // Throws WebhookTransportError: blockedTarget (URL or peer address refused, no byte
    // sent), timeout, or network for everything else.
    WebhookResponse send(const WebhookRequest& request) override;

private:
    Options options_;
};

// The addresses of a host name as texts ("127.0.0.1", "::1"), in the resolver's order,
// repeats kept; empty when resolution fails. Blocks the calling thread. Never fails.
std::vector<std::string> systemWebhookResolve(const std::string& host);

}  // namespace varn
