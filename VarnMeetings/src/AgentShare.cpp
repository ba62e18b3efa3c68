/*
 * Converts one share record to and from JSON and defines when two records are the same. Reading
 * throws on a missing or malformed required field, so a half-filled record never comes out. Text
 * is compared in composed form, and equality and hash cover the same five fields.
 */
#include "varn/meetings/AgentShare.h"

#include "RecordSupport.h"

namespace varn {

Json AgentShare::toJson(const MeetingJSONCoder& coder) const {
    Json out{{"meetingID", meetingID},
             {"sharedAt", coder.encodeDate(sharedAt)},
             {"revision", revision},
             {"fingerprint", fingerprint}};
    // The key is left out while the share is active; its presence alone is what marks a stored
    // record as revoked.
    if (revokedAt) out["revokedAt"] = coder.encodeDate(*revokedAt);
    return out;
}

AgentShare AgentShare::fromJson(const Json& value, const MeetingJSONCoder& coder) {
    using detail::atKey;
    detail::readObject(value);
    auto meetingID = detail::readString(value, "meetingID");
    const Timestamp sharedAt =
        atKey("sharedAt", [&] { return coder.decodeDate(json::require(value, "sharedAt")); });
    // An absent "revokedAt" means not revoked, while one that is present but does not decode is an
    // error rather than an active share.
    const auto revokedAt = atKey("revokedAt", [&]() -> std::optional<Timestamp> {
        const Json* found = json::optional(value, "revokedAt");
        if (found == nullptr) return std::nullopt;
        return coder.decodeDate(*found);
    });
    const std::int64_t revision =
        atKey("revision", [&] { return json::requireInt(value, "revision"); });
    auto fingerprint = detail::readString(value, "fingerprint");
    return AgentShare(std::move(meetingID), sharedAt, revokedAt, revision, std::move(fingerprint));
}

bool AgentShare::operator==(const AgentShare& other) const {
    return text::nfcEqual(meetingID, other.meetingID) && sharedAt == other.sharedAt &&
           revokedAt == other.revokedAt && revision == other.revision &&
           text::nfcEqual(fingerprint, other.fingerprint);
}

// Must stay in step with operator==: equal records have to give equal hashes, so a field added to
// one belongs in the other too.
std::size_t AgentShare::hashValue() const {
    std::size_t seed = detail::hashText(meetingID);
    detail::hashCombine(seed, detail::hashNumber(sharedAt));
    detail::hashCombine(seed, detail::hashOptionalNumber(revokedAt));
    detail::hashCombine(seed, std::hash<std::int64_t>{}(revision));
    detail::hashCombine(seed, detail::hashText(fingerprint));
    return seed;
}

}  // namespace varn
