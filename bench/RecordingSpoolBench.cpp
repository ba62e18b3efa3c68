// RecordingSpool::append as the capture calls it: one 10 ms buffer (160 samples) every 10 ms
// for six seconds while the spool's own 1 s timer writes and synchronises on its queue; beside
// a plain write(2) of the same 320 bytes at the same pace. Each iteration's time is the call
// alone (manual time); p50 and p99 are reported as counters. The spool's synchronisation seam
// counts the fsyncs, which must stay at one per 5 s of ticks.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "varn/core/RecordingSpool.h"
#include "varn/platform/Files.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBufferSamples = 160;
constexpr auto kPace = std::chrono::milliseconds(10);
// Six seconds of buffers: long enough for the 5 s synchronisation rule to act once.
constexpr benchmark::IterationCount kBuffers = 600;

std::filesystem::path scratchFolder(const char* name) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("varn-bench-" + std::to_string(::getpid())) / name;
    std::filesystem::remove_all(folder);
    return folder;
}

void reportPercentiles(benchmark::State& state, std::vector<double>& seconds) {
    if (seconds.empty()) return;
    std::sort(seconds.begin(), seconds.end());
    const auto at = [&](double q) {
        return seconds[std::min(seconds.size() - 1,
                                static_cast<std::size_t>(q * static_cast<double>(seconds.size())))];
    };
    state.counters["p50_ns"] = at(0.50) * 1e9;
    state.counters["p99_ns"] = at(0.99) * 1e9;
}

// Runs `call` once per 10 ms slot and records its duration.
template <typename Call>
std::vector<double> paced(benchmark::State& state, Call&& call) {
    std::vector<double> seconds;
    seconds.reserve(static_cast<std::size_t>(kBuffers));
    auto slot = Clock::now();
    for (auto _ : state) {
        const auto start = Clock::now();
        call();
        const std::chrono::duration<double> took = Clock::now() - start;
        state.SetIterationTime(took.count());
        seconds.push_back(took.count());
        slot += kPace;
        std::this_thread::sleep_until(slot);
    }
    return seconds;
}

void BM_SpoolAppend(benchmark::State& state) {
    const auto folder = scratchFolder("spool");
    const auto spool = varn::RecordingSpool::create(folder, 1'741'064'767.0);
    std::atomic<int> syncs{0};
    spool->setSynchronizeFile([&syncs](int fd) {
        syncs.fetch_add(1);
        varn::RecordingSpool::synchronize(fd);
    });
    const std::vector<std::int16_t> buffer(kBufferSamples, 1234);
    const auto begin = Clock::now();
    auto seconds = paced(state, [&] { spool->append(buffer); });
    const std::chrono::duration<double> elapsed = Clock::now() - begin;
    state.counters["fsyncs"] = syncs.load();
    state.counters["fsyncs_per_5s"] = syncs.load() * 5.0 / elapsed.count();
    reportPercentiles(state, seconds);
    spool->discard();
    std::filesystem::remove_all(folder.parent_path());
}
BENCHMARK(BM_SpoolAppend)->Iterations(kBuffers)->UseManualTime();

void BM_PlainWrite(benchmark::State& state) {
    const auto folder = scratchFolder("write");
    std::filesystem::create_directories(folder);
    const auto path = folder / "plain.raw";
    varn::files::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const std::vector<std::int16_t> buffer(kBufferSamples, 1234);
    auto seconds = paced(state, [&] {
        const auto wrote = ::write(fd.get(), buffer.data(), buffer.size() * sizeof(std::int16_t));
        benchmark::DoNotOptimize(wrote);
    });
    reportPercentiles(state, seconds);
    std::filesystem::remove_all(folder.parent_path());
}
BENCHMARK(BM_PlainWrite)->Iterations(kBuffers)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    varn::bench::compare("BM_SpoolAppend", "BM_PlainWrite");
    return varn::bench::runWithRatios(argc, argv);
}
