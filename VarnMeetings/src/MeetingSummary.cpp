/*
 * Converts a summary to and from JSON, handing each list element to its own type's conversion;
 * both directions must use the same six keys.
 */
#include "varn/meetings/MeetingSummary.h"

#include "RecordSupport.h"

namespace varn {

Json MeetingSummary::toJson() const {
    return Json{{"bullets", detail::writeArray(bullets)},
                {"gaps", detail::writeArray(gaps)},
                {"todos", detail::writeArray(todos)},
                {"unsure", detail::writeArray(unsure)},
                {"enricher", enricher},
                {"guardVersion", guardVersion}};
}

MeetingSummary MeetingSummary::fromJson(const Json& value) {
    detail::readObject(value);
    // Reading into locals fixes the order of the reads, which call arguments would not. If several
    // fields are bad, the first read that throws decides the error.
    auto bullets = detail::readArray<EnrichedBullet>(value, "bullets", EnrichedBullet::fromJson);
    auto gaps = detail::readArray<GapTopic>(value, "gaps", GapTopic::fromJson);
    auto todos = detail::readArray<EvidencedClaim>(value, "todos", EvidencedClaim::fromJson);
    auto unsure = detail::readArray<RejectedClaim>(value, "unsure", RejectedClaim::fromJson);
    auto enricher = detail::readString(value, "enricher");
    auto guardVersion = detail::readString(value, "guardVersion");
    return MeetingSummary(std::move(bullets), std::move(gaps), std::move(todos), std::move(unsure),
                          std::move(enricher), std::move(guardVersion));
}

}  // namespace varn
