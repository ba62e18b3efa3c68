/*
 * Converts an enriched note to and from JSON. Claims and sources are converted item by item by
 * their own types, and fromJson moves the finished parts into the constructor.
 */
#include "varn/meetings/EnrichedBullet.h"

#include "RecordSupport.h"

namespace varn {

Json EnrichedBullet::toJson() const {
    Json out{{"noteId", noteId},
             {"original", original},
             {"typedAtOffset", typedAtOffset},
             {"scope", std::string(rawValue(scope))},
             {"claims", detail::writeArray(claims)}};
    // No sources and an empty list are different states: the first leaves the key out, the second
    // writes an empty array.
    if (sources) out["sources"] = detail::writeArray(*sources);
    return out;
}

EnrichedBullet EnrichedBullet::fromJson(const Json& value) {
    detail::readObject(value);
    auto noteId = detail::readString(value, "noteId");
    auto original = detail::readString(value, "original");
    const double typedAtOffset = detail::readDouble(value, "typedAtOffset");
    const auto scope = detail::readEnum<NoteAnchoring::Scope>(value, "scope");
    auto claims = detail::readArray<EvidencedClaim>(value, "claims", EvidencedClaim::fromJson);
    std::optional<std::vector<Evidence>> sources;
    // The array is read only when the lookup finds one, so a missing list stays nullopt and does
    // not turn into an empty list.
    if (json::optional(value, "sources") != nullptr) {
        sources = detail::readArray<Evidence>(value, "sources", Evidence::fromJson);
    }
    return EnrichedBullet(std::move(noteId), std::move(original), typedAtOffset, scope,
                          std::move(claims), std::move(sources));
}

}  // namespace varn
