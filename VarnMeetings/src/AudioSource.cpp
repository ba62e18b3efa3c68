/*
 * Writes an audio source as a JSON object with one key that names the kind, reads it back, and
 * gives it equality and a hash. The process name counts for the system kind alone: writing,
 * reading, comparing and hashing all pass over it for microphone and room.
 */
#include "varn/meetings/AudioSource.h"

#include "RecordSupport.h"

namespace varn {

std::string AudioSource::granolaSource() const {
    // A room also answers "microphone", so this word alone cannot tell those two kinds apart.
    return kind_ == Kind::system ? "speaker" : "microphone";
}

Json AudioSource::toJson() const {
    Json payload = Json::object();
    switch (kind_) {
        case Kind::microphone:
            return Json{{"microphone", payload}};
        case Kind::room:
            return Json{{"room", payload}};
        case Kind::system:
            // Without a process the result is {"system":{}}; with the process "player" it is
            // {"system":{"process":"player"}}.
            if (process_) payload["process"] = *process_;
            return Json{{"system", payload}};
    }
    return Json::object();
}

AudioSource AudioSource::fromJson(const Json& value) {
    detail::readObject(value);
    const std::string key = detail::within({}, [&] {
        return json::singleKey(value, {"microphone", "system", "room"});
    });
    return detail::atKey(key, [&] {
        const Json& payload = value.at(key);
        // Checked for all three kinds, even though microphone and room read nothing from the
        // payload.
        json::requireObject(payload);
        if (key == "microphone") return microphone();
        if (key == "room") return room();
        return system(detail::readOptionalString(payload, "process"));
    });
}

bool AudioSource::operator==(const AudioSource& other) const {
    if (kind_ != other.kind_) return false;
    return kind_ != Kind::system || detail::textEqual(process_, other.process_);
}

std::size_t AudioSource::hashValue() const {
    std::size_t seed = static_cast<std::size_t>(kind_);
    // Mixed in under the same condition as in operator==, so that equal sources hash alike.
    if (kind_ == Kind::system) detail::hashCombine(seed, detail::hashOptionalText(process_));
    return seed;
}

}  // namespace varn
