// The one operation through which every request of clip sharing is sent, so the uploader runs
// against any HTTP client; the system's is URLSessionClipTransport, tests may script their own.
// `send` is called from any thread, several at once, and must be safe for that.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varn/sharing/ClipHTTPBody.h"
#include "varn/sharing/ClipHTTPRequest.h"

namespace varn {

class ClipHTTPTransport {
public:
    // The worker's answer, whatever its status.
    struct Reply {
        int status = 0;
        std::vector<std::pair<std::string, std::string>> headers;  // in the order received
        std::string body;

        // The first value of a header, names compared without case.
        std::optional<std::string> header(std::string_view name) const;
    };

    virtual ~ClipHTTPTransport() = default;
    // Sends the request with the body and returns the reply. A stop request on `stop` ends
    // the exchange. Throws the client's own failure (ClipUploader::shareError(for:) maps it)
    // or ClipShareError::badResponse when no HTTP reply came back.
    virtual Reply send(const ClipHTTPRequest& request, const ClipHTTPBody& body,
                       std::stop_token stop = {}) = 0;
};

}  // namespace varn
