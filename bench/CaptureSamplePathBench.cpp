// The system track's whole sample path for one 512-frame 48 kHz stereo float buffer: the
// simulated host's handler on the tap queue, downmix, resample and int16, the capture's clock,
// counts and route bookkeeping, and a TeeSink of two sinks that do nothing; beside the bare
// conversion of the same buffer. The simulated host copies each pushed buffer once and the
// manual scheduler runs the queued handler, so the gap is an upper bound on what the capture
// adds to the conversion.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "RatioReporter.h"
#include "varn/capture/AudioConvert.h"
#include "varn/capture/DualTrackCapture.h"
#include "varn/capture/TeeSink.h"
#include "varn/platform/ManualEnv.h"
#include "varn/platform/ManualScheduler.h"
#include "varn/testing/SimulatedAudioHost.h"

namespace {

constexpr std::size_t kFrames = 512;
constexpr int kChannels = 2;
// 512 frames at 48 kHz, in host-clock nanoseconds.
constexpr std::uint64_t kBufferTicks = 10'666'667;

std::vector<float> stereoBuffer() {
    std::vector<float> samples(kFrames * kChannels);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f);
    return samples;
}

class NullSink final : public varn::TrackSink {
public:
    void append(std::span<const std::int16_t> samples, double t) override {
        benchmark::DoNotOptimize(samples.data());
        benchmark::DoNotOptimize(t);
    }
};

void BM_SamplePath(benchmark::State& state) {
    const auto env = varn::Env::manual();
    const std::shared_ptr<varn::ManualScheduler> scheduler(env, &env->queues());
    const auto host = varn::testing::SimulatedAudioHost::make(
        [s = scheduler] { return static_cast<std::uint64_t>(s->now() * 1e9); });
    host->setDefaultDevice(varn::AudioHost::Direction::output,
                           host->addDevice("Lautsprecher", "speakers-uid"));
    host->setDefaultDevice(varn::AudioHost::Direction::input, host->addDevice("Mikro", "mic-uid"));
    const auto tee =
        std::make_shared<varn::TeeSink>(std::make_shared<NullSink>(), std::make_shared<NullSink>());
    const auto capture = varn::DualTrackCapture::make(
        tee, tee, varn::SystemAudioTap::Target::global(),
        varn::MicrophoneTrack::VoiceProcessing::off, varn::MeetingClock(0), host, *env);
    varn::MeetingSessionState session;
    session.userStarted(varn::ConsentRecord::memoryOnly());
    capture->start(session);

    const auto buffer = stereoBuffer();
    std::uint64_t stamp = 0;
    for (auto _ : state) {
        if (!host->push(varn::AudioHost::Direction::output, buffer, stamp)) {
            state.SkipWithError("the tap is not running");
            break;
        }
        scheduler->runUntilIdle();
        stamp += kBufferTicks;
    }
    capture->stop();
    state.counters["samples/buffer"] = static_cast<double>(capture->systemSamples()) /
                                       static_cast<double>(std::max<std::int64_t>(
                                           1, static_cast<std::int64_t>(state.iterations())));
}
BENCHMARK(BM_SamplePath);

void BM_ConversionOnly(benchmark::State& state) {
    const auto input = stereoBuffer();
    for (auto _ : state) {
        const auto mono = varn::AudioConvert::downmix(input, kChannels);
        const auto pcm =
            varn::AudioConvert::int16(varn::AudioConvert::resample(mono, 48000, 16000));
        benchmark::DoNotOptimize(pcm.data());
    }
}
BENCHMARK(BM_ConversionOnly);

}  // namespace

int main(int argc, char** argv) {
    varn::bench::compare("BM_SamplePath", "BM_ConversionOnly");
    return varn::bench::runWithRatios(argc, argv);
}
