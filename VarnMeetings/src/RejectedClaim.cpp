/*
 * Stores a claim together with the reasons for its rejection as JSON, reads it back, and compares
 * and hashes it by composed text.
 */
#include "varn/meetings/RejectedClaim.h"

#include "RecordSupport.h"

namespace varn {

Json RejectedClaim::toJson() const {
    return Json{{"claim", claim.toJson()}, {"reasons", reasons}};
}

RejectedClaim RejectedClaim::fromJson(const Json& value) {
    detail::readObject(value);
    // atKey puts "claim" in front of the path of an error raised inside the nested claim.
    EvidencedClaim claim = detail::atKey(
        "claim", [&] { return EvidencedClaim::fromJson(json::require(value, "claim")); });
    auto reasons = detail::readArray<std::string>(
        value, "reasons", [](const Json& item) { return json::asString(item); });
    return RejectedClaim(std::move(claim), std::move(reasons));
}

bool RejectedClaim::operator==(const RejectedClaim& other) const {
    // Given both end iterators, std::equal also compares lengths, so a list never equals a longer
    // one that begins with it. The order of reasons counts too.
    return claim == other.claim &&
           std::equal(
               reasons.begin(), reasons.end(), other.reasons.begin(), other.reasons.end(),
               [](const std::string& a, const std::string& b) { return text::nfcEqual(a, b); });
}

std::size_t RejectedClaim::hashValue() const {
    std::size_t seed = claim.hashValue();
    for (const std::string& reason : reasons)
        detail::hashCombine(seed, detail::hashText(reason));
    return seed;
}

}  // namespace varn
