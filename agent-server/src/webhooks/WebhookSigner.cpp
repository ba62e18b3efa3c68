/*
 * Signs webhook bodies and checks such signatures. Both sides run HMAC-SHA256 over the decimal
 * timestamp, a dot and the body, which ties the signature to the time as well as the content.
 * verify() parses the timestamp, tests its distance from the clock and decodes the hex before it
 * computes the expected value.
 */
#include "varn/webhooks/WebhookSigner.h"

#include <cmath>
#include <limits>

#include "varn/platform/Crypto.h"
#include "varn/platform/Text.h"

namespace varn::WebhookSigner {

namespace {

constexpr std::string_view kPrefix = "sha256=";

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Accepts an optional sign followed by ASCII digits and nothing else; a lone sign is refused.
std::optional<std::int64_t> parseTimestamp(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number so that the most negative value fits.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tested before multiplying, so the next step cannot overflow. At -922337203685477580 a
        // digit 8 lands exactly on the minimum, while for 9 the bound is -922337203685477579 and
        // the text is refused.
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // The minimum has no positive counterpart in 64 bits, so negating it would overflow.
    if (value == kMin) return std::nullopt;
    return -value;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string signingPrefix(std::int64_t timestamp) {
    return std::to_string(timestamp) + ".";
}

}  // namespace

std::string hmacHex(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    const SecretBytes secret(key.data(), key.size());
    return hexLower(crypto::hmacSha256(secret, message.data(), message.size()));
}

std::string signature(const SecretBytes& secret, std::int64_t timestamp, std::string_view body) {
    const std::string prefix = signingPrefix(timestamp);
    return std::string(kPrefix) +
           hexLower(crypto::hmacSha256Parts(secret, {bytesOf(prefix), bytesOf(body)}));
}

bool verify(const SecretBytes& secret, const std::optional<std::string>& timestamp,
            const std::optional<std::string>& signature, std::string_view body, Timestamp now,
            std::int64_t tolerance) {
    if (!timestamp || timestamp->empty()) return false;
    const auto sent = parseTimestamp(*timestamp);
    if (!sent) return false;
    if (!std::isfinite(now) || tolerance < 0) return false;
    // Whole seconds toward zero; a clock beyond the 64-bit range is no clock to judge by.
    const double whole = std::trunc(now);
    if (whole < -9.2e18 || whole > 9.2e18) return false;
    // The difference of two 64-bit values may not fit 64 bits, hence the wider type. The window
    // includes both ends: with a clock of 1000.9 and a tolerance of 300, timestamps 700 to 1300
    // pass.
    const auto current = static_cast<__int128>(static_cast<std::int64_t>(whole));
    const auto difference = static_cast<__int128>(*sent) - current;
    if (difference > tolerance || difference < -static_cast<__int128>(tolerance)) return false;

    if (!signature || !text::startsWith(*signature, kPrefix)) return false;
    const std::string_view hex = std::string_view(*signature).substr(kPrefix.size());
    if (hex.size() % 2 != 0) return false;
    Bytes received;
    received.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexValue(hex[i]);
        const int low = hexValue(hex[i + 1]);
        // Upper and lower case digits are both accepted, since the comparison below works on
        // decoded bytes.
        if (high < 0 || low < 0) return false;
        received.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    // Rebuilt from the parsed number, so a timestamp of +5 is checked with the same prefix as 5.
    const std::string prefix = signingPrefix(*sent);
    const Bytes expected = crypto::hmacSha256Parts(secret, {bytesOf(prefix), bytesOf(body)});
    // A comparison that stopped at the first difference would reveal through its timing how many
    // bytes matched.
    return crypto::constantTimeEqual(expected, received);
}

}  // namespace varn::WebhookSigner
