/*
 * Runs the two-track capture against a simulated audio host and a scheduler whose time moves only
 * when a test advances it. Tests make chosen host calls fail, push stamped buffers or switch the
 * default device, then look at the timeline markers, the route events, the sinks and the number of
 * live host objects. The microphone is required and its failure makes start throw; a system track
 * that cannot start only leaves a reason behind. Pushed audio and device changes take effect once
 * the scheduler has run.
 */
#include "varn/capture/DualTrackCapture.h"

#include <gtest/gtest.h>

#include "CaptureRig.h"
#include "CaptureTestSupport.h"
#include "varn/capture/CaptureError.h"
#include "varn/testing/NoSoundServer.h"

namespace varn {
namespace {

using testing::CaptureRig;
using testing::recordingSession;
using testing::RecordingSink;
using Track = CaptureRouteEvent::Track;
using Phase = CaptureRouteEvent::Phase;
using Call = testing::SimulatedAudioHost::Call;
using Code = AudioError::Code;
using Direction = AudioHost::Direction;

class DualTrackCaptureTest : public ::testing::Test {
protected:
    // The clock starts at the rig's present time, so time 0 in markers and events is the moment of
    // this call. The callback writes into the fixture's event list, so the capture must not report
    // events after the fixture is gone.
    std::shared_ptr<DualTrackCapture> make(
        MicrophoneTrack::VoiceProcessing voice = MicrophoneTrack::VoiceProcessing::on) {
        auto capture = DualTrackCapture::make(micSink, systemSink, SystemAudioTap::Target::global(),
                                              voice, MeetingClock(rig.now()), rig.host, *rig.env);
        capture->setOnRouteEvent([this](const CaptureRouteEvent& e) { events.push_back(e); });
        return capture;
    }
    // One buffer of system audio stamped `at` seconds after the meeting start.
    void pushSystem(const std::shared_ptr<DualTrackCapture>& capture, std::size_t frames,
                    double at) {
        const auto start = capture->clock().startHostTime();
        // A failed ASSERT ends only this helper; the calling test goes on.
        ASSERT_TRUE(rig.host->push(Direction::output, testing::frames(frames, 2, 0.25f),
                                   start + CaptureRig::ticks(at)));
        // Drained here so that sample counts and events are up to date when the helper returns.
        rig.scheduler->runUntilIdle();
    }

    CaptureRig rig;
    std::shared_ptr<RecordingSink> micSink = std::make_shared<RecordingSink>();
    std::shared_ptr<RecordingSink> systemSink = std::make_shared<RecordingSink>();
    std::vector<CaptureRouteEvent> events;
};

TEST_F(DualTrackCaptureTest, RunsOnTheMicrophoneWhenTheSystemTrackCannotStart) {
    // The error's number shows up negated in the reason: 5 becomes OSStatus -5.
    rig.host->fail(Call::record, {Code::noProcess, 5});
    // Refused voice processing is no reason to fail: the track starts without it, and the marker
    // says so.
    rig.host->fail(Call::voiceProcessing, {Code::unsupported, 19});
    const auto capture = make();
    capture->start(recordingSession());
    EXPECT_EQ(
        capture->systemUnavailableReason(),
        "Process Tap anlegen (Freigabe „Systemaudio aufnehmen“?) fehlgeschlagen (OSStatus -5)");
    ASSERT_EQ(capture->markers().size(), 1u);
    EXPECT_EQ(capture->markers()[0],
              TimelineMarker(TimelineMarker::Kind::trackStarted, 0,
                             "Mikrofon (ohne Voice-Processing) (Systemaudio nicht verfügbar)"));
    const auto start = capture->clock().startHostTime();
    ASSERT_TRUE(rig.host->push(Direction::input, std::vector<float>(4800, 0.5f),
                               start + CaptureRig::ticks(2.5)));
    rig.scheduler->runUntilIdle();
    // The system track never started, so output audio finds no taker and push returns false.
    EXPECT_FALSE(rig.host->push(Direction::output, testing::frames(512, 2, 0.1f), start));
    // 4800 input samples become 1600 on the 16 kHz track, 0.1 s of audio.
    EXPECT_EQ(capture->micSamples(), 1600);
    EXPECT_EQ(capture->systemSamples(), 0);
    ASSERT_EQ(micSink->buffers().size(), 1u);
    EXPECT_EQ(micSink->buffers()[0].t, 2.5);
    // 0.5 * 32767 is 16383.5, cut to 16383.
    EXPECT_EQ(micSink->buffers()[0].samples.front(), 16383);
}

TEST_F(DualTrackCaptureTest, StartMarkersStopMarkersAndRefusedStarts) {
    const auto capture = make();
    try {
        // A default session state carries no consent. The refusal has to come before any host
        // object is made, which the checks after the catch confirm.
        capture->start(MeetingSessionState());
        FAIL() << "started without consent";
    } catch (const MeetingSessionState::StartError& error) {
        EXPECT_EQ(error.code(), MeetingSessionState::StartError::Code::consentMissing);
    }
    EXPECT_FALSE(capture->mic()->isStarted());
    EXPECT_EQ(rig.host->liveObjects(), 0u);

    capture->start(recordingSession());
    EXPECT_FALSE(capture->systemUnavailableReason());
    EXPECT_EQ(capture->markers()[0].detail, "Mikrofon + Systemaudio (Process Tap)");
    // Kept to show that the refused second start neither adds nor frees host objects.
    const std::size_t live = rig.host->liveObjects();
    // A second start leaves everything as it is.
    try {
        capture->start(recordingSession());
        FAIL() << "started twice";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.kind(), CaptureError::Kind::alreadyRunning);
    }
    EXPECT_FALSE(capture->systemUnavailableReason());
    EXPECT_EQ(capture->markers().size(), 1u);
    EXPECT_EQ(rig.host->liveObjects(), live);
    EXPECT_TRUE(capture->system()->isRunning());

    rig.scheduler->advance(61.5);
    capture->stop();
    // The second stop finds nothing running but still adds a marker, which makes three with the
    // start marker.
    capture->stop();
    const auto markers = capture->markers();
    ASSERT_EQ(markers.size(), 3u);
    for (std::size_t k = 1; k < 3; ++k) {
        EXPECT_EQ(markers[k].kind, TimelineMarker::Kind::trackStopped);
        EXPECT_EQ(markers[k].detail, "beide Spuren");
        EXPECT_DOUBLE_EQ(markers[k].t, 61.5);
    }
    EXPECT_EQ(rig.host->liveObjects(), 0u);
    // Voice processing not asked for: plain "Mikrofon".
    const auto plain = make(MicrophoneTrack::VoiceProcessing::off);
    rig.host->fail(Call::record, {Code::refused, 1});
    plain->start(recordingSession());
    // The words "ohne Voice-Processing" appear only when it was asked for and refused, not when it
    // was off from the start.
    EXPECT_EQ(plain->markers()[0].detail, "Mikrofon (Systemaudio nicht verfügbar)");
}

TEST_F(DualTrackCaptureTest, AMicrophoneFailureStopsTheSystemTrackAgain) {
    // The error text below shows that an input format of {0, 0} is taken as having no input
    // device.
    rig.host->setFormat(Direction::input, {0, 0});
    const auto capture = make();
    try {
        capture->start(recordingSession());
        FAIL() << "started without input";
    } catch (const CaptureError& error) {
        EXPECT_STREQ(error.what(), "Format nicht unterstützt: kein Eingangsgerät");
    }
    // A start that throws leaves nothing behind: no running system track, no host object and no
    // marker.
    EXPECT_FALSE(capture->system()->isStarted());
    EXPECT_EQ(rig.host->liveObjects(), 0u);
    EXPECT_TRUE(capture->markers().empty());
}

TEST_F(DualTrackCaptureTest, WithoutASoundServerTheHostHasNoDevices) {
    // Declared before the capture and so destroyed after it. No host is passed to make here, so
    // the capture uses its default one.
    const testing::NoSoundServer none;
    const auto capture =
        DualTrackCapture::make(micSink, systemSink, SystemAudioTap::Target::global(),
                               MicrophoneTrack::VoiceProcessing::on, MeetingClock(0));
    try {
        capture->start(recordingSession());
        FAIL() << "started without devices";
    } catch (const CaptureError& error) {
        EXPECT_STREQ(error.what(), "Format nicht unterstützt: kein Eingangsgerät");
    }
    // The system track's reason is kept even though start threw because of the microphone.
    EXPECT_EQ(
        capture->systemUnavailableReason(),
        "Process Tap anlegen (Freigabe „Systemaudio aufnehmen“?) fehlgeschlagen (OSStatus -6)");
}

TEST_F(DualTrackCaptureTest, ADeviceSwitchIsLostRetriedAndRestored) {
    const auto capture = make();
    capture->start(recordingSession());
    // Exactly 5.0 s of system audio in 0.1 s buffers.
    for (int k = 0; k < 50; ++k)
        pushSystem(capture, 4800, k * 0.1);
    // 50 buffers of 4800 frames are 240000, a third of which is 80000 samples or 5.0 s.
    EXPECT_EQ(capture->systemSamples(), 80000);
    const std::size_t live = rig.host->liveObjects();

    rig.scheduler->advance(5.2);
    // The next two record calls fail: the attempts at 5.2 s and 5.7 s. The third, at 6.2 s, goes
    // through.
    rig.host->fail(Call::record, {Code::refused, 1}, 2);
    rig.host->setDefaultDevice(Direction::output, rig.headphones);
    rig.scheduler->runUntilIdle();
    EXPECT_FALSE(capture->system()->isRunning());
    rig.scheduler->advance(0.5);
    rig.scheduler->advance(0.5);
    EXPECT_TRUE(capture->system()->isRunning());
    // The same count as before the switch, so neither the old tap nor the failed attempts left
    // objects behind.
    EXPECT_EQ(rig.host->liveObjects(), live);
    // One loss and two retries. The track runs again, but the restored event waits for the first
    // audio.
    EXPECT_EQ(events.size(), 3u);

    pushSystem(capture, 4800, 6.5);
    pushSystem(capture, 4800, 6.6);
    const std::string reason = "Tap starten fehlgeschlagen (OSStatus -1)";
    ASSERT_EQ(events.size(), 4u);
    // Stamped with the end of the last audio, 5.0 s, not with the switch at 5.2 s.
    EXPECT_EQ(events[0], CaptureRouteEvent(Track::system, Phase::lost(), 5.0));
    EXPECT_EQ(events[1].phase, Phase::retrying(reason));
    EXPECT_EQ(events[2].phase, Phase::retrying(reason));
    EXPECT_NEAR(events[1].t, 5.2, 1e-9);
    EXPECT_NEAR(events[2].t - events[1].t, 0.5, 1e-9);
    // Takes the time of the first buffer after the switch, 6.5 s; the buffer at 6.6 s adds no
    // further event.
    EXPECT_EQ(events[3], CaptureRouteEvent(Track::system, Phase::restored(), 6.5, "Kopfhörer"));
}

TEST_F(DualTrackCaptureTest, LossBeforeAudioAndReconnectWithoutName) {
    const auto capture = make();
    capture->start(recordingSession());
    // The reconnect learns no name: the check's, the rebuild's and the name's reads of the
    // default input fail.
    rig.host->fail(Call::defaultDevice, {Code::refused, 1}, 3);
    rig.host->setDefaultDevice(Direction::input, rig.headset);
    rig.scheduler->runUntilIdle();
    ASSERT_EQ(events.size(), 1u);
    // No audio had come before the loss, so it is stamped with the meeting's start.
    EXPECT_EQ(events[0], CaptureRouteEvent(Track::microphone, Phase::lost(), 0));
    ASSERT_TRUE(rig.host->push(Direction::input, std::vector<float>(480, 0.1f),
                               capture->clock().startHostTime()));
    rig.scheduler->runUntilIdle();
    EXPECT_EQ(events.size(), 1u);
    // Audio flows again, 480 samples becoming 160, although the event list still holds only the
    // loss.
    EXPECT_EQ(capture->micSamples(), 160);
}

}  // namespace
}  // namespace varn
