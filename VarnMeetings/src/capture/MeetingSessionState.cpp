/*
 * Keeps a meeting's phase: detection turns idle into suggested, dismissal turns that back, consent
 * leads to recording and stopping to finished. Calls that don't fit the current phase are ignored,
 * except a start, which throws.
 */
#include "varn/capture/MeetingSessionState.h"

namespace varn {

MeetingSessionState::StartError::StartError(Code code)
    : Error(code == Code::consentMissing ? "consentMissing" : "alreadyRunning"), code_(code) {}

void MeetingSessionState::callDetected(const MeetingSuggestion& suggestion) {
    if (phase_.kind() == Phase::Kind::idle) phase_ = Phase::suggested(suggestion);
}

void MeetingSessionState::dismissSuggestion() {
    if (phase_.kind() == Phase::Kind::suggested) phase_ = Phase::idle();
}

void MeetingSessionState::userStarted(const ConsentRecord& consent) {
    // Checked before the consent, so a repeated start reports alreadyRunning whatever its consent.
    if (isRecording()) throw StartError(StartError::Code::alreadyRunning);
    if (!consent.isValid()) throw StartError(StartError::Code::consentMissing);
    phase_ = Phase::recording(consent.mode);
}

void MeetingSessionState::userStopped() {
    if (isRecording()) phase_ = Phase::finished();
}

}  // namespace varn
