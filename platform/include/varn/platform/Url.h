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
    // Percent-decoded; brackets dropped for IP literals. An IPv6 literal with an RFC 6874 zone
    // ("[fe80::1%25en0]") keeps the zone after a single "%" ("fe80::1%en0").
    std::optional<std::string> host;
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    bool hostIsIPLiteral = false;  // the host was written in square brackets

    // No value when the text is no absolute URL (no scheme, illegal characters,
    // a bad port or a malformed authority).
    static std::optional<Url> parse(std::string_view text);

    // The URL text rebuilt from the parts: the scheme as written, the authority when there is a
    // host (user information as written, the host percent-encoded again, an IP literal in
    // brackets with its zone as "%25"), then path, query and fragment as written. A URL
    // without a host is written without "//", unless its path begins with "//" (an empty
    // authority, "file:////x"), which would otherwise read as a host.
    std::string text() const;
};

// Percent-encodes every byte outside the given unreserved set (RFC 3986 unreserved
// characters are always kept).
std::string percentEncode(std::string_view text, std::string_view alsoKeep = {});
// Decodes %XX sequences; no value when a sequence is malformed.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace varn
