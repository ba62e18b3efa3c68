// What the other party of a meeting agreed to have recorded. Pure values; any thread.
#pragma once

#include "varn/platform/Enum.h"

namespace varn {

enum class RecordingMode {
    memoryOnlyTranscript,  // only a transcript is written; no audio is stored
    consentAudio,          // audio recorded with consent, deleted after processing
    consentVideo,          // picture and sound recorded with consent, deleted after some days
};

template <>
struct EnumTraits<RecordingMode> {
    static constexpr std::string_view name = "RecordingMode";
    static constexpr std::array cases{
        EnumCase{RecordingMode::memoryOnlyTranscript, "memoryOnlyTranscript"},
        EnumCase{RecordingMode::consentAudio, "consentAudio"},
        EnumCase{RecordingMode::consentVideo, "consentVideo"},
    };
};

constexpr bool keepsAudio(RecordingMode mode) {
    return mode != RecordingMode::memoryOnlyTranscript;
}
constexpr bool recordsVideo(RecordingMode mode) {
    return mode == RecordingMode::consentVideo;
}

}  // namespace varn
