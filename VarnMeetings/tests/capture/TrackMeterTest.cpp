#include "varn/capture/TrackMeter.h"

#include <gtest/gtest.h>

#include "varn/capture/MeteredSink.h"
#include "varn/capture/TeeSink.h"
#include "varn/platform/ManualEnv.h"

namespace varn {
namespace {

const std::vector<std::int16_t> kLoudBlock(1600, 1000);
const std::vector<std::int16_t> zeros(1600, 0);
const std::vector<std::int16_t> hum(1600, 1);  // RMS 3e-5: below the threshold

TEST(TrackMeter, ReportsMissingFramesFromItsStart) {
    TrackMeter meter(10);
    EXPECT_EQ(meter.evaluate(11.9), TrackHealth::ok());
    EXPECT_EQ(meter.evaluate(12), TrackHealth::noFrames(10));
    // Frames resume at 13, stop again: the new problem dates from the last frame.
    meter.record(kLoudBlock, 13);
    EXPECT_EQ(meter.evaluate(13.1), TrackHealth::noFrames(10));  // one buffer is no run yet
    EXPECT_EQ(meter.evaluate(15.5), TrackHealth::noFrames(10));  // still the first one
    EXPECT_TRUE(meter.evaluate(15.5).isProblem());
}

TEST(TrackMeter, SilenceAndDigitalZeros) {
    for (const auto& [samples, digitalZeros] : {std::pair{zeros, true}, std::pair{hum, false}}) {
        TrackMeter meter(0);
        for (int i = 1; i <= 20; ++i)
            meter.record(samples, i * 0.1);
        EXPECT_EQ(meter.evaluate(1.9), TrackHealth::ok());
        EXPECT_EQ(meter.evaluate(2.0), TrackHealth::silent(0, digitalZeros));
        EXPECT_FALSE(meter.heardSignal());
        EXPECT_EQ(meter.frames(), 32000);
    }
}

TEST(TrackMeter, RecoversOnlyAfterHalfASecondOfAudibleRun) {
    TrackMeter meter(0);
    for (int i = 1; i <= 25; ++i)
        meter.record(zeros, i * 0.1);
    EXPECT_EQ(meter.evaluate(2.5), TrackHealth::silent(0, true));
    // A single audible buffer does not clear the problem.
    meter.record(kLoudBlock, 2.6);
    EXPECT_EQ(meter.evaluate(2.6), TrackHealth::silent(0, true));
    // Another 0.4 s later starts a new run: still 0 s long.
    meter.record(kLoudBlock, 3.0);
    EXPECT_EQ(meter.evaluate(3.0), TrackHealth::silent(0, true));
    meter.record(kLoudBlock, 3.2);
    meter.record(kLoudBlock, 3.4);
    EXPECT_EQ(meter.evaluate(3.4), TrackHealth::silent(0, true));
    meter.record(kLoudBlock, 3.5);
    EXPECT_EQ(meter.evaluate(3.5), TrackHealth::ok());
    // Silence again: reported from the last audible time, kept on later evaluations.
    meter.record(hum, 5.4);
    EXPECT_EQ(meter.evaluate(5.5), TrackHealth::silent(3.5, false));
    meter.record(zeros, 5.6);
    EXPECT_EQ(meter.evaluate(5.7), TrackHealth::silent(3.5, true));
    EXPECT_TRUE(meter.heardSignal());
}

TEST(TrackMeter, CountsWindowsAndPeak) {
    TrackMeter meter(0);
    std::vector<std::int16_t> half(3200, 0);
    std::fill(half.begin(), half.begin() + 1600, std::int16_t{-32768});
    meter.record(half, 0.1);
    meter.record({}, 0.2);  // nothing changes, not even the last frame time
    EXPECT_EQ(meter.frames(), 3200);
    EXPECT_EQ(meter.audibleFrames(), 1600);
    EXPECT_FLOAT_EQ(meter.peak(), 1.0f);
    EXPECT_EQ(meter.evaluate(2.2), TrackHealth::noFrames(0.1));
}

class Recording final : public TrackSink {
public:
    void append(std::span<const std::int16_t> samples, double t) override {
        buffers.push_back({{samples.begin(), samples.end()}, t});
    }
    std::vector<std::pair<std::vector<std::int16_t>, double>> buffers;
};

TEST(MeteredSink, MetersAtTheClockAndPassesBuffersOnUnchanged) {
    auto meter = std::make_shared<TrackMeter>(0);
    auto first = std::make_shared<Recording>();
    auto second = std::make_shared<Recording>();
    const auto env = Env::manual();
    MeteredSink sink(std::make_shared<TeeSink>(first, second), meter, *env);
    env->advance(4 - sink.now());
    EXPECT_EQ(sink.now(), 4);
    sink.append(zeros, 1.25);
    EXPECT_EQ(meter->evaluate(5.0), TrackHealth::silent(0, true));
    sink.append(kLoudBlock, 1.35);
    ASSERT_EQ(first->buffers.size(), 2u);
    EXPECT_EQ(first->buffers, second->buffers);
    EXPECT_EQ(first->buffers[0], (std::pair{zeros, 1.25}));
    EXPECT_EQ(first->buffers[1].second, 1.35);
    // The meter saw the clock's time, not the buffer's.
    EXPECT_EQ(meter->evaluate(5.9), TrackHealth::silent(0, true));
    EXPECT_EQ(meter->evaluate(6.0), TrackHealth::noFrames(4));
}

}  // namespace
}  // namespace varn
