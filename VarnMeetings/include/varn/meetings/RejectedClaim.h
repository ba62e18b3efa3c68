// A claim that note synthesis turned down, kept with the German reasons in the order they were
// found. A plain value; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "varn/meetings/EvidencedClaim.h"
#include "varn/platform/Json.h"

namespace varn {

struct RejectedClaim {
    EvidencedClaim claim;  // with its own text, not a line derived from it
    std::vector<std::string> reasons;

    RejectedClaim(EvidencedClaim claim, std::vector<std::string> reasons)
        : claim(std::move(claim)), reasons(std::move(reasons)) {}

    Json toJson() const;
    // Throws MeetingJSONCoder::DecodingError.
    static RejectedClaim fromJson(const Json& value);

    // Equal claims and equal reasons in the same order.
    bool operator==(const RejectedClaim& other) const;
    std::size_t hashValue() const;
};

}  // namespace varn

template <>
struct std::hash<varn::RejectedClaim> {
    std::size_t operator()(const varn::RejectedClaim& value) const { return value.hashValue(); }
};
