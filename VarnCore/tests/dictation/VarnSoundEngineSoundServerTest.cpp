// The cue sound engine on the default output of a private sound server, read back from the
// output itself (a pipe sink, which plays on without rewinding what it rendered).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "varn/dictation/VarnDSP.h"
#include "varn/dictation/VarnSoundEngine.h"
#include "varn/platform/HostClock.h"
#include "varn/testing/Signals.h"
#include "varn/testing/SoundServerTest.h"

namespace varn {
namespace {

using testing::eventually;

class VarnSoundEngineSoundServerTest : public testing::SoundServerTest {
protected:
    // An output at the cues' own rate, so what it plays is what was rendered.
    testing::SoundServer::Options serverOptions() const override {
        testing::SoundServer::Options options;
        options.sinks = {{"cues", "Hinweise", VarnDSP::sampleRate, 1, true}};
        return options;
    }
};

TEST_P(VarnSoundEngineSoundServerTest, PlaysTheRenderedCueIntoTheOutput) {
    const auto played = server().readSink("cues");
    VarnSoundEngine engine(VarnTheme::ceramic, VarnDSP::Timecode::none, 2, 0.5);
    EXPECT_FALSE(engine.isRunning());

    const auto cue =
        VarnDSP::render(VarnSound::polishDone, VarnTheme::ceramic, VarnDSP::Timecode::none);
    ASSERT_TRUE(eventually([&] { return played->frames() > 0; })) << "the output plays";
    const std::size_t before = played->frames();
    const std::uint64_t playing = HostClock::now();
    engine.play(VarnSound::polishDone);
    EXPECT_TRUE(engine.isRunning());
    // Until the whole cue has come out of the output.
    const auto onsetOf = [&] {
        const auto heard = played->channel(0, before);
        return std::find_if(heard.begin(), heard.end(),
                            [](float sample) { return std::abs(sample) > 1e-3f; }) -
               heard.begin();
    };
    ASSERT_TRUE(eventually([&] {
        const auto onset = static_cast<std::size_t>(onsetOf());
        return onset < played->frames() - before &&
               played->frames() >= before + onset + cue.size() + 1024;
    }));

    const auto recorded = played->channel(0, before);
    // Aligned at the onset (the cue starts with a strike): search around the first sound.
    const auto onset = recorded.begin() + onsetOf();
    constexpr std::ptrdiff_t kSearch = 512;
    const auto from = std::max(recorded.begin(), onset - kSearch);
    const auto to =
        std::min(recorded.end(), onset + kSearch + static_cast<std::ptrdiff_t>(cue.size()));
    const auto aligned =
        testing::align(std::span<const float>(&*from, static_cast<std::size_t>(to - from)), cue);
    EXPECT_GE(aligned.correlation, 0.99);
    // When the output played the cue's first frame, as the test read it.
    const auto start = before + static_cast<std::size_t>(from - recorded.begin()) + aligned.offset;
    const auto heardAt = played->readAt(start);
    ASSERT_TRUE(heardAt);
    const double latency = static_cast<double>(*heardAt - playing) / 1e6;
    RecordProperty("play_to_output_ms", std::to_string(latency));
    std::cout << "play() to the output: " << latency << " ms\n";
    EXPECT_LT(latency, 1000) << "the cue plays at once";

    EXPECT_TRUE(eventually([&] { return !engine.isRunning(); })) << "stops after the idle delay";
}

INSTANTIATE_TEST_SUITE_P(Servers, VarnSoundEngineSoundServerTest,
                         ::testing::ValuesIn(testing::soundServers()), testing::soundServerName);

}  // namespace
}  // namespace varn
