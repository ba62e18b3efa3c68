// The state machine of one meeting session, from a detected call or calendar event to a
// finished recording: which user actions apply in which phase, and the refusal to record
// without valid consent or twice at once. A plain value without lock, timers or I/O; its owner
// serialises access.
#pragma once

#include <optional>

#include "varn/capture/MeetingSuggestion.h"
#include "varn/meetings/ConsentRecord.h"
#include "varn/meetings/RecordingMode.h"
#include "varn/platform/Error.h"

namespace varn {

class MeetingSessionState {
public:
    class Phase {
    public:
        enum class Kind { suggested, recording, idle, finished };

        static Phase suggested(MeetingSuggestion suggestion) {
            return Phase(Kind::suggested, std::move(suggestion), {});
        }
        static Phase recording(RecordingMode mode) { return Phase(Kind::recording, {}, mode); }
        static Phase idle() { return Phase(Kind::idle, {}, {}); }
        static Phase finished() { return Phase(Kind::finished, {}, {}); }

        Kind kind() const { return kind_; }
        // The offer of `suggested`; no value in the other phases.
        const std::optional<MeetingSuggestion>& suggestion() const { return suggestion_; }
        // The consent mode of `recording`; no value in the other phases.
        std::optional<RecordingMode> mode() const { return mode_; }

        bool operator==(const Phase&) const = default;

    private:
        Phase(Kind kind, std::optional<MeetingSuggestion> suggestion,
              std::optional<RecordingMode> mode)
            : kind_(kind), suggestion_(std::move(suggestion)), mode_(mode) {}

        Kind kind_;
        std::optional<MeetingSuggestion> suggestion_;
        std::optional<RecordingMode> mode_;
    };

    // Why a start was refused; carries no user text (the app words it).
    class StartError : public Error {
    public:
        enum class Code { consentMissing, alreadyRunning };
        explicit StartError(Code code);
        Code code() const { return code_; }

    private:
        Code code_;
    };

    MeetingSessionState() = default;

    const Phase& phase() const { return phase_; }
    bool isRecording() const { return phase_.kind() == Phase::Kind::recording; }

    // From idle: offer the suggestion. Ignored in every other phase (a shown offer stays).
    void callDetected(const MeetingSuggestion& suggestion);
    // From suggested: back to idle. Ignored otherwise.
    void dismissSuggestion();
    // Starts recording under the consent's mode. Throws StartError alreadyRunning while recording
    // (whatever the consent), else consentMissing when the consent is not valid; the phase is
    // then unchanged.
    void userStarted(const ConsentRecord& consent);
    // From recording: finished. Ignored otherwise.
    void userStopped();

    bool operator==(const MeetingSessionState&) const = default;

private:
    Phase phase_ = Phase::idle();
};

}  // namespace varn
