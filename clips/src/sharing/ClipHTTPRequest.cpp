/*
 * Sets and finds request headers by name without regard to ASCII case.
 */
#include "varn/sharing/ClipHTTPRequest.h"

#include "varn/platform/Text.h"

namespace varn {

void ClipHTTPRequest::setHeader(std::string_view name, std::string value) {
    const std::string wanted = text::asciiLowercased(name);
    for (auto& header : headers) {
        // The first match gets the new value but keeps its place and its original spelling:
        // setting "content-type" over "Content-Type" leaves the latter name.
        if (text::asciiLowercased(header.first) == wanted) {
            header.second = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> ClipHTTPRequest::header(std::string_view name) const {
    const std::string wanted = text::asciiLowercased(name);
    for (const auto& [key, value] : headers) {
        if (text::asciiLowercased(key) == wanted) return value;
    }
    return std::nullopt;
}

}  // namespace varn
