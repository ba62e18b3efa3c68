#include "varn/sharing/URLSessionClipTransport.h"

#include <algorithm>

#include "varn/clips/ClipShareError.h"
#include "varn/platform/HttpClient.h"

namespace varn {

namespace {

constexpr int kLowestStatus = 100;
constexpr int kHighestStatus = 999;

// A method that carries a body by nature; sent without one it says so with a zero length,
// which workers that require a length (411 otherwise) accept.
bool expectsBody(const std::string& method) {
    return method == "PUT" || method == "POST" || method == "PATCH";
}

}  // namespace

ClipHTTPTransport::Reply URLSessionClipTransport::send(const ClipHTTPRequest& request,
                                                       const ClipHTTPBody& body,
                                                       std::stop_token stop) {
    HttpClient::Request http;
    http.method = request.method;
    http.url = request.url;
    http.headers = request.headers;
    switch (body.kind()) {
        case ClipHTTPBody::Kind::data:
            http.body = HttpClient::Body::memory(std::span<const std::uint8_t>(body.bytes()));
            break;
        case ClipHTTPBody::Kind::file:
            http.body = HttpClient::Body::file(body.path());
            break;
        case ClipHTTPBody::Kind::none:
            if (expectsBody(request.method) && !request.header("Content-Length")) {
                http.headers.emplace_back("Content-Length", "0");
            }
            break;
    }
    // Never plain http: a decoded configuration with an http address fails here, before its
    // token could travel in the clear.
    http.protocols = HttpClient::Protocols::httpsOnly;
    http.caFile = configuration_.caFile;
    http.idleTimeout = request.timeout > 0 ? std::min(request.timeout, configuration_.idleTimeout)
                                           : configuration_.idleTimeout;
    http.maxReplyBytes = kMaxReplyBytes;
    http.stop = std::move(stop);
    http.connections = connections_;

    auto response = HttpClient().perform(http);
    if (response.status < kLowestStatus || response.status > kHighestStatus) {
        throw ClipShareError(ClipShareError::Code::badResponse);
    }
    return Reply{.status = response.status,
                 .headers = std::move(response.headers),
                 .body = std::move(response.body)};
}

}  // namespace varn
