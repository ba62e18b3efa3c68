// One request to the clip worker as the request builders make it: method, absolute https URL,
// headers in the order they were set, and the time-out (seconds without a byte moving). No
// transport of this system keeps a cache or a cookie store, so every request is sent uncached
// and without cookies. A plain value; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varn {

struct ClipHTTPRequest {
    using Headers = std::vector<std::pair<std::string, std::string>>;

    std::string method = "GET";
    std::string url;
    Headers headers;
    double timeout = 60;

    // Replaces the value of a header of that name (compared without case) where it stands;
    // otherwise appends the header.
    void setHeader(std::string_view name, std::string value);
    // The value of the header of that name, compared without case.
    std::optional<std::string> header(std::string_view name) const;

    bool operator==(const ClipHTTPRequest&) const = default;
};

}  // namespace varn
