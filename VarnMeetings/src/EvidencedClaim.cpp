/*
 * Converts a claim, with its origin and evidence, to and from JSON, and compares and hashes it.
 * The origin is an object with one key that names the case, and the claim nests it beside its
 * evidence list. Equality and hash of the claim rest on those of the origin and of each evidence
 * item, so a change there reaches claims too.
 */
#include "varn/meetings/EvidencedClaim.h"

#include "RecordSupport.h"

namespace varn {

namespace {
constexpr std::string_view kUserNote = "userNote";
constexpr std::string_view kTranscript = "transcript";
}  // namespace

Json EvidencedClaim::Origin::toJson() const {
    if (kind_ == Kind::userNote) {
        // Gives for example {"userNote":{"noteId":"n1"}}. An absent id is written as an empty
        // string, since fromJson reads "noteId" for this case.
        return Json{{std::string(kUserNote), Json{{"noteId", noteId_.value_or("")}}}};
    }
    // The empty object is needed: fromJson requires an object under the key, although this case
    // reads nothing from it.
    return Json{{std::string(kTranscript), Json::object()}};
}

EvidencedClaim::Origin EvidencedClaim::Origin::fromJson(const Json& value) {
    const std::string key = detail::within({}, [&] {
        return json::singleKey(value, {kUserNote, kTranscript});
    });
    return detail::atKey(key, [&] {
        const Json& inner = value.at(key);
        json::requireObject(inner);
        // Whatever else the case object holds is ignored.
        if (key == kUserNote) return userNote(detail::readString(inner, "noteId"));
        return transcript();
    });
}

bool EvidencedClaim::Origin::operator==(const Origin& other) const {
    return kind_ == other.kind_ && detail::textEqual(noteId_, other.noteId_);
}

std::size_t EvidencedClaim::Origin::hashValue() const {
    std::size_t seed = static_cast<std::size_t>(kind_);
    detail::hashCombine(seed, detail::hashOptionalText(noteId_));
    return seed;
}

Json EvidencedClaim::toJson() const {
    // These four keys are written in any case, an empty evidence list as an empty array; only the
    // speaker can be left out.
    Json out{{"text", text},
             {"kind", std::string(rawValue(kind))},
             {"origin", origin.toJson()},
             {"evidence", detail::writeArray(evidence)}};
    if (speakerId) out["speakerId"] = *speakerId;
    return out;
}

EvidencedClaim EvidencedClaim::fromJson(const Json& value) {
    detail::readObject(value);
    auto text = detail::readString(value, "text");
    const Kind kind = detail::readEnum<Kind>(value, "kind");
    Origin origin =
        detail::atKey("origin", [&] { return Origin::fromJson(json::require(value, "origin")); });
    auto evidence = detail::readArray<Evidence>(value, "evidence", Evidence::fromJson);
    auto speakerId = detail::readOptionalString(value, "speakerId");
    return EvidencedClaim(std::move(text), kind, std::move(origin), std::move(evidence),
                          std::move(speakerId));
}

bool EvidencedClaim::operator==(const EvidencedClaim& other) const {
    // The evidence lists are compared item by item in order, so the same items in another order
    // make a different claim.
    return text::nfcEqual(text, other.text) && kind == other.kind && origin == other.origin &&
           evidence == other.evidence && detail::textEqual(speakerId, other.speakerId);
}

std::size_t EvidencedClaim::hashValue() const {
    std::size_t seed = detail::hashText(text);
    detail::hashCombine(seed, static_cast<std::size_t>(kind));
    detail::hashCombine(seed, origin.hashValue());
    // The items are mixed in by list order, in line with the ordered comparison in operator==.
    for (const Evidence& item : evidence)
        detail::hashCombine(seed, item.hashValue());
    detail::hashCombine(seed, detail::hashOptionalText(speakerId));
    return seed;
}

}  // namespace varn
