/*
 * Converts a quoted passage with its segment, time span and speaker to and from JSON, and defines
 * equality and a matching hash. Claims and gap topics build their own conversion and comparison on
 * this one.
 */
#include "varn/meetings/Evidence.h"

#include "RecordSupport.h"

namespace varn {

Json Evidence::toJson() const {
    return Json{{"segmentId", segmentId},
                {"quote", quote},
                {"t0", t0},
                {"t1", t1},
                {"speakerId", speakerId}};
}

Evidence Evidence::fromJson(const Json& value) {
    detail::readObject(value);
    auto segmentId = detail::readString(value, "segmentId");
    auto quote = detail::readString(value, "quote");
    const double t0 = detail::readDouble(value, "t0");
    const double t1 = detail::readDouble(value, "t1");
    auto speakerId = detail::readString(value, "speakerId");
    return Evidence(std::move(segmentId), std::move(quote), t0, t1, std::move(speakerId));
}

bool Evidence::operator==(const Evidence& other) const {
    // Texts are compared in normalised form, so "é" as one code point equals "e" with a combining
    // accent. Times must match exactly.
    return text::nfcEqual(segmentId, other.segmentId) && text::nfcEqual(quote, other.quote) &&
           t0 == other.t0 && t1 == other.t1 && text::nfcEqual(speakerId, other.speakerId);
}

std::size_t Evidence::hashValue() const {
    // Texts go through hashText and not a plain byte hash, because texts that differ only in their
    // Unicode form are equal and must hash alike.
    std::size_t seed = detail::hashText(segmentId);
    detail::hashCombine(seed, detail::hashText(quote));
    detail::hashCombine(seed, detail::hashNumber(t0));
    detail::hashCombine(seed, detail::hashNumber(t1));
    detail::hashCombine(seed, detail::hashText(speakerId));
    return seed;
}

}  // namespace varn
