// The track a transcript segment's speech came from: the user's microphone, the system audio
// (optionally naming the captured process) or a room microphone. A plain value; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "varn/platform/Json.h"

namespace varn {

class AudioSource {
public:
    enum class Kind { microphone, system, room };

    static AudioSource microphone() { return AudioSource(Kind::microphone, std::nullopt); }
    static AudioSource system(std::optional<std::string> process = std::nullopt) {
        return AudioSource(Kind::system, std::move(process));
    }
    static AudioSource room() { return AudioSource(Kind::room, std::nullopt); }

    Kind kind() const { return kind_; }
    // The captured process of a system track; always absent for the other cases.
    const std::optional<std::string>& process() const { return process_; }

    // The source name of the Granola export layout: "speaker" for system, else "microphone".
    std::string granolaSource() const;

    // A one-key object: {"microphone": {}}, {"room": {}}, {"system": {"process": p}} (the
    // process left out when absent).
    Json toJson() const;
    // Only the three case names count as keys; not exactly one of them fails with
    // json::kInvalidNumberOfKeys. Throws MeetingJSONCoder::DecodingError.
    static AudioSource fromJson(const Json& value);

    // Same case and, for system, the same process (composed text).
    bool operator==(const AudioSource& other) const;
    std::size_t hashValue() const;

private:
    AudioSource(Kind kind, std::optional<std::string> process)
        : kind_(kind), process_(std::move(process)) {}

    Kind kind_;
    std::optional<std::string> process_;
};

}  // namespace varn

template <>
struct std::hash<varn::AudioSource> {
    std::size_t operator()(const varn::AudioSource& value) const { return value.hashValue(); }
};
