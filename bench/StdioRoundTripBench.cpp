// Whole-process round trips over stdio: sequential requests to a running varn-mcp (ping and
// tools/list), each waiting for its reply line, beside a minimal echo process over the same
// kind of pipe as the floor, and beside the MCP SDK's reference server (tools/list of a typical
// server built on the official SDK). Start-up: from the spawn of a fresh varn-mcp to its reply
// to `initialize`, beside the same from the spawn of a minimal C echo process (varn-echo-floor)
// to the line it copies back. Each runs five times, the runs of all interleaved in random
// order, so that a machine whose load changes during the run weighs on all of them alike.
// Reports requests per second and p50/p99 latency, then three ratios, each the median (with the
// lowest and highest) of the five repetitions paired in their order:
//   BM_EchoFloor / BM_Ping                    ping as a share of the echo floor's round trips
//                                             per second (target >= 0.7)
//   BM_RefServerToolsList / BM_ToolsList      tools/list against the SDK server (target >= 3)
//   BM_StartUp / BM_StartUpEchoFloor          start-up time over the C floor's (target <= 2.5)
//
// varn-mcp is taken from $VARN_MCP, else from ../cli/varn-mcp beside this binary's folder; the
// C echo process from $VARN_ECHO_FLOOR, else varn-echo-floor beside this binary; the reference
// server from $VARN_REF_SERVER, else tests/interop/ref-server.mjs of the source tree (run with
// node; its packages come from that folder's npm ci).
// Invoked with --echo, this binary is itself the echo process: it copies each line back.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "ChildProcess.h"
#include "PrivateHome.h"
#include "RatioReporter.h"
#include "varn/platform/EnvironmentVariables.h"

namespace {

using varn::bench::selfPath;
using varn::bench::serverPath;

std::string echoFloorPath() {
    if (const auto path = varn::environment::nonEmpty("VARN_ECHO_FLOOR")) return *path;
    return (selfPath().parent_path() / "varn-echo-floor").string();
}

std::string refServerPath() {
    if (const auto path = varn::environment::nonEmpty("VARN_REF_SERVER")) return *path;
    return std::string(VARN_SOURCE_DIR) + "/tests/interop/ref-server.mjs";
}

// The first `node` on PATH.
std::string nodePath() {
    const std::string rest = varn::environment::get("PATH").value_or("/usr/bin:/bin");
    for (std::size_t start = 0; start <= rest.size();) {
        const std::size_t end = std::min(rest.find(':', start), rest.size());
        const auto candidate = std::filesystem::path(rest.substr(start, end - start)) / "node";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

using Child = varn::bench::ChildProcess;

void runRoundTrips(benchmark::State& state, Child& child, const std::string& line) {
    for (int i = 0; i < 200; ++i)
        child.roundTrip(line);  // warm-up
    std::vector<double> micros;
    micros.reserve(1 << 16);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bytes += child.roundTrip(line).size();
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        return micros.empty()
                   ? 0.0
                   : micros[std::min(
                         micros.size() - 1,
                         static_cast<std::size_t>(q * static_cast<double>(micros.size())))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["round_trips_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The private temporary home of the varn-mcp processes, so nothing touches the user's files.
void useBenchHome() {
    static const std::filesystem::path home = [] {
        auto path =
            std::filesystem::temp_directory_path() / ("varn-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        varn::bench::usePrivateHome(path);
        return path;
    }();
}

Child startServer() {
    useBenchHome();
    return Child({serverPath()});
}

const std::string kPing = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";
const std::string kToolsList = "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/list\"}\n";
const std::string kInitialize =
    "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
    "\"2025-11-25\",\"capabilities\":{},\"clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}\n";

void BM_EchoFloor(benchmark::State& state) {
    Child echo({selfPath().string(), "--echo"});
    runRoundTrips(state, echo, kPing);
}

void BM_Ping(benchmark::State& state) {
    Child server = startServer();
    runRoundTrips(state, server, kPing);
}

void BM_ToolsList(benchmark::State& state) {
    Child server = startServer();
    runRoundTrips(state, server, kToolsList);
}

// The SDK's reference server, initialised as a client would before listing its tools.
void BM_RefServerToolsList(benchmark::State& state) {
    const std::string node = nodePath();
    if (node.empty() || !std::filesystem::exists(refServerPath())) {
        state.SkipWithError("node or the reference server is missing");
        return;
    }
    Child server({node, refServerPath()});
    // Without its packages (`npm ci` in tests/interop) the reference server ends at once.
    try {
        server.roundTrip(kInitialize);
    } catch (const std::runtime_error& error) {
        state.SkipWithError(("the reference server did not answer: " + std::string(error.what()) +
                             "; run npm ci in tests/interop")
                                .c_str());
        return;
    }
    runRoundTrips(state, server, kToolsList);
}

// Spawn to the first reply line, one fresh process per iteration; the end of the process
// (closing its input, waiting for its exit) is not part of the time.
void runStartUps(benchmark::State& state, const std::string& program, const std::string& line) {
    if (::access(program.c_str(), X_OK) != 0) {
        state.SkipWithError("missing executable");
        return;
    }
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Child child({program});
        child.roundTrip(line);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_StartUpEchoFloor(benchmark::State& state) {
    runStartUps(state, echoFloorPath(), kInitialize);
}

void BM_StartUp(benchmark::State& state) {
    useBenchHome();
    runStartUps(state, serverPath(), kInitialize);
}

constexpr int kRepetitions = 5;

void registerRoundTrips() {
    for (const auto& [name, run] :
         {std::pair{"BM_EchoFloor", &BM_EchoFloor}, std::pair{"BM_Ping", &BM_Ping},
          std::pair{"BM_ToolsList", &BM_ToolsList},
          std::pair{"BM_RefServerToolsList", &BM_RefServerToolsList}}) {
        benchmark::RegisterBenchmark(name, run)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(kRepetitions);
    }
    for (const auto& [name, run] : {std::pair{"BM_StartUpEchoFloor", &BM_StartUpEchoFloor},
                                    std::pair{"BM_StartUp", &BM_StartUp}}) {
        benchmark::RegisterBenchmark(name, run)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond)
            ->Repetitions(kRepetitions);
    }
}

// The floor: a process that reads lines from a pipe and writes each back at once.
int echoLines() {
    std::string pending;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n <= 0) return 0;
        pending.append(chunk, static_cast<std::size_t>(n));
        const std::size_t last = pending.rfind('\n');
        if (last == std::string::npos) continue;
        for (std::size_t done = 0; done <= last;) {
            const ssize_t w = ::write(1, pending.data() + done, last + 1 - done);
            if (w <= 0) return 1;
            done += static_cast<std::size_t>(w);
        }
        pending.erase(0, last + 1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--echo") return echoLines();
    registerRoundTrips();
    // Each ratio is the second benchmark's round trips per second over the first's.
    // Paired by repetition: the median, lowest and highest of the five ratios.
    varn::bench::compare("BM_EchoFloor/repeats:5/real_time", "BM_Ping/repeats:5/real_time");
    varn::bench::compare("BM_RefServerToolsList/repeats:5/real_time",
                         "BM_ToolsList/repeats:5/real_time");
    varn::bench::compare("BM_StartUp/repeats:5/manual_time",
                         "BM_StartUpEchoFloor/repeats:5/manual_time");
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_display_aggregates_only=true";
    args.push_back(interleave.data());
    args.push_back(aggregates.data());
    int count = static_cast<int>(args.size());
    const int status = varn::bench::runWithRatios(count, args.data());
    const auto home =
        std::filesystem::temp_directory_path() / ("varn-bench-" + std::to_string(::getpid()));
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return status;
}
