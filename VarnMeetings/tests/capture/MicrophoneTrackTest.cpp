#include "varn/capture/MicrophoneTrack.h"

#include <gtest/gtest.h>

#include "CaptureRig.h"
#include "varn/capture/CaptureError.h"

namespace varn {
namespace {

using testing::CaptureRig;
using Call = SimulatedAudioHost::Call;
using VoiceProcessing = MicrophoneTrack::VoiceProcessing;

class MicrophoneTrackTest : public ::testing::Test {
protected:
    std::shared_ptr<MicrophoneTrack> make(VoiceProcessing voice) {
        auto track = MicrophoneTrack::make(voice, rig.host, rig.scheduler);
        track->setRecoveryCallbacks({
            [this] { callbacks.push_back("interrupted"); },
            [this](const std::string& reason) { callbacks.push_back("retry " + reason); },
            [this](const std::optional<std::string>& device) {
                callbacks.push_back("reconnected " + device.value_or("-"));
            },
        });
        return track;
    }
    MicrophoneTrack::SampleHandler collect() {
        return [this](std::span<const std::int16_t> samples, std::uint64_t hostTime) {
            delivered.emplace_back(std::vector<std::int16_t>(samples.begin(), samples.end()),
                                   hostTime);
        };
    }
    bool push(std::vector<std::vector<float>> channels, InputEngine::Time time = {42, true}) {
        const auto frames = static_cast<std::uint32_t>(channels.empty() ? 0 : channels[0].size());
        return rig.host->pushMicrophone(channels, frames, time);
    }

    CaptureRig rig;
    std::vector<std::pair<std::vector<std::int16_t>, std::uint64_t>> delivered;
    std::vector<std::string> callbacks;
};

TEST_F(MicrophoneTrackTest, MixesUsedChannelsAndFallsBackFromVoiceProcessing) {
    rig.host->setInputFormat({48000, 2});
    const std::vector<std::vector<float>> stereo{std::vector<float>(4800, 0.5f),
                                                 std::vector<float>(4800, -0.5f)};
    {
        const auto plain = make(VoiceProcessing::off);
        plain->start(collect());
        EXPECT_FALSE(plain->usedVoiceProcessingFallback());
        EXPECT_FALSE(rig.host->voiceProcessingEnabled());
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
        EXPECT_TRUE(rig.host->voiceProcessingEnabled());
        EXPECT_FALSE(voice->usedVoiceProcessingFallback());
        ASSERT_TRUE(push(stereo, {7, false}));
        EXPECT_EQ(delivered[0].first, std::vector<std::int16_t>(1600, 16383));
        EXPECT_EQ(delivered[0].second, rig.now());
        // No float data: nothing; zero frames: an empty list.
        EXPECT_TRUE(rig.host->pushMicrophone(std::nullopt, 10, {1, true}));
        ASSERT_TRUE(push({std::vector<float>{}, std::vector<float>{}}));
        ASSERT_EQ(delivered.size(), 2u);
        EXPECT_TRUE(delivered[1].first.empty());
    }
    rig.host->fail(Call::voiceProcessing, -66);
    const auto fallback = make(VoiceProcessing::on);
    fallback->start(collect());
    EXPECT_TRUE(fallback->usedVoiceProcessingFallback());
    EXPECT_FALSE(rig.host->voiceProcessingEnabled());
    fallback->stop();
    // Start clears the flag again.
    fallback->start(collect());
    EXPECT_FALSE(fallback->usedVoiceProcessingFallback());
}

TEST_F(MicrophoneTrackTest, ConvertsItsBuffersAsOneSignalUntilItsEngineIsRebuilt) {
    // A ramp of 1000 frames per buffer at 48 kHz: each 16 kHz sample is the mean of three
    // consecutive frames, across buffer edges too, so none is lost and the phase never jumps.
    rig.host->setInputFormat({48000, 1});
    const auto track = make(VoiceProcessing::off);
    track->start(collect());
    const auto ramp = [](std::size_t first) {
        std::vector<float> frames(1000);
        for (std::size_t k = 0; k < frames.size(); ++k)
            frames[k] = static_cast<float>(first + k) / 32767.0f;
        return std::vector<std::vector<float>>{frames};
    };
    for (std::size_t first = 0; first < 3000; first += 1000)
        ASSERT_TRUE(push(ramp(first)));
    std::vector<std::int16_t> samples;
    for (const auto& [buffer, time] : delivered)
        samples.insert(samples.end(), buffer.begin(), buffer.end());
    ASSERT_EQ(samples.size(), 1000u);
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_NEAR(samples[i], static_cast<int>(3 * i + 1), 1) << i;

    // A rebuilt engine is a new signal: its first buffer starts a new conversion.
    delivered.clear();
    rig.host->stopEngines();
    rig.host->postConfigurationChange();
    rig.scheduler->runUntilIdle();
    ASSERT_TRUE(push(ramp(0)));
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].first.size(), 333u);
    EXPECT_NEAR(delivered[0].first[0], 1, 1);
}

TEST_F(MicrophoneTrackTest, StartFailures) {
    rig.host->setInputFormat({0, 1});
    const auto track = make(VoiceProcessing::on);
    try {
        track->start(collect());
        FAIL() << "started without input";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.description(), "Format nicht unterstützt: kein Eingangsgerät");
    }
    EXPECT_TRUE(track->usedVoiceProcessingFallback());
    rig.host->setInputFormat({48000, 1});
    rig.host->fail(Call::engineStart, -10875, 2);
    try {
        track->start(collect());
        FAIL() << "started a failing engine";
    } catch (const InputEngine::StartError& error) {
        EXPECT_EQ(error.status(), -10875);
        EXPECT_STREQ(error.what(), "Audio-Engine starten fehlgeschlagen (Fehler -10875)");
    }
    EXPECT_FALSE(track->isStarted());
    EXPECT_EQ(rig.host->liveObjects(), 0u);
    EXPECT_FALSE(push({std::vector<float>(10, 0.1f)}));
}

TEST_F(MicrophoneTrackTest, RebuildsOnRouteChangesAndRetriesUntilStopped) {
    const auto track = make(VoiceProcessing::off);
    track->start(collect());
    EXPECT_EQ(rig.host->liveObjects(), 3u);  // engine tap, observer, input listener
    try {
        track->start(collect());
        FAIL() << "started twice";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.kind(), CaptureError::Kind::alreadyRunning);
    }

    // A configuration notice on the same device with the engine running changes nothing.
    rig.host->postConfigurationChange();
    rig.scheduler->runUntilIdle();
    EXPECT_TRUE(callbacks.empty());

    rig.host->fail(Call::engineStart, -1, 2);
    rig.host->setDefaultDevice(true, rig.headset);
    rig.scheduler->runUntilIdle();
    EXPECT_EQ(callbacks,
              (std::vector<std::string>{"interrupted",
                                        "retry Audio-Engine starten fehlgeschlagen (Fehler -1)"}));
    EXPECT_THROW(track->start(collect()), CaptureError);  // still counts as running
    rig.scheduler->advance(0.5);
    rig.scheduler->advance(0.5);
    EXPECT_EQ(callbacks.back(), "reconnected Headset");
    EXPECT_EQ(callbacks.size(), 4u);
    EXPECT_EQ(rig.host->liveObjects(), 3u);
    EXPECT_TRUE(push({std::vector<float>(48, 0.1f)}));

    // Stop in the retry loop: the next attempt ends it.
    rig.host->fail(Call::engineStart, -1, -1);
    rig.host->stopEngines();
    rig.host->postConfigurationChange();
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
    rig.host->fail(Call::engineStart, -1);
    rig.host->setDefaultDevice(true, rig.headset);
    rig.scheduler->runUntilIdle();
    ASSERT_EQ(callbacks,
              (std::vector<std::string>{"interrupted",
                                        "retry Audio-Engine starten fehlgeschlagen (Fehler -1)"}));

    // Stopped and started again while the retry waits.
    track->stop();
    track->start(collect());
    // The new run is not taken for one still recovering: it follows the next change at once.
    rig.host->setDefaultDevice(true, rig.micA);
    rig.scheduler->runUntilIdle();
    EXPECT_EQ(callbacks, (std::vector<std::string>{
                             "interrupted", "retry Audio-Engine starten fehlgeschlagen (Fehler -1)",
                             "interrupted", "reconnected Mikro A"}));
    // The old retry's time comes and goes without a second engine.
    const int engines = rig.host->calls(Call::engineStart);
    rig.scheduler->advance(1.0);
    EXPECT_EQ(callbacks.size(), 4u);
    EXPECT_EQ(rig.host->calls(Call::engineStart), engines);
    EXPECT_EQ(rig.host->liveObjects(), 3u);
    EXPECT_EQ(rig.scheduler->pending(), 0u);
    track->stop();
    EXPECT_EQ(rig.host->liveObjects(), 0u);
}

}  // namespace
}  // namespace varn
