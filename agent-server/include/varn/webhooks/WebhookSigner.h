// Signatures of webhook deliveries: "sha256=" and the lower-case hex HMAC-SHA256, under the
// endpoint's secret, of the decimal time stamp, "." and the body bytes; and the matching
// check for receivers written against this library. Pure functions; callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "varn/platform/Bytes.h"
#include "varn/platform/Time.h"

namespace varn::WebhookSigner {

// Seconds a receiver should tolerate between the time stamp and its own clock.
inline constexpr std::int64_t replayWindow = 300;

// 64 lower-case hex characters.
std::string hmacHex(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);
std::string signature(const SecretBytes& secret, std::int64_t timestamp, std::string_view body);

// True when the time stamp text is a signed 64-bit decimal ("+" allowed) no more than
// `tolerance` seconds from `now` (whole seconds, truncated) either way, and the signature is
// "sha256=" with an even number of hex digits (either case) equal, in constant time, to the
// HMAC over the canonical time stamp, "." and the body. Never fails; anything else is false.
bool verify(const SecretBytes& secret, const std::optional<std::string>& timestamp,
            const std::optional<std::string>& signature, std::string_view body, Timestamp now,
            std::int64_t tolerance);

}  // namespace varn::WebhookSigner
