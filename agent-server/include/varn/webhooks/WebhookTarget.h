// A webhook endpoint URL that passed the target checks: the URL rebuilt from its parsed parts,
// the lower-case host (IPv6 without brackets) and whether it is one of the loopback names.
// A plain value.
#pragma once

#include <string>

namespace varn {

struct WebhookTarget {
    std::string url;
    std::string host;
    bool isLoopback = false;

    // False for a loopback name or a numeric address; a name must be resolved and its
    // addresses checked before anything is sent.
    bool needsResolution() const;

    bool operator==(const WebhookTarget&) const = default;
};

}  // namespace varn
