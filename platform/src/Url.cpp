/*
 * Splits a URL into its components, writes them back as text, and encodes and decodes percent
 * escapes. Parsing takes off the scheme, fragment and query in that order, then the authority, and
 * leaves the path; one invalid piece fails the whole parse. The host is stored decoded and encoded
 * again on output, while user information, path, query and fragment keep their escapes as written.
 * A flag remembers a bracketed host, because its written form differs.
 */
#include "varn/platform/Url.h"

#include <cctype>

namespace varn {

namespace {

// The parameter is unsigned because std::isalnum is undefined for negative values, which a plain
// char can hold.
bool isUnreserved(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(unsigned char c) {
    return c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
           c == '+' || c == ',' || c == ';' || c == '=';
}
bool isHex(unsigned char c) {
    return std::isxdigit(c) != 0;
}

// Characters allowed in a component: unreserved, sub-delims, percent escapes and `extra`.
bool validComponent(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // Both digits must exist and be hexadecimal: "%41" passes, "%4" at the end does not.
            if (i + 2 >= text.size() || !isHex(static_cast<unsigned char>(text[i + 1])) ||
                !isHex(static_cast<unsigned char>(text[i + 2]))) {
                return false;
            }
            // Together with the loop's own step this passes the whole escape.
            i += 2;
            continue;
        }
        if (isUnreserved(c) || isSubDelim(c) ||
            extra.find(static_cast<char>(c)) != std::string_view::npos) {
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

// A "+" stays a "+" and is not read as a space. The result is raw bytes and may hold zero bytes or
// invalid UTF-8; a malformed escape gives nullopt.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size() || !isHex(static_cast<unsigned char>(text[i + 1])) ||
            !isHex(static_cast<unsigned char>(text[i + 2]))) {
            return std::nullopt;
        }
        // std::stoi cannot throw here, since both characters were checked as hexadecimal digits.
        out.push_back(
            static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

// Works byte by byte. A "%" becomes "%25" unless it is in `alsoKeep`, so encoding escaped text
// again escapes it twice.
std::string percentEncode(std::string_view text, std::string_view alsoKeep) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) || alsoKeep.find(ch) != std::string_view::npos) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // The high four bits give the first digit: 0xE9 becomes "%E9". A signed negative value
            // would index outside the table.
            out.push_back(kDigits[c >> 4]);
            out.push_back(kDigits[c & 0x0F]);
        }
    }
    return out;
}

std::optional<Url> Url::parse(std::string_view text) {
    Url url;
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    const std::size_t colon = text.find(':');
    // A scheme is required, so a relative reference gives nullopt.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    url.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);

    // The fragment goes first because a "?" after the "#" belongs to it. A "#" with nothing after
    // it gives an empty fragment, which differs from none.
    if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        if (!validComponent(*url.fragment, ":@/?")) return std::nullopt;
        rest = rest.substr(0, hash);
    }
    // Only the first "?" splits; later ones stay in the query.
    if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        if (!validComponent(*url.query, ":@/?")) return std::nullopt;
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) == "//") {
        rest = rest.substr(2);
        // The query and fragment are already gone, so only a "/" can end the authority. Without
        // one the authority takes all the rest and the path is empty.
        const std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // The host follows the last "@": user information may not hold an unescaped one.
        if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            std::string_view user = authority.substr(0, at);
            if (!validComponent(user, ":")) return std::nullopt;
            url.userInfo = std::string(user);
            authority = authority.substr(at + 1);
        }
        std::string_view host = authority;
        if (!authority.empty() && authority[0] == '[') {
            const std::size_t close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            // The brackets are cut off first, so the colons of the address are not mistaken for
            // the one before a port.
            host = authority.substr(1, close - 1);
            // RFC 6874: an IPv6 address may carry a zone, "%25" then unreserved or escaped
            // characters; the host keeps it decoded after one "%".
            std::string zone;
            if (std::size_t percent = host.find('%'); percent != std::string_view::npos) {
                std::string_view zoneText = host.substr(percent);
                // "fe80::1%25eth0" is stored as "fe80::1%eth0". A bare "%" or an empty zone is
                // refused.
                if (zoneText.substr(0, 3) != "%25" || zoneText.size() == 3) return std::nullopt;
                zoneText.remove_prefix(3);
                for (char c : zoneText) {
                    if (!isUnreserved(static_cast<unsigned char>(c)) && c != '%')
                        return std::nullopt;
                }
                auto decoded = percentDecode(zoneText);
                if (!decoded) return std::nullopt;
                zone = "%" + *decoded;
                host = host.substr(0, percent);
            }
            for (char c : host) {
                if (!isHex(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                    return std::nullopt;
            }
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                // Only a port may follow the closing bracket.
                if (after[0] != ':') return std::nullopt;
                authority = after;
            } else {
                authority = {};
            }
            url.host = std::string(host) + zone;
            url.hostIsIPLiteral = true;
            host = {};
        } else {
            // The last colon starts the port. An earlier one stays in the host and fails the check
            // below, so "a:b:80" is refused.
            const std::size_t portColon = authority.rfind(':');
            host = authority.substr(0, portColon);
            authority = portColon == std::string_view::npos ? std::string_view()
                                                            : authority.substr(portColon);
            // Checked before decoding, because the decoded host may hold bytes that are valid only
            // when escaped.
            if (!validComponent(host, "")) return std::nullopt;
            auto decoded = percentDecode(host);
            if (!decoded) return std::nullopt;
            url.host = std::move(*decoded);
        }
        if (!authority.empty()) {  // ":" port
            std::string_view port = authority.substr(1);
            // Five digits keep the value below 100000, so the int cannot overflow. Leading zeros
            // count toward the five.
            if (port.size() > 5) return std::nullopt;
            int value = 0;
            for (char c : port) {
                if (c < '0' || c > '9') return std::nullopt;
                value = value * 10 + (c - '0');
            }
            if (value > 65535) return std::nullopt;
            // A colon without digits is accepted and leaves the port unset, so text() does not
            // write the colon back.
            if (!port.empty()) url.port = value;
        }
        if (url.host && url.host->empty()) url.host.reset();
    }
    // The path may be empty and keeps its escapes, so an escaped "/" stays distinct from a
    // separator.
    if (!validComponent(rest, ":@/")) return std::nullopt;
    url.path = std::string(rest);
    return url;
}

std::string Url::text() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (userInfo) out += *userInfo + "@";
        if (hostIsIPLiteral) {
            // The first "%" separates address and zone. Without one, substr takes the whole host.
            const std::size_t percent = host->find('%');
            out += "[" + host->substr(0, percent);
            if (percent != std::string::npos) {
                // Reverses the parsing of the zone: "%eth0" is written as "%25eth0".
                out += "%25" + percentEncode(std::string_view(*host).substr(percent + 1));
            }
            out += "]";
        } else {
            // The kept characters are those parse() accepts unescaped in a host beside the
            // unreserved ones. Others, such as a decoded "/" or ":", are escaped again so they
            // cannot end the host early.
            out += percentEncode(*host, "!$&'()*+,;=");
        }
        if (port) out += ":" + std::to_string(*port);
    } else if (path.starts_with("//")) {
        // An empty authority stays written: without it the path would read as one.
        out += "//";
    }
    out += path;
    // A query that is present but empty still writes its "?", so "a:b?" comes back unchanged.
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

}  // namespace varn
