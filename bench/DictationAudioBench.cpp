// The signal kernels of the dictation pipeline: the cut-point search on 25 s of pending audio and
// the speech gate's level features on 60 s, each beside one sum-of-squares pass over the same
// samples (the least either has to read), and the rendering of all 15 cue sounds.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "RatioReporter.h"
#include "varn/dictation/SpeechGate.h"
#include "varn/dictation/StreamCut.h"
#include "varn/dictation/VarnDSP.h"

namespace {

// 25 s at 16,000 samples per second.
constexpr std::size_t kPendingSamples = 400000;
constexpr std::size_t kGateSamples = 16000 * 60;

// Speech-like: a loud stretch, then a short pause, repeated; deterministic.
const std::vector<std::int16_t>& pending() {
    // Built on the first call and then shared, so BM_CutPoint and its baseline read identical
    // samples.
    static const std::vector<std::int16_t> samples = [] {
        std::vector<std::int16_t> out(kPendingSamples);
        std::uint32_t x = 2463534242u;
        for (std::size_t i = 0; i < out.size(); ++i) {
            // A xorshift step: the seed must not be zero, because a zero state would stay zero
            // forever.
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // Blocks of 8000 samples last half a second, and the seventh of every seven is quiet:
            // 3 s loud, then 0.5 s of pause. The first pause covers samples 48000 to 55999.
            const bool pause = (i / 8000) % 7 == 6;
            const int amplitude = pause ? 40 : 9000;
            // The remainder is made signed before 1000 is subtracted, as unsigned arithmetic would
            // wrap below zero. The result lies within ±9000 or ±40, so it fits 16 bits.
            // Multiplying before dividing keeps small values: 500 × 40 / 1000 = 20.
            out[i] =
                static_cast<std::int16_t>((static_cast<int>(x % 2001) - 1000) * amplitude / 1000);
        }
        return out;
    }();
    return samples;
}

const std::vector<float>& gateSamples() {
    static const std::vector<float> samples = [] {
        std::vector<float> out(kGateSamples);
        std::uint32_t x = 88172645u;
        for (std::size_t i = 0; i < out.size(); ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // Seconds 0, 3, 6 and so on are quiet, 20 of the 60.
            const float level = (i / 16000) % 3 == 0 ? 0.001f : 0.2f;
            // The quotient runs from 0 to 2, so subtracting 1 centres the noise on zero and level
            // becomes its peak.
            out[i] = level * (static_cast<float>(x % 20001) / 10000.0f - 1.0f);
        }
        return out;
    }();
    return samples;
}

void BM_SumOfSquaresPCM(benchmark::State& state) {
    const auto& samples = pending();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const std::int16_t sample : samples) {
            const std::int64_t x = sample;
            // A 64-bit sum is needed: one loud sample can add 81,000,000, and 54 of those would
            // already overflow 32 bits.
            sum += static_cast<std::uint64_t>(x * x);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_SumOfSquaresPCM)->Unit(benchmark::kMicrosecond);

void BM_CutPoint(benchmark::State& state) {
    // These settings are static, so they are made once, outside the timed loop. At 16 kHz they are
    // 12 s, 10 s and 15 s, all below the 25 s pending.
    varn::StreamCut::setMinPending(192000);
    varn::StreamCut::setPauseFrom(160000);
    varn::StreamCut::setForceAt(240000);
    // As a fraction of full scale, the pauses peak at 40 / 32768, about 0.0012, and the loud noise
    // has an RMS near 0.16, so the threshold lies between them.
    varn::StreamCut::setPauseRMS(0.006f);
    const auto& samples = pending();
    for (auto _ : state) {
        auto cut = varn::StreamCut::cutPoint(samples, 32000);
        benchmark::DoNotOptimize(cut);
    }
}
BENCHMARK(BM_CutPoint)->Unit(benchmark::kMicrosecond);

void BM_SumOfSquaresFloat(benchmark::State& state) {
    const auto& samples = gateSamples();
    for (auto _ : state) {
        float sum = 0;
        for (const float sample : samples)
            sum += sample * sample;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_SumOfSquaresFloat)->Unit(benchmark::kMicrosecond);

void BM_SpeechGateFeatures(benchmark::State& state) {
    const auto& samples = gateSamples();
    for (auto _ : state) {
        auto features = varn::SpeechGate::features(samples, 10, -45);
        benchmark::DoNotOptimize(features);
    }
}
BENCHMARK(BM_SpeechGateFeatures)->Unit(benchmark::kMicrosecond);

void BM_RenderAllCues(benchmark::State& state) {
    for (auto _ : state) {
        // One iteration renders every sound in every theme, so the reported time is for the whole
        // set and not for one cue.
        for (const varn::VarnTheme theme : varn::allVarnThemes) {
            for (const varn::VarnSound sound : varn::allVarnSounds) {
                auto cue = varn::VarnDSP::render(sound, theme, varn::VarnDSP::Timecode::mark);
                benchmark::DoNotOptimize(cue.data());
            }
        }
    }
}
BENCHMARK(BM_RenderAllCues)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The names must equal the registered ones. Each pair reads the same sample vector;
    // BM_RenderAllCues has no baseline and is reported by its time alone.
    varn::bench::compare("BM_CutPoint", "BM_SumOfSquaresPCM");
    varn::bench::compare("BM_SpeechGateFeatures", "BM_SumOfSquaresFloat");
    return varn::bench::runWithRatios(argc, argv);
}
