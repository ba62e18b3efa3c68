/*
 * Converts a speaker attribution to and from JSON and defines its equality and hash. All four
 * fields take part in each of these, and texts are compared and hashed in composed form, so equal
 * attributions hash alike.
 */
#include "varn/meetings/SpeakerAttribution.h"

#include "RecordSupport.h"

namespace varn {

Json SpeakerAttribution::toJson() const {
    return Json{{"speakerId", speakerId},
                {"label", label},
                {"status", rawValue(status)},
                {"evidence", evidence}};
}

SpeakerAttribution SpeakerAttribution::fromJson(const Json& value) {
    detail::readObject(value);
    // Reading stops at the first field that fails, so when several are bad the error names the
    // earliest in this order.
    auto speakerId = detail::readString(value, "speakerId");
    auto label = detail::readString(value, "label");
    const auto status = detail::readEnum<Status>(value, "status");
    auto evidence = detail::readString(value, "evidence");
    return SpeakerAttribution(std::move(speakerId), std::move(label), status, std::move(evidence));
}

bool SpeakerAttribution::operator==(const SpeakerAttribution& other) const {
    return text::nfcEqual(speakerId, other.speakerId) && text::nfcEqual(label, other.label) &&
           status == other.status && text::nfcEqual(evidence, other.evidence);
}

std::size_t SpeakerAttribution::hashValue() const {
    std::size_t seed = detail::hashText(speakerId);
    detail::hashCombine(seed, detail::hashText(label));
    // The status enters the hash through the same raw text that toJson writes.
    detail::hashCombine(seed, std::hash<std::string_view>{}(rawValue(status)));
    detail::hashCombine(seed, detail::hashText(evidence));
    return seed;
}

}  // namespace varn
