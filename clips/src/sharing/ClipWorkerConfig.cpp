/*
 * Holds the worker's address and token as a checked pair and moves that pair to and from JSON.
 * make() is the path for loosely typed input: it trims both texts, fills in the scheme and
 * rebuilds the address from its parts. host() and authority() parse the stored text again on each
 * call and return an empty string when it has no host.
 */
#include "varn/sharing/ClipWorkerConfig.h"

#include "varn/platform/Text.h"
#include "varn/platform/Url.h"

namespace varn {

namespace {

constexpr int kDefaultHttpsPort = 443;

// A token may hold blanks and tabs, but a line break inside it would split the header.
bool hasLineBreak(std::string_view text) {
    // nextScalar moves `at` past the scalar it reads, so the loop has no step of its own.
    for (std::size_t at = 0; at < text.size();) {
        if (text::isNewline(text::nextScalar(text, at))) return true;
    }
    return false;
}

}  // namespace

std::optional<ClipWorkerConfig> ClipWorkerConfig::make(std::string_view base,
                                                       std::string_view token) {
    std::string address(text::trimWhitespace(base));
    // A bare "name:8443" gets the https scheme; text that already holds "://" keeps its own, so an
    // http address is refused below.
    if (address.find("://") == std::string::npos) address.insert(0, "https://");
    const std::string_view trimmedToken = text::trimWhitespace(token);
    if (trimmedToken.empty() || hasLineBreak(trimmedToken)) return std::nullopt;

    const auto parsed = Url::parse(address);
    if (!parsed) return std::nullopt;
    if (text::asciiLowercased(parsed->scheme) != "https") return std::nullopt;
    if (!parsed->host || parsed->host->empty()) return std::nullopt;

    // Only scheme, host and port are carried over, so a typed path, query or fragment is dropped.
    Url normalised;
    normalised.scheme = "https";
    normalised.host = text::lowercased(*parsed->host);
    normalised.hostIsIPLiteral = parsed->hostIsIPLiteral;
    // Leaving out 443 gives an address typed with or without the default port the same base URL.
    if (parsed->port && *parsed->port != kDefaultHttpsPort) normalised.port = parsed->port;
    std::string url = normalised.text();
    // The text must read back as the same address, or the requests would go elsewhere.
    const auto reread = Url::parse(url);
    if (!reread || reread->host != normalised.host) return std::nullopt;
    return ClipWorkerConfig(std::move(url), std::string(trimmedToken));
}

std::string ClipWorkerConfig::host() const {
    const auto parsed = Url::parse(baseURL_);
    if (!parsed || !parsed->host) return {};
    return text::lowercased(*parsed->host);
}

// Unlike host(), this keeps a port other than the default: 8443 gives "name:8443", 443 gives
// "name".
std::string ClipWorkerConfig::authority() const {
    const auto parsed = Url::parse(baseURL_);
    if (!parsed || !parsed->host) return {};
    std::string result = text::lowercased(*parsed->host);
    if (parsed->port && *parsed->port != kDefaultHttpsPort) {
        result += ":" + std::to_string(*parsed->port);
    }
    return result;
}

Json ClipWorkerConfig::toJson() const {
    return Json{{"baseURL", baseURL_}, {"token", token_}};
}

ClipWorkerConfig ClipWorkerConfig::fromJson(const Json& value) {
    json::requireObject(value);
    std::string baseURL = json::requireString(value, "baseURL");
    std::string token = json::requireString(value, "token");
    if (!Url::parse(baseURL)) throw JsonError("Invalid URL string.");
    return ClipWorkerConfig(std::move(baseURL), std::move(token));
}

}  // namespace varn
