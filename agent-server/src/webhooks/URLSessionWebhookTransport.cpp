/*
 * Sends a single webhook request as an HTTP POST and looks up the addresses of a host name. send
 * validates the URL, hands HttpClient the limits and a check on the peer's address, and turns the
 * client's failures into the transport error codes that the dispatcher reports. The lookup stands
 * apart from send and returns addresses as text.
 */
#include "varn/webhooks/URLSessionWebhookTransport.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <arpa/inet.h>

#include "WebhookTransportError.h"
#include "varn/platform/HttpClient.h"
#include "varn/webhooks/WebhookTargetError.h"
#include "varn/webhooks/WebhookTargetValidator.h"

namespace varn {

namespace {

using TransportCode = WebhookTransportError::Code;
using AddressFamily = WebhookTargetValidator::Family;

// True for an address no webhook may reach.
bool blockedPeer(const sockaddr* address, socklen_t length) {
    // The length is checked before the cast, so that a structure shorter than its family needs is
    // never read past its end.
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
        return WebhookTargetValidator::isBlockedAddress(std::span(bytes, 4), AddressFamily::ipv4);
    }
    if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
        return WebhookTargetValidator::isBlockedAddress(std::span(bytes, 16), AddressFamily::ipv6);
    }
    // Any other family, or a length too short for the family, counts as blocked.
    return true;
}

}  // namespace

WebhookResponse URLSessionWebhookTransport::send(const WebhookRequest& request) {
    // The dispatcher validates too, but this check covers every caller, and the URL sent is the
    // one the validator returns.
    const auto target = WebhookTargetValidator::validate(request.url);
    if (!target) throw WebhookTransportError(TransportCode::blockedTarget);

    HttpClient::Request http;
    http.method = "POST";
    http.url = target->url;
    for (const auto& [name, value] : request.headers)
        http.headers.emplace_back(name, value);
    http.body = HttpClient::Body::memory(request.body);
    http.protocols = HttpClient::Protocols::httpAndHttps;
    http.caFile = options_.caFile;
    http.idleTimeout = options_.timeout;
    // The total limit equals the idle limit, so a receiver that keeps trickling data cannot
    // stretch the exchange beyond it.
    http.totalTimeout = options_.timeout;
    http.replyBody = HttpClient::ReplyBody::discard;
    http.resolveOverride = options_.resolveOverride;
    // A name may resolve differently now than when the dispatcher looked it up, so the peer's
    // address is judged again. Loopback targets are exempt.
    if (!target->isLoopback) http.addressVeto = blockedPeer;
    try {
        return WebhookResponse{HttpClient().perform(http).status};
    } catch (const HttpClient::Failure& failure) {
        switch (failure.code()) {
            case HttpClient::Failure::Code::addressRefused:
                throw WebhookTransportError(TransportCode::blockedTarget);
            case HttpClient::Failure::Code::timedOut:
                throw WebhookTransportError(TransportCode::timeout);
            default:
                throw WebhookTransportError(TransportCode::network);
        }
    }
}

std::vector<std::string> systemWebhookResolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A failed lookup and an empty one look the same to the caller: no addresses.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
    // Frees the list on every way out, also when adding a string throws.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
    std::vector<std::string> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (entry->ai_family == AF_INET6) {
            raw = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        } else if (entry->ai_family == AF_INET) {
            raw = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
        } else {
            continue;
        }
        if (::inet_ntop(entry->ai_family, raw, text, sizeof text) != nullptr) {
            addresses.emplace_back(text);
        }
    }
    return addresses;
}

}  // namespace varn
