// A URL split into its parts the way RFC 3986 reads it. Used where a host or scheme
// decides something (cloud permits, upload targets), so the host is the real one:
// "https://allowed@evil/" has the host "evil".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varn {

struct Url {
    std::string scheme;                   // as written (not lower-cased)
    std::optional<std::string> userInfo;  // text before "@" in the authority
    std::optional<std::string> host;      // percent-decoded; brackets dropped for IP literals
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // No value when the text is no absolute URL (no scheme, illegal characters,
    // a bad port or a malformed authority).
    static std::optional<Url> parse(std::string_view text);
};

// Percent-encodes every byte outside the given unreserved set (RFC 3986 unreserved
// characters are always kept).
std::string percentEncode(std::string_view text, std::string_view alsoKeep = {});
// Decodes %XX sequences; no value when a sequence is malformed.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace varn
