// Sessions, consents and levels the capture tests start from.
#pragma once

#include <cstdint>
#include <optional>

#include "varn/capture/MeetingSessionState.h"
#include "varn/meetings/ConsentRecord.h"

namespace varn::testing {

// A sample value whose level is about 0.1, far above the quiet level.
inline constexpr std::int16_t kLoud = 3277;

// A session the user started without keeping audio.
inline MeetingSessionState recordingSession() {
    MeetingSessionState session;
    session.userStarted(ConsentRecord::memoryOnly());
    return session;
}

// A spoken consent that keeps the audio.
inline ConsentRecord keepingAudio() {
    return {RecordingMode::consentAudio, 1'700'000'000.0, ConsentRecord::Channel::verbal,
            std::nullopt};
}

}  // namespace varn::testing
