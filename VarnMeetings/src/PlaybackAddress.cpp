/*
 * Builds and reads addresses made of a fixed scheme, a host, path pieces and an optional query.
 * format escapes the pieces and joins them; parse splits the path first and decodes afterwards, in
 * a strict or a lenient reading. The chosen reading is stored in the result, so queryValue later
 * decodes names and values by the same rules.
 */
#include "varn/meetings/PlaybackAddress.h"

#include "varn/platform/Text.h"
#include "varn/platform/Url.h"

namespace varn {

namespace {

// Kept unescaped in a path piece: the URL path characters less "/", "?" and "#" (besides the
// letters, digits and "-._~" that percentEncode always keeps).
constexpr std::string_view kPathCharacters = "!$&'()*+,;=:@";

// A percent-decoded piece of an address. Leniently, a piece that does not decode to UTF-8 text
// stays as it was written; strictly, it has no value.
std::optional<std::string> decoded(std::string_view piece, PlaybackAddress::Reading reading) {
    auto text = percentDecode(piece);
    if (reading == PlaybackAddress::Reading::strict) return text;
    if (!text || !text::isValidUTF8(*text)) return std::string(piece);
    return text;
}

}  // namespace

std::string PlaybackAddress::format(std::string_view host,
                                    const std::vector<std::string_view>& pieces,
                                    std::optional<std::string_view> query) {
    std::string address = std::string(scheme) + "://" + std::string(host);
    for (std::string_view piece : pieces) {
        address += '/';
        // A "/" inside a piece is escaped, so "a/b" becomes "a%2Fb" and stays one piece.
        address += percentEncode(piece, kPathCharacters);
    }
    if (query) {
        address += '?';
        // The query is appended as given, so the caller must have escaped it already.
        address += *query;
    }
    return address;
}

std::optional<PlaybackAddress> PlaybackAddress::parse(std::string_view text, Reading reading) {
    const auto url = Url::parse(text);
    if (!url || url->scheme != scheme || !url->host) return std::nullopt;
    const bool strict = reading == Reading::strict;
    // The check for a leading "/" also guarantees that substr(1) below has a character to remove.
    if (strict && (url->fragment || url->path.empty() || url->path.front() != '/')) {
        return std::nullopt;
    }

    PlaybackAddress address{
        .host = *url->host, .pieces = {}, .query = url->query, .reading = reading};
    const std::string_view path =
        strict ? std::string_view(url->path).substr(1) : std::string_view(url->path);
    for (const std::string& piece : text::split(path, '/')) {
        // In "/a//b" the empty middle piece makes a strict reading fail, while a lenient one
        // yields "a" and "b".
        if (piece.empty()) {
            if (strict) return std::nullopt;
            continue;
        }
        std::optional<std::string> value = decoded(piece, reading);
        if (!value) return std::nullopt;
        // Splitting came before decoding, so a "/" found here was written as "%2F"; a lenient
        // reading keeps it inside the piece.
        if (strict && (value->empty() || value->find('/') != std::string::npos)) {
            return std::nullopt;
        }
        address.pieces.push_back(std::move(*value));
    }
    if (address.pieces.empty()) return std::nullopt;
    return address;
}

std::optional<std::string> PlaybackAddress::queryValue(std::string_view name) const {
    if (!query) return std::nullopt;
    for (const std::string& item : text::split(*query, '&')) {
        const std::size_t equals = item.find('=');
        // Without "=", equals is npos and substr takes the whole item as the name.
        if (decoded(std::string_view(item).substr(0, equals), reading) != name) continue;
        // The first item with a matching name decides: "a&a=1" has no value for "a", whereas "a="
        // gives an empty string.
        if (equals == std::string::npos) return std::nullopt;
        return decoded(std::string_view(item).substr(equals + 1), reading);
    }
    return std::nullopt;
}

}  // namespace varn
