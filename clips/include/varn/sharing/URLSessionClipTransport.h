// The system's clip transport on the platform HTTP client: https only (a worker address with
// plain http never sees a byte, so the token never travels in the clear), no cache, no cookies,
// no proxies, and redirects never followed: a 3xx reply is handed back as it came, and its
// target is never contacted. The request's time-out and the session's limit are both limits on
// the time without a byte moving. A file body is streamed from the file with its length.
// Like a URL session, it keeps its connections open between requests, so the chunks of an
// upload share one connection and one TLS handshake. Holds its configuration and that pool;
// `send` may run on many threads at once.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "varn/platform/HttpConnectionPool.h"
#include "varn/sharing/ClipHTTPTransport.h"

namespace varn {

class URLSessionClipTransport final : public ClipHTTPTransport {
public:
    // Seconds without a byte moving after which any request gives up.
    static constexpr double kSessionIdleTimeout = 60;
    // The most reply bytes kept; a longer reply fails the request.
    static constexpr std::size_t kMaxReplyBytes = 1024 * 1024;

    struct Configuration {
        std::optional<std::filesystem::path> caFile;  // else the system's trust store
        double idleTimeout = kSessionIdleTimeout;     // tests lower it
    };

    URLSessionClipTransport() = default;
    explicit URLSessionClipTransport(Configuration configuration)
        : configuration_(std::move(configuration)) {}

    const Configuration& configuration() const { return configuration_; }

    // Throws HttpClient::Failure unchanged (a vanished file body: `fileUnreadable` with the
    // file error's text; a stop: `cancelled`), or ClipShareError::badResponse.
    Reply send(const ClipHTTPRequest& request, const ClipHTTPBody& body,
               std::stop_token stop = {}) override;

private:
    Configuration configuration_;
    std::shared_ptr<HttpConnectionPool> connections_ = std::make_shared<HttpConnectionPool>();
};

}  // namespace varn
