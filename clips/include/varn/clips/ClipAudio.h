// Which audio sources a clip captured. A plain value; any thread.
#pragma once

#include "varn/platform/Json.h"

namespace varn {

struct ClipAudio {
    bool microphone = false;
    bool systemAudio = false;

    bool isSilent() const { return !microphone && !systemAudio; }

    bool operator==(const ClipAudio&) const = default;

    // {"microphone", "systemAudio"}, both required Booleans; throws JsonError.
    Json toJson() const { return Json{{"microphone", microphone}, {"systemAudio", systemAudio}}; }
    static ClipAudio fromJson(const Json& value) {
        return ClipAudio{.microphone = json::requireBool(value, "microphone"),
                         .systemAudio = json::requireBool(value, "systemAudio")};
    }
};

}  // namespace varn
