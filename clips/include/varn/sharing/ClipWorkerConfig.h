// The address and upload token of the user's clip worker in checked, normalised form: an
// https base address with a lower-case host, an optional port other than 443 and nothing
// after it, and a token without surrounding white space or inner line breaks. Every sharing
// operation needs one. An immutable value; any thread. The token is a secret: it goes only
// into the "Authorization" header and the keychain item, never into a URL, log or error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "varn/platform/Json.h"

namespace varn {

class ClipWorkerConfig {
public:
    // The address and token as the user typed them; no value when they cannot be used (no
    // https address with a host, an empty token, or a line break inside the token). An address
    // without "://" gets "https://" in front.
    static std::optional<ClipWorkerConfig> make(std::string_view base, std::string_view token);

    // "https://" + host [+ ":" + port]; no path, query, fragment or user.
    const std::string& baseURL() const { return baseURL_; }
    const std::string& token() const { return token_; }

    // The host of `baseURL`, lower-cased; empty when it has none.
    std::string host() const;
    // `host`, with ":" and the port when the port is there and not 443.
    std::string authority() const;
    std::string displayHost() const { return authority(); }

    bool operator==(const ClipWorkerConfig&) const = default;

    // Keys "baseURL" and "token". Decoding takes both as they are, without the checks of
    // `make` (the https-only transport keeps the token safe even so); it throws JsonError for
    // a missing key, a wrong type or an address that is no absolute URL.
    Json toJson() const;
    static ClipWorkerConfig fromJson(const Json& value);

private:
    ClipWorkerConfig(std::string baseURL, std::string token)
        : baseURL_(std::move(baseURL)), token_(std::move(token)) {}

    std::string baseURL_;
    std::string token_;
};

}  // namespace varn
