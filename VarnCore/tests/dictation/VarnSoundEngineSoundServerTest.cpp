// The cue sound engine on the default output of a private sound server.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "varn/dictation/VarnDSP.h"
#include "varn/dictation/VarnSoundEngine.h"
#include "varn/testing/Signals.h"
#include "varn/testing/SoundServerTest.h"
#include "varn/testing/SourceRecorder.h"

namespace varn {
namespace {

using testing::eventually;
using testing::SourceRecorder;

class VarnSoundEngineSoundServerTest : public testing::SoundServerTest {
protected:
    // An output at the cues' own rate, so what is recorded is what was rendered.
    testing::SoundServer::Options serverOptions() const override {
        testing::SoundServer::Options options;
        options.sinks = {{"cues", "Hinweise", VarnDSP::sampleRate, 1}};
        return options;
    }
};

TEST_P(VarnSoundEngineSoundServerTest, PlaysTheRenderedCueIntoTheOutput) {
    const auto host = AudioHost::system();
    const SourceRecorder recording(*host, AudioHost::Source::outputMix());
    ASSERT_FALSE(recording.error());
    VarnSoundEngine engine(VarnTheme::ceramic, VarnDSP::Timecode::none, 2, 0.5);
    EXPECT_FALSE(engine.isRunning());

    const auto cue =
        VarnDSP::render(VarnSound::polishDone, VarnTheme::ceramic, VarnDSP::Timecode::none);
    const std::size_t before = recording.frames();
    engine.play(VarnSound::polishDone);
    EXPECT_TRUE(engine.isRunning());
    ASSERT_TRUE(eventually([&] { return recording.frames() >= before + 2 * cue.size(); }));

    const auto recorded = recording.channel(0, before);
    // Aligned at the onset (the cue starts with a strike): search around the first sound.
    const auto onset = std::find_if(recorded.begin(), recorded.end(),
                                    [](float sample) { return std::abs(sample) > 1e-3f; });
    ASSERT_NE(onset, recorded.end());
    constexpr std::ptrdiff_t kSearch = 512;
    const auto from = std::max(recorded.begin(), onset - kSearch);
    const auto to =
        std::min(recorded.end(), onset + kSearch + static_cast<std::ptrdiff_t>(cue.size()));
    const auto aligned =
        testing::align(std::span<const float>(&*from, static_cast<std::size_t>(to - from)), cue);
    EXPECT_GE(aligned.correlation, 0.99);

    EXPECT_TRUE(eventually([&] { return !engine.isRunning(); })) << "stops after the idle delay";
}

INSTANTIATE_TEST_SUITE_P(Servers, VarnSoundEngineSoundServerTest,
                         ::testing::ValuesIn(testing::soundServers()), testing::soundServerName);

}  // namespace
}  // namespace varn
