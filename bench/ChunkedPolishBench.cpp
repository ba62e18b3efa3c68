// The chunked polish and its waiting machinery: `run` on one piece with an instant polish
// callback (without and with the guard checks) beside calling the callback directly;
// `missingSentence` on 500 and 5000 words (time, and the peak of heap bytes it holds) beside
// one grapheme pass over both texts; one deadline race beside starting and joining one thread;
// one model load gate call, loaded and fresh, beside a mutex round and a thread start.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "RatioReporter.h"
#include "Syllables.h"
#include "varn/dictation/ChunkedPolish.h"
#include "varn/dictation/ModelLoadGate.h"
#include "varn/platform/Text.h"

namespace {

// Heap bytes in use and their peak since the last reset, counted by the global allocator below.
std::atomic<std::int64_t> gInUse = 0;
std::atomic<std::int64_t> gPeak = 0;

void noteAllocated(std::int64_t bytes) {
    const std::int64_t now = gInUse.fetch_add(bytes) + bytes;
    std::int64_t peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

// Each block carries its size in front, so the count needs no table.
void* operator new(std::size_t size) {
    auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
    if (!block) throw std::bad_alloc();
    *block = size;
    noteAllocated(static_cast<std::int64_t>(size));
    return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}
void operator delete(void* pointer) noexcept {
    if (!pointer) return;
    char* block = static_cast<char*>(pointer) - sizeof(std::max_align_t);
    gInUse.fetch_sub(static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(block)));
    std::free(block);
}
void operator delete(void* pointer, std::size_t) noexcept {
    operator delete(pointer);
}

namespace {

using varn::ChunkedPolish;
using varn::bench::capitalised;
using varn::bench::Syllables;
using PieceResult = ChunkedPolish::PieceResult;

// Sentences of 6 to 14 made-up words; the polished form drops every seventh sentence.
std::pair<std::string, std::string> makeTexts(std::size_t words) {
    Syllables s(9);
    std::string raw;
    std::string polished;
    std::size_t sentence = 0;
    for (std::size_t done = 0; done < words; ++sentence) {
        const std::size_t length = 6 + s.next() % 9;
        std::string text;
        for (std::size_t i = 0; i < length && done < words; ++i, ++done) {
            if (i > 0) text += ' ';
            text += i == 0 ? capitalised(s.word(2)) : s.word(1 + s.next() % 3);
        }
        text += '.';
        raw += (raw.empty() ? "" : " ") + text;
        if (sentence % 7 != 3) polished += (polished.empty() ? "" : " ") + text;
    }
    return {raw, polished};
}

const std::string kPiece = "Wir treffen uns morgen früh am alten Bahnhof und fahren dann los.";

PieceResult instantPolish(const std::string& piece, double, std::stop_token) {
    return {piece, true, {}};
}

void BM_RunPiece(benchmark::State& state) {
    const ChunkedPolish::Polish declined = [](const std::string& piece, double, std::stop_token) {
        return PieceResult{piece, false, "eigen"};
    };
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ChunkedPolish::run(kPiece, 40, 1000, 5000, nullptr, nullptr, declined));
    }
}
BENCHMARK(BM_RunPiece)->Unit(benchmark::kMicrosecond);

void BM_RunPieceGuarded(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(ChunkedPolish::run(
            kPiece, 40, 1000, 5000, ChunkedPolish::ModelSlot::shared(), nullptr, instantPolish));
    }
}
BENCHMARK(BM_RunPieceGuarded)->Unit(benchmark::kMicrosecond);

void BM_CallDirectly(benchmark::State& state) {
    const ChunkedPolish::Polish polish = instantPolish;
    std::stop_source stop;
    for (auto _ : state)
        benchmark::DoNotOptimize(polish(kPiece, 1000, stop.get_token()));
}
BENCHMARK(BM_CallDirectly)->Unit(benchmark::kMicrosecond);

void BM_MissingSentence(benchmark::State& state) {
    const auto [raw, polished] = makeTexts(static_cast<std::size_t>(state.range(0)));
    std::int64_t peak = 0;
    for (auto _ : state) {
        const std::int64_t base = gInUse.load();
        gPeak = base;
        benchmark::DoNotOptimize(ChunkedPolish::missingSentence(raw, polished));
        peak = std::max(peak, gPeak.load() - base);
    }
    state.counters["peakKiB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_MissingSentence)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The floor of the sentence test: one grapheme pass over both texts.
void BM_Graphemes(benchmark::State& state) {
    const auto [raw, polished] = makeTexts(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(varn::text::graphemeBoundaries(raw));
        benchmark::DoNotOptimize(varn::text::graphemeBoundaries(polished));
    }
}
BENCHMARK(BM_Graphemes)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_Race(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ChunkedPolish::withDeadline(1000, [](std::stop_token) { return 1; }));
    }
}
BENCHMARK(BM_Race)->Unit(benchmark::kMicrosecond);

// The floor of a race: one thread started and joined.
void BM_ThreadStartJoin(benchmark::State& state) {
    for (auto _ : state) {
        int value = 0;
        std::thread([&value] { value = 1; }).join();
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_ThreadStartJoin)->Unit(benchmark::kMicrosecond);

void BM_GateLoaded(benchmark::State& state) {
    varn::ModelLoadGate<int> gate;
    (void)gate.load(10, [] { return 1; });
    for (auto _ : state)
        benchmark::DoNotOptimize(gate.load(10, [] { return 2; }));
}
BENCHMARK(BM_GateLoaded)->Unit(benchmark::kMicrosecond);

void BM_MutexRound(benchmark::State& state) {
    std::mutex mutex;
    int value = 1;
    for (auto _ : state) {
        std::lock_guard guard(mutex);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_MutexRound)->Unit(benchmark::kMicrosecond);

void BM_GateFreshLoad(benchmark::State& state) {
    varn::ModelLoadGate<int> gate;
    for (auto _ : state) {
        gate.invalidate();
        benchmark::DoNotOptimize(gate.load(10, [] { return 1; }));
    }
}
BENCHMARK(BM_GateFreshLoad)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    varn::bench::compare("BM_RunPiece", "BM_CallDirectly");
    varn::bench::compare("BM_RunPieceGuarded", "BM_CallDirectly");
    varn::bench::compare("BM_RunPiece", "BM_ThreadStartJoin");
    varn::bench::compare("BM_MissingSentence/500", "BM_Graphemes/500");
    varn::bench::compare("BM_MissingSentence/5000", "BM_Graphemes/5000");
    varn::bench::compare("BM_Race", "BM_ThreadStartJoin");
    varn::bench::compare("BM_GateLoaded", "BM_MutexRound");
    varn::bench::compare("BM_GateFreshLoad", "BM_ThreadStartJoin");
    return varn::bench::runWithRatios(argc, argv);
}
