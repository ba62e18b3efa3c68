#include "varn/capture/MicrophoneTrack.h"

#include <gtest/gtest.h>

#include "CaptureRig.h"
#include "varn/capture/AudioConvert.h"
#include "varn/capture/CaptureError.h"

namespace varn {
namespace {

using testing::CaptureRig;
using Call = testing::SimulatedAudioHost::Call;
using Code = AudioError::Code;
using Direction = AudioHost::Direction;
using VoiceProcessing = MicrophoneTrack::VoiceProcessing;

class MicrophoneTrackTest : public ::testing::Test {
protected:
    std::shared_ptr<MicrophoneTrack> make(VoiceProcessing voice) {
        auto track = MicrophoneTrack::make(voice, rig.host, *rig.env);
        track->setRecoveryCallbacks(testing::noteRecoveryIn(callbacks));
        return track;
    }
    MicrophoneTrack::SampleHandler collect() {
        return [this](std::span<const std::int16_t> samples, std::uint64_t hostTime) {
            delivered.emplace_back(std::vector<std::int16_t>(samples.begin(), samples.end()),
                                   hostTime);
        };
    }
    // Interleaved frames into the microphone, delivered at once.
    bool push(const std::vector<float>& frames, std::uint64_t time = 42) {
        const bool pushed = rig.host->push(Direction::input, frames, time);
        rig.scheduler->runUntilIdle();
        return pushed;
    }

    CaptureRig rig;
    std::vector<std::pair<std::vector<std::int16_t>, std::uint64_t>> delivered;
    std::vector<std::string> callbacks;
};

TEST_F(MicrophoneTrackTest, MixesUsedChannelsAndFallsBackFromVoiceProcessing) {
    rig.host->setFormat(Direction::input, {48000, 2});
    std::vector<float> stereo;
    for (int k = 0; k < 4800; ++k)
        stereo.insert(stereo.end(), {0.5f, -0.5f});
    {
        const auto plain = make(VoiceProcessing::off);
        plain->start(collect());
        EXPECT_FALSE(plain->usedVoiceProcessingFallback());
        EXPECT_EQ(rig.host->lastSource(),
                  AudioHost::Source::input(AudioHost::VoiceProcessing::off));
        ASSERT_TRUE(push(stereo));
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].first, std::vector<std::int16_t>(1600, 0));
        EXPECT_EQ(delivered[0].second, 42u);
    }
    delivered.clear();
    {
        // With voice processing only the processed first channel counts.
        const auto voice = make(VoiceProcessing::on);
        voice->start(collect());
        EXPECT_EQ(rig.host->lastSource(), AudioHost::Source::input(AudioHost::VoiceProcessing::on));
        EXPECT_FALSE(voice->usedVoiceProcessingFallback());
        ASSERT_TRUE(push(stereo, 7));
        EXPECT_EQ(delivered[0].first, std::vector<std::int16_t>(1600, 16383));
        EXPECT_EQ(delivered[0].second, 7u);
        // An empty buffer: an empty list.
        ASSERT_TRUE(push({}));
        ASSERT_EQ(delivered.size(), 2u);
        EXPECT_TRUE(delivered[1].first.empty());
    }
    rig.host->fail(Call::voiceProcessing, {Code::unsupported, 19});
    const auto fallback = make(VoiceProcessing::on);
    fallback->start(collect());
    EXPECT_TRUE(fallback->usedVoiceProcessingFallback());
    EXPECT_EQ(rig.host->lastSource(), AudioHost::Source::input(AudioHost::VoiceProcessing::off));
    fallback->stop();
    // Start clears the flag again.
    fallback->start(collect());
    EXPECT_FALSE(fallback->usedVoiceProcessingFallback());
}

TEST_F(MicrophoneTrackTest, ConvertsItsBuffersAsOneSignalUntilItsRecordingIsRebuilt) {
    // A ramp of 1000 frames per buffer at 48 kHz: each 16 kHz sample is the mean of three
    // consecutive frames, across buffer edges too, so none is lost and the phase never jumps.
    rig.host->setFormat(Direction::input, {48000, 1});
    const auto track = make(VoiceProcessing::off);
    track->start(collect());
    const auto ramp = [](std::size_t first) {
        std::vector<float> frames(1000);
        for (std::size_t k = 0; k < frames.size(); ++k)
            frames[k] = static_cast<float>(first + k) / 32767.0f;
        return frames;
    };
    for (std::size_t first = 0; first < 3000; first += 1000)
        ASSERT_TRUE(push(ramp(first)));
    std::vector<std::int16_t> samples;
    for (const auto& [buffer, time] : delivered)
        samples.insert(samples.end(), buffer.begin(), buffer.end());
    ASSERT_EQ(samples.size(), 1000u);
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_NEAR(samples[i], static_cast<int>(3 * i + 1), 1) << i;

    // A rebuilt recording is a new signal: its first buffer starts a new conversion.
    delivered.clear();
    rig.host->setDefaultDevice(Direction::input, rig.headset);
    rig.scheduler->runUntilIdle();
    ASSERT_EQ(callbacks.back(), "reconnected Headset");
    ASSERT_TRUE(push(ramp(0)));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].first.size(), 333u);
    EXPECT_NEAR(delivered[0].first[0], 1, 1);
}

TEST_F(MicrophoneTrackTest, TheStopHandsOnWhatTheConverterHeld) {
    // At 8 kHz each sample's second 16 kHz sample waits for the next frame; at the stop the
    // signal ends as the whole buffer converted at once ends.
    rig.host->setFormat(Direction::input, {8000, 1});
    const auto track = make(VoiceProcessing::off);
    track->start(collect());
    std::vector<float> frames(100);
    for (std::size_t k = 0; k < frames.size(); ++k)
        frames[k] = static_cast<float>(k % 7) / 10.0f;
    ASSERT_TRUE(push(frames, 1000));
    track->stop();
    std::vector<std::int16_t> samples;
    for (const auto& [buffer, time] : delivered)
        samples.insert(samples.end(), buffer.begin(), buffer.end());
    EXPECT_EQ(samples, AudioConvert::int16(AudioConvert::resample(frames, 8000, 16000)));
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].second, 1000u + 12'500'000u) << "after the buffer's 12.5 ms";
}

TEST_F(MicrophoneTrackTest, StartFailures) {
    // Without an input (or a server) the format is missing, whatever the server says.
    for (const auto& error : {AudioError{Code::noDevice, 5}, AudioError{Code::noServer, 6}}) {
        rig.host->fail(Call::voiceProcessing, error);
        rig.host->fail(Call::record, error);
        const auto track = make(VoiceProcessing::on);
        try {
            track->start(collect());
            FAIL() << "started without input";
        } catch (const CaptureError& failure) {
            EXPECT_EQ(failure.description(), "Format nicht unterstützt: kein Eingangsgerät");
        }
        EXPECT_TRUE(track->usedVoiceProcessingFallback());
    }
    rig.host->setFormat(Direction::input, {0, 1});
    EXPECT_THROW(make(VoiceProcessing::off)->start(collect()), CaptureError);
    rig.host->setFormat(Direction::input, {48000, 1});

    rig.host->fail(Call::record, {Code::refused, 3});
    const auto track = make(VoiceProcessing::off);
    try {
        track->start(collect());
        FAIL() << "started a refused recording";
    } catch (const AudioHost::Failure& failure) {
        EXPECT_EQ(failure.error(), (AudioError{Code::refused, 3}));
        EXPECT_STREQ(failure.what(), "Audio-Engine starten fehlgeschlagen (Fehler -3)");
    }
    EXPECT_FALSE(track->isStarted());
    EXPECT_EQ(rig.host->liveObjects(), 0u);
    EXPECT_FALSE(push({0.1f}));
}

TEST_F(MicrophoneTrackTest, StopHandsOnWhatWasRecordedFirst) {
    const auto track = make(VoiceProcessing::off);
    track->start(collect());
    ASSERT_TRUE(rig.host->push(Direction::input, std::vector<float>(480, 0.25f), 9));
    track->stop();
    ASSERT_EQ(delivered.size(), 1u) << "delivered before stop returned";
    EXPECT_EQ(delivered[0].first.size(), 160u);
}

TEST_F(MicrophoneTrackTest, RebuildsOnRouteChangesAndRetriesUntilStopped) {
    const auto track = make(VoiceProcessing::off);
    track->start(collect());
    EXPECT_EQ(rig.host->liveObjects(), 2u);  // the recording and the observation
    try {
        track->start(collect());
        FAIL() << "started twice";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.kind(), CaptureError::Kind::alreadyRunning);
    }

    // A change while the recording runs on the same default input changes nothing, nor does
    // the output's.
    rig.host->devicesChanged();
    rig.host->setDefaultDevice(Direction::output, rig.headphones);
    rig.host->endRecordings(Direction::output);
    rig.scheduler->runUntilIdle();
    EXPECT_TRUE(callbacks.empty());

    rig.host->fail(Call::record, {Code::refused, 1}, 2);
    rig.host->setDefaultDevice(Direction::input, rig.headset);
    rig.scheduler->runUntilIdle();
    EXPECT_EQ(callbacks,
              (std::vector<std::string>{"interrupted",
                                        "retry Audio-Engine starten fehlgeschlagen (Fehler -1)"}));
    EXPECT_THROW(track->start(collect()), CaptureError);  // still counts as running
    rig.scheduler->advance(0.5);
    rig.scheduler->advance(0.5);
    EXPECT_EQ(callbacks.back(), "reconnected Headset");
    EXPECT_EQ(callbacks.size(), 4u);
    EXPECT_EQ(rig.host->liveObjects(), 2u);
    EXPECT_TRUE(push(std::vector<float>(48, 0.1f)));

    // The recording ends by itself and every rebuild fails; a stop in the retry loop ends it.
    rig.host->fail(Call::record, {Code::refused, 1}, -1);
    rig.host->endRecordings(Direction::input);
    rig.scheduler->runUntilIdle();
    EXPECT_EQ(callbacks.size(), 6u);
    track->stop();
    track->stop();
    EXPECT_EQ(rig.host->liveObjects(), 0u);
    rig.scheduler->advance(0.5);
    EXPECT_EQ(callbacks.size(), 6u);
    EXPECT_EQ(rig.scheduler->pending(), 0u);
}

TEST_F(MicrophoneTrackTest, ARestartForgetsTheRecoveryOfTheStoppedRun) {
    const auto track = make(VoiceProcessing::off);
    track->start(collect());
    rig.host->fail(Call::record, {Code::refused, 1});
    rig.host->setDefaultDevice(Direction::input, rig.headset);
    rig.scheduler->runUntilIdle();
    ASSERT_EQ(callbacks,
              (std::vector<std::string>{"interrupted",
                                        "retry Audio-Engine starten fehlgeschlagen (Fehler -1)"}));

    // Stopped and started again while the retry waits.
    track->stop();
    track->start(collect());
    // The new run is not taken for one still recovering: it follows the next change at once.
    rig.host->setDefaultDevice(Direction::input, rig.micA);
    rig.scheduler->runUntilIdle();
    EXPECT_EQ(callbacks, (std::vector<std::string>{
                             "interrupted", "retry Audio-Engine starten fehlgeschlagen (Fehler -1)",
                             "interrupted", "reconnected Mikro A"}));
    // The old retry's time comes and goes without a second recording.
    const int recordings = rig.host->calls(Call::record);
    rig.scheduler->advance(1.0);
    EXPECT_EQ(callbacks.size(), 4u);
    EXPECT_EQ(rig.host->calls(Call::record), recordings);
    EXPECT_EQ(rig.host->liveObjects(), 2u);
    EXPECT_EQ(rig.scheduler->pending(), 0u);
    track->stop();
    EXPECT_EQ(rig.host->liveObjects(), 0u);
}

}  // namespace
}  // namespace varn
