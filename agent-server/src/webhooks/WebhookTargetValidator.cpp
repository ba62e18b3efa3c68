/*
 * Decides from the text of a webhook URL alone, with no name lookup, whether it may be a target.
 * validate parses the URL and takes its host through a fixed order of steps: loopback names first,
 * then address literals, then host names. Literals go through parseAddress to isBlockedAddress,
 * which works on raw bytes and so suits addresses from any source. IPv6 forms that carry an IPv4
 * address are unwrapped and judged by blockedV4, so both families share one set of IPv4 rules.
 */
#include "varn/webhooks/WebhookTargetValidator.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <string>

#include "varn/platform/Text.h"
#include "varn/platform/Url.h"

namespace varn::WebhookTargetValidator {

namespace {

constexpr std::array<std::string_view, 3> kLoopbackNames{"127.0.0.1", "::1", "localhost"};
// Instance-metadata services answer on these addresses.
constexpr std::array<std::uint8_t, 4> kMetadataV4{100, 100, 100, 200};
constexpr std::array<std::uint8_t, 16> kMetadataV6{0xfd, 0x00, 0x0e, 0xc2, 0, 0, 0,    0,
                                                   0,    0,    0,    0,    0, 0, 0x02, 0x54};

bool isDigitsAndDots(std::string_view host) {
    return std::all_of(host.begin(), host.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Splits at dots and drops empty parts, so "1..2." gives "1" and "2". The parts are views into the
// host's characters, which must outlive them.
std::vector<std::string_view> nonEmptyParts(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= host.size()) {
        const std::size_t dot = host.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? host.size() : dot;
        if (end > start) parts.push_back(host.substr(start, end - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

bool allowedHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// Reads four bytes, so the caller must have checked the length. From 224 up lie multicast, the
// reserved range and broadcast; 169.254 is link-local.
bool blockedV4(const std::uint8_t* b) {
    if (b[0] == 0 || b[0] == 127 || b[0] >= 224) return true;
    if (b[0] == 169 && b[1] == 254) return true;
    return std::equal(kMetadataV4.begin(), kMetadataV4.end(), b);
}

bool allZero(const std::uint8_t* b, std::size_t count) {
    return std::all_of(b, b + count, [](std::uint8_t x) { return x == 0; });
}

}  // namespace

bool isLoopbackName(std::string_view host) {
    return std::find(kLoopbackNames.begin(), kLoopbackNames.end(), host) != kLoopbackNames.end();
}

// Takes only complete literals: "127.1" or a host name gives nullopt. The copy is needed because
// inet_pton wants a terminated string, which a view does not promise.
std::optional<Address> parseAddress(std::string_view host) {
    const std::string text(host);
    std::uint8_t buffer[16];
    if (::inet_pton(AF_INET, text.c_str(), buffer) == 1)
        return Address{{buffer, buffer + 4}, Family::ipv4};
    if (::inet_pton(AF_INET6, text.c_str(), buffer) == 1) {
        return Address{{buffer, buffer + 16}, Family::ipv6};
    }
    return std::nullopt;
}

// A length that does not fit the family counts as blocked, which also keeps the fixed byte offsets
// below within bounds.
bool isBlockedAddress(std::span<const std::uint8_t> bytes, Family family) {
    if (family == Family::ipv4) return bytes.size() != 4 || blockedV4(bytes.data());
    if (bytes.size() != 16) return true;
    const std::uint8_t* b = bytes.data();
    if (b[0] == 0xff) return true;                                  // multicast
    if (b[0] == 0xfe && b[1] >= 0x80 && b[1] <= 0xbf) return true;  // link-local
    if (allZero(b, 16)) return true;                                // unspecified
    if (allZero(b, 15) && b[15] == 1) return true;                  // loopback
    if (std::equal(kMetadataV6.begin(), kMetadataV6.end(), b)) return true;
    if (allZero(b, 10) && b[10] == 0xff && b[11] == 0xff) return blockedV4(b + 12);  // mapped
    if (allZero(b, 12)) return blockedV4(b + 12);                                    // compatible
    // 6to4 holds the IPv4 address right after the prefix: 2002:7f00:1:: has 127, 0, 0, 1 in bytes
    // 2 to 5.
    if (b[0] == 0x20 && b[1] == 0x02) return blockedV4(b + 2);                       // 6to4
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && allZero(b + 4, 8)) {
        return blockedV4(b + 12);  // NAT64
    }
    return false;
}

// Anything that is not an address literal is blocked too, so a host name must be resolved before
// asking.
bool isBlocked(std::string_view host) {
    const auto address = parseAddress(host);
    return !address || isBlockedAddress(address->bytes, address->family);
}

Result validate(std::string_view text) {
    const std::string_view trimmed = text::trimWhitespace(text);
    auto url = Url::parse(trimmed);
    if (!url) return Unexpected(WebhookTargetError::invalidURL);
    if (url->scheme.empty()) return Unexpected(WebhookTargetError::invalidURL);
    const std::string scheme = text::asciiLowercased(url->scheme);
    // ASCII lower-casing only: a host that Unicode lower-casing would turn into ASCII must
    // not pass the character check below under another name than the one in the URL.
    const std::string host = url->host ? text::asciiLowercased(*url->host) : std::string();
    if (host.empty()) return Unexpected(WebhookTargetError::invalidURL);
    if (scheme != "http" && scheme != "https")
        return Unexpected(WebhookTargetError::schemeNotAllowed);
    // Stands before the loopback return, so user info is refused for local targets as well.
    if (url->userInfo) return Unexpected(WebhookTargetError::credentialsInURL);

    const std::string rebuilt = url->text();
    // Plain http gets past this point only for loopback; the next line holds every other host to
    // https.
    if (isLoopbackName(host)) return WebhookTarget{rebuilt, host, true};
    if (scheme != "https") return Unexpected(WebhookTargetError::schemeNotAllowed);

    if (isDigitsAndDots(host)) {
        for (std::string_view part : nonEmptyParts(host)) {
            if (part.size() >= 2 && part[0] == '0')
                return Unexpected(WebhookTargetError::ambiguousAddress);
        }
    }
    if (const auto address = parseAddress(host)) {
        if (isBlockedAddress(address->bytes, address->family)) {
            return Unexpected(WebhookTargetError::blockedAddress);
        }
        return WebhookTarget{rebuilt, host, false};
    }
    // Comes after the literals, since the colons of an IPv6 address would fail this check.
    if (!std::all_of(host.begin(), host.end(), allowedHostCharacter)) {
        return Unexpected(WebhookTargetError::hostNotAllowed);
    }
    const auto parts = nonEmptyParts(host);
    // Some resolvers read a numeric name as an IPv4 address, though parseAddress does not. The
    // last non-empty part gives it away: "2130706433" and "127.1" end in digits only, "0x7f000001"
    // starts with 0x, and "1.2.3.4." still yields "4" despite its final dot.
    const std::string_view last = parts.empty() ? std::string_view(host) : parts.back();
    const bool digitsOnly =
        std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (digitsOnly || last.substr(0, 2) == "0x")
        return Unexpected(WebhookTargetError::ambiguousAddress);
    return WebhookTarget{rebuilt, host, false};
}

}  // namespace varn::WebhookTargetValidator
