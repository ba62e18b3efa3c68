/*
 * Converts transcript segments and their flags to and from JSON, derives a speaker role from the
 * audio source, and defines equality and hashing. Reading goes through helpers that add keys and
 * array positions to the error path, nested records included. Equality and hash cover the same
 * fields, so a new field has to be added to both, as well as to the two JSON methods.
 */
#include "varn/meetings/TranscriptSegment.h"

#include <cfloat>
#include <charconv>
#include <cmath>

#include "RecordSupport.h"

namespace varn {

Json TranscriptSegment::Flag::toJson() const {
    // The flag's kind is the key and its data the payload, as in {"suspectedEcho": {"of": "s1"}}.
    return Json{{"suspectedEcho", Json{{"of", of}}}};
}

TranscriptSegment::Flag TranscriptSegment::Flag::fromJson(const Json& value) {
    detail::readObject(value);
    const std::string key =
        detail::within({}, [&] { return json::singleKey(value, {"suspectedEcho"}); });
    // The payload is read under its key, so a bad "of" in a segment's first flag is reported at
    // "flags[0].suspectedEcho.of".
    return detail::atKey(key, [&] {
        const Json& payload = value.at(key);
        json::requireObject(payload);
        return suspectedEcho(detail::readString(payload, "of"));
    });
}

bool TranscriptSegment::Flag::operator==(const Flag& other) const {
    return text::nfcEqual(of, other.of);
}

std::size_t TranscriptSegment::Flag::hashValue() const {
    return detail::hashText(of);
}

SpeakerRole TranscriptSegment::role() const {
    switch (source.kind()) {
        case AudioSource::Kind::microphone:
            return SpeakerRole::me;
        case AudioSource::Kind::system:
            return SpeakerRole::them;
        case AudioSource::Kind::room:
            return SpeakerRole::room;
    }
    // Reached only if the kind matches none of the cases above.
    return SpeakerRole::them;
}

Json TranscriptSegment::toJson() const {
    return Json{{"id", id},
                {"source", source.toJson()},
                {"attribution", attribution.toJson()},
                {"t0", t0},
                {"t1", t1},
                {"text", text},
                {"confidence", detail::shortestDouble(confidence)},
                {"flags", detail::writeArray(flags)}};
}

TranscriptSegment TranscriptSegment::fromJson(const Json& value) {
    detail::readObject(value);
    auto id = detail::readString(value, "id");
    auto source = detail::atKey(
        "source", [&] { return AudioSource::fromJson(json::require(value, "source")); });
    auto attribution = detail::atKey("attribution", [&] {
        return SpeakerAttribution::fromJson(json::require(value, "attribution"));
    });
    // The two times are not checked against each other, so t1 may lie before t0; TurnMerger
    // applies a minimum duration for such segments.
    const double t0 = detail::readDouble(value, "t0");
    const double t1 = detail::readDouble(value, "t1");
    auto text = detail::readString(value, "text");
    // A finite number too large for a float is an error here, not an infinity.
    const float confidence = detail::readFloat(value, "confidence");
    auto flags = detail::readArray<Flag>(value, "flags",
                                         [](const Json& item) { return Flag::fromJson(item); });
    return TranscriptSegment(std::move(id), std::move(source), std::move(attribution), t0, t1,
                             std::move(text), confidence, std::move(flags));
}

// Flags are compared in order, so the same flags in another order make the segments unequal.
bool TranscriptSegment::operator==(const TranscriptSegment& other) const {
    return text::nfcEqual(id, other.id) && source == other.source &&
           attribution == other.attribution && t0 == other.t0 && t1 == other.t1 &&
           text::nfcEqual(text, other.text) && confidence == other.confidence &&
           flags == other.flags;
}

std::size_t TranscriptSegment::hashValue() const {
    std::size_t seed = detail::hashText(id);
    detail::hashCombine(seed, source.hashValue());
    detail::hashCombine(seed, attribution.hashValue());
    detail::hashCombine(seed, detail::hashNumber(t0));
    detail::hashCombine(seed, detail::hashNumber(t1));
    detail::hashCombine(seed, detail::hashText(text));
    // Widening a float to double is exact, so equal confidences hash alike.
    detail::hashCombine(seed, detail::hashNumber(static_cast<double>(confidence)));
    // Mixing in the count lets even an empty flag list contribute to the hash.
    detail::hashCombine(seed, flags.size());
    for (const Flag& flag : flags)
        detail::hashCombine(seed, flag.hashValue());
    return seed;
}

}  // namespace varn
