/*
 * Finds a reply header regardless of ASCII case; the first of several matches wins, and none gives
 * nullopt.
 */
#include "varn/sharing/ClipHTTPTransport.h"

#include "varn/platform/Text.h"

namespace varn {

std::optional<std::string> ClipHTTPTransport::Reply::header(std::string_view name) const {
    const std::string wanted = text::asciiLowercased(name);
    for (const auto& [key, value] : headers) {
        if (text::asciiLowercased(key) == wanted) return value;
    }
    return std::nullopt;
}

}  // namespace varn
