/*
 * Checks the default audio output without a sound server, its configuration observers, and the
 * recording output that stands in for real sound. The recording output reads time from a function,
 * so the test moves the clock by hand.
 */
#include "varn/platform/AudioOutput.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "varn/testing/NoSoundServer.h"
#include "varn/testing/RecordingAudioOutput.h"

namespace varn {
namespace {

TEST(AudioOutputTest, WithoutASoundServerTheDefaultOutputHasNoDevice) {
    const testing::NoSoundServer none;
    const auto output = AudioOutput::makeDefault();
    EXPECT_EQ(output->outputFormat(), AudioOutput::Format{});
    output->prepare();
    EXPECT_THROW(output->start(), AudioOutput::Failure);
    EXPECT_FALSE(output->isRunning());
    const auto voice = output->attachVoice({.sampleRate = 44100, .channels = 1});
    EXPECT_THROW(voice->start(), AudioOutput::Failure);
    // Playing on a voice that could not start must not throw, and it must not count as playing.
    voice->play(std::make_shared<const std::vector<float>>(10, 0.5f));
    EXPECT_FALSE(voice->isPlaying());
}

TEST(AudioOutputTest, ConfigurationObserversUntilRemoved) {
    const auto output = AudioOutput::makeDefault();
    int first = 0;
    int second = 0;
    const auto a = output->addConfigurationObserver([&] { ++first; });
    const auto b = output->addConfigurationObserver([&] { ++second; });
    EXPECT_NE(a, b);
    output->postConfigurationChange();
    output->removeConfigurationObserver(a);
    output->postConfigurationChange();
    // Removing the same observer twice must do no harm.
    output->removeConfigurationObserver(a);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    // An observer may remove itself while it is called.
    std::uint64_t self = 0;
    // The id is known only after the call returns, so the observer captures self by reference and
    // reads it when it is called.
    self = output->addConfigurationObserver([&] { output->removeConfigurationObserver(self); });
    output->postConfigurationChange();
    output->postConfigurationChange();
    EXPECT_EQ(second, 4);
}

TEST(RecordingAudioOutputTest, RecordsWhatSoundsWhen) {
    double now = 10;
    testing::RecordingAudioOutput output([&] { return now; });
    const auto voice = output.attachVoice({.sampleRate = 100, .channels = 1});
    const auto buffer = std::make_shared<const std::vector<float>>(50, 0.1f);  // 0.5 s
    voice->start();
    voice->play(buffer);
    // 50 samples at 100 per second, started at 10, sound up to but not including 10.5.
    EXPECT_EQ(output.soundingAt(10.49).size(), 1u);
    EXPECT_TRUE(output.soundingAt(10.5).empty());
    now = 10.2;
    voice->play(buffer);  // interrupts the first
    EXPECT_EQ(output.playbacks()[0].stoppedAt, 10.2);
    // The second playback started at 10.2 and would last until 10.7, so it covers 10.6.
    EXPECT_EQ(output.soundingAt(10.6).size(), 1u);
    output.stop();
    EXPECT_FALSE(voice->isPlaying());
    // The clock still stands at 10.2 when the output stops, so 10.3 is silent although the buffer
    // would have reached it.
    EXPECT_TRUE(output.soundingAt(10.3).empty());
}

}  // namespace
}  // namespace varn
