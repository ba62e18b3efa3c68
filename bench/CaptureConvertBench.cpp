// The capture tracks' sample path for one 512-frame 48 kHz stereo float buffer: downmix,
// resample to 16 kHz and int16, beside libswresample doing the same conversion (flt stereo
// 48 kHz → s16 mono 16 kHz); a counting allocator reports the allocations per conversion call.
// The continuous converter over ten seconds in tap fragments beside one whole-signal resample.
// Also MemoryOnlyAudioBuffer::append at its cap beside a memcpy of the same bytes.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

#include "RatioReporter.h"
#include "varn/capture/AudioConvert.h"
#include "varn/capture/ContinuousResampler.h"
#include "varn/capture/MemoryOnlyAudioBuffer.h"

namespace {

std::atomic<std::uint64_t> gAllocations{0};

}  // namespace

void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr int kFrames = 512;
constexpr int kChannels = 2;

std::vector<float> stereoBuffer() {
    std::vector<float> samples(kFrames * kChannels);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f);
    return samples;
}

void BM_ConvertOurs(benchmark::State& state) {
    const auto input = stereoBuffer();
    std::uint64_t calls = 0;
    const std::uint64_t before = gAllocations.load();
    for (auto _ : state) {
        const auto mono = varn::AudioConvert::downmix(input, kChannels);
        const auto resampled = varn::AudioConvert::resample(mono, 48000, 16000);
        const auto pcm = varn::AudioConvert::int16(resampled);
        benchmark::DoNotOptimize(pcm.data());
        calls += 3;
    }
    state.counters["allocs/call"] =
        static_cast<double>(gAllocations.load() - before) / static_cast<double>(calls);
}
BENCHMARK(BM_ConvertOurs);

void BM_ConvertSwresample(benchmark::State& state) {
    const auto input = stereoBuffer();
    SwrContext* context = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&context, &mono, AV_SAMPLE_FMT_S16, 16000, &stereo, AV_SAMPLE_FMT_FLT,
                            48000, 0, nullptr) < 0 ||
        swr_init(context) < 0) {
        state.SkipWithError("swresample set-up failed");
        return;
    }
    std::vector<std::int16_t> out(kFrames);
    for (auto _ : state) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(input.data());
        auto* target = reinterpret_cast<std::uint8_t*>(out.data());
        const int produced = swr_convert(context, &target, kFrames, &in, kFrames);
        benchmark::DoNotOptimize(produced);
        benchmark::DoNotOptimize(out.data());
    }
    swr_free(&context);
}
BENCHMARK(BM_ConvertSwresample);

// Ten seconds at 48 kHz converted to 16 kHz: by the tracks' continuous converter in the
// server's 2048-frame tap fragments, beside one whole-signal resample of the same samples (the
// same outputs, the floor of doing it in pieces).
constexpr std::size_t kSignalFrames = 480000;
constexpr std::size_t kFragmentFrames = 2048;

std::vector<float> monoSignal() {
    std::vector<float> samples(kSignalFrames);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin(static_cast<float>(i) * 0.01f);
    return samples;
}

void BM_ContinuousInFragments(benchmark::State& state) {
    const auto signal = monoSignal();
    const std::span<const float> all(signal);
    for (auto _ : state) {
        varn::ContinuousResampler converter(48000, 16000);
        std::size_t produced = 0;
        for (std::size_t at = 0; at < all.size(); at += kFragmentFrames) {
            const auto out =
                converter.convert(all.subspan(at, std::min(kFragmentFrames, all.size() - at)));
            produced += out.size();
        }
        benchmark::DoNotOptimize(produced);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSignalFrames));
}
BENCHMARK(BM_ContinuousInFragments);

void BM_WholeSignalResample(benchmark::State& state) {
    const auto signal = monoSignal();
    for (auto _ : state) {
        const auto out = varn::AudioConvert::resample(signal, 48000, 16000);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSignalFrames));
}
BENCHMARK(BM_WholeSignalResample);

// One converted buffer (170 samples) appended to a window that is full.
constexpr std::size_t kAppendSamples = 170;

void BM_BufferAppendAtCap(benchmark::State& state) {
    varn::MemoryOnlyAudioBuffer buffer(5);
    const std::vector<std::int16_t> samples(kAppendSamples, 1234);
    double t = 0;
    for (int i = 0; i < 1000; ++i, t += kAppendSamples / 16000.0)
        buffer.append(samples, t);
    std::uint64_t appended = 0;
    for (auto _ : state) {
        buffer.append(samples, t);
        t += kAppendSamples / 16000.0;
        // Every append at the cap records an eviction; collect them now and then, as the app
        // does.
        if (++appended % 4096 == 0) benchmark::DoNotOptimize(buffer.takeEvictions());
    }
}
BENCHMARK(BM_BufferAppendAtCap);

void BM_MemcpySameBytes(benchmark::State& state) {
    const std::vector<std::int16_t> samples(kAppendSamples, 1234);
    std::vector<std::int16_t> target(kAppendSamples);
    for (auto _ : state) {
        std::memcpy(target.data(), samples.data(), kAppendSamples * sizeof(std::int16_t));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpySameBytes);

}  // namespace

int main(int argc, char** argv) {
    varn::bench::compare("BM_ConvertOurs", "BM_ConvertSwresample");
    varn::bench::compare("BM_ContinuousInFragments", "BM_WholeSignalResample");
    varn::bench::compare("BM_BufferAppendAtCap", "BM_MemcpySameBytes");
    return varn::bench::runWithRatios(argc, argv);
}
