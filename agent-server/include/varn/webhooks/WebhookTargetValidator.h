// Decides whether a webhook endpoint URL may be used, and classifies single addresses. Home
// and office networks stay reachable; loopback only through the names "127.0.0.1", "::1" and
// "localhost" (compared exactly), which alone may use http. Numeric hosts that read
// differently across parsers (octal-looking, short or hex forms) are refused as ambiguous.
// Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "varn/platform/Expected.h"
#include "varn/webhooks/WebhookTarget.h"
#include "varn/webhooks/WebhookTargetError.h"

namespace varn::WebhookTargetValidator {

enum class Family { ipv4, ipv6 };

// The numeric form of a host: 4 bytes (IPv4) or 16 bytes (IPv6), in network order.
struct Address {
    std::vector<std::uint8_t> bytes;
    Family family = Family::ipv4;
    bool operator==(const Address&) const = default;
};

using Result = Expected<WebhookTarget, WebhookTargetError>;

// The checks run in a fixed order; the first that fails gives the error.
Result validate(std::string_view text);

bool isLoopbackName(std::string_view host);
// True when the host is not a numeric address at all, else isBlockedAddress of it.
bool isBlocked(std::string_view host);
// Dotted-decimal IPv4 first, then IPv6 text; no value when neither reads.
std::optional<Address> parseAddress(std::string_view host);
// Loopback, unspecified, link-local, multicast and reserved ranges and the instance-metadata
// addresses; IPv6 forms that embed an IPv4 address (mapped, compatible, 6to4, NAT64) are
// judged by the embedded address. `bytes` must hold 4 (ipv4) or 16 bytes (ipv6); any other
// size is blocked.
bool isBlockedAddress(std::span<const std::uint8_t> bytes, Family family);

}  // namespace varn::WebhookTargetValidator
