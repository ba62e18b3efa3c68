/*
 * Walks one session object through idle, suggested, recording and finished, comparing the phase
 * after the calls. The first test covers the accepted transitions and the calls that a phase
 * ignores without an error. The second covers starts that are refused by an exception and checks
 * that a refusal leaves the phase alone. Both reuse one state object for the whole test, so each
 * block depends on the phase the block before it left behind.
 */
#include "varn/capture/MeetingSessionState.h"

#include <gtest/gtest.h>

#include "varn/testing/FailureOf.h"

namespace varn {
namespace {

using SessionPhase = MeetingSessionState::Phase;
using StartError = MeetingSessionState::StartError;

// Complete consent for an audio recording: mode, time and channel are set. Passing Channel::none
// takes away just the channel and makes the consent insufficient.
ConsentRecord audioConsent(ConsentRecord::Channel channel = ConsentRecord::Channel::verbal) {
    return {RecordingMode::consentAudio, 1'700'000'000.0, channel, std::nullopt};
}

// Turns the exception of a refused start into a comparable code. The state comes in by reference,
// so the caller can check afterwards that its phase did not move.
std::optional<StartError::Code> startError(MeetingSessionState& state,
                                           const ConsentRecord& consent) {
    return testing::codeOf<StartError>([&] { state.userStarted(consent); });
}

TEST(MeetingSessionState, FollowsTheTransitionTable) {
    const MeetingSuggestion zoom("us.zoom.xos", "Zoom");
    const MeetingSuggestion teams("com.microsoft.teams", "Teams");
    MeetingSessionState state;
    EXPECT_EQ(state.phase(), SessionPhase::idle());
    state.dismissSuggestion();
    state.userStopped();
    EXPECT_EQ(state.phase(), SessionPhase::idle());

    state.callDetected(zoom);
    state.callDetected(teams);  // the first offer stays
    EXPECT_EQ(state.phase(), SessionPhase::suggested(zoom));
    // A stop acts on a recording, not on an offer, so the suggestion survives it until it is
    // dismissed.
    state.userStopped();
    EXPECT_EQ(state.phase(), SessionPhase::suggested(zoom));
    state.dismissSuggestion();
    EXPECT_EQ(state.phase(), SessionPhase::idle());

    state.callDetected(zoom);
    EXPECT_NO_THROW(state.userStarted(audioConsent()));
    EXPECT_TRUE(state.isRecording());
    EXPECT_EQ(state.phase(), SessionPhase::recording(RecordingMode::consentAudio));
    // A running recording is not interrupted by another call or by dismissing an offer.
    state.callDetected(teams);
    state.dismissSuggestion();
    EXPECT_EQ(state.phase(), SessionPhase::recording(RecordingMode::consentAudio));

    state.userStopped();
    EXPECT_EQ(state.phase(), SessionPhase::finished());
    EXPECT_FALSE(state.isRecording());
    // None of these three calls leaves the finished phase; the start below does.
    state.callDetected(zoom);
    state.dismissSuggestion();
    state.userStopped();
    EXPECT_EQ(state.phase(), SessionPhase::finished());
    // A finished session records again directly.
    EXPECT_NO_THROW(state.userStarted(ConsentRecord::memoryOnly()));
    EXPECT_EQ(state.phase(), SessionPhase::recording(RecordingMode::memoryOnlyTranscript));
}

TEST(MeetingSessionState, RefusesStartsWithoutConsentOrWhileRecording) {
    MeetingSessionState state;
    // Transcript only needs no consent time or channel.
    const ConsentRecord noChannel = audioConsent(ConsentRecord::Channel::none);
    // The counterpart of noChannel: this one has a channel but no time. Each record lacks one
    // thing, so each requirement is tested separately.
    const ConsentRecord noTime(RecordingMode::consentVideo, std::nullopt,
                               ConsentRecord::Channel::chat, std::nullopt);
    for (const auto& invalid : {noChannel, noTime}) {
        EXPECT_EQ(startError(state, invalid), StartError::Code::consentMissing);
        EXPECT_EQ(state.phase(), SessionPhase::idle());
    }
    // A refused start must not use up the offer either: the phase stays suggested.
    state.callDetected(MeetingSuggestion("us.zoom.xos", "Zoom"));
    EXPECT_EQ(startError(state, noChannel), StartError::Code::consentMissing);
    EXPECT_EQ(state.phase().kind(), SessionPhase::Kind::suggested);

    EXPECT_NO_THROW(state.userStarted(audioConsent()));
    // While recording: alreadyRunning whatever the consent, and nothing changes.
    EXPECT_EQ(startError(state, noChannel), StartError::Code::alreadyRunning);
    // Memory-only consent is enough for a start in the test above, so the refusal here comes from
    // the running recording alone.
    EXPECT_EQ(startError(state, ConsentRecord::memoryOnly()), StartError::Code::alreadyRunning);
    EXPECT_EQ(state.phase(), SessionPhase::recording(RecordingMode::consentAudio));
}

}  // namespace
}  // namespace varn
