// Whole-process round trips of the meeting tools: a running varn-mcp over 50, 500 and 2,000
// shared sealed meetings of 30 minutes (MeetingLibrary; the meeting cache holds 48) answers
// varn_list_meetings (limit 200), varn_search_meetings (the common word: a hit in every
// meeting, limit 200) and varn_get_meeting (the newest meeting, notes synthesised by the
// rule-based enricher).
//   warm: the same process answers again and again (what an agent session sees); the server
//         learns from the kernel that nothing changed and touches no file;
//   edited: warm, but one meeting file is rewritten (a new title) before each timed list;
//   cold: a fresh process per iteration, ready (it answered a ping), then the one timed call:
//         every meeting file is read and decoded for it.
// Each tool's time per call is printed as a ratio over two floors of its data set: a ping round
// trip of the same process, and a ping plus a stat of every file of the meeting folder (the
// least a call must do to see every change without the kernel's help). The edited list is
// printed over the warm one. The fallback path (the server's folders without change events, as
// on a network file system) runs in this process, through the same wiring, beside the stat of
// every file alone. The get is printed over the in-process synthesis of the same meeting, the
// part of its time that is not the server's. The server's resident memory after the warm calls
// is reported as the counters rss_mib and peak_rss_mib.
//   2,000 meetings, warm: list <= 5 ms, search <= 20 ms, get <= 10 ms plus synthesis; edited
//   list <= 2x warm; fallback list <= 1.5x the stat floor; cold list <= 2 s on 2 cores;
//   resident <= 256 MiB.
//
// varn-mcp is taken from $VARN_MCP, else from ../cli/varn-mcp beside this binary's folder. The
// meetings are made once, in a private temporary home, through the archive and the share store.
// For the ratios' spread run with --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ChildProcess.h"
#include "MeetingLibrary.h"
#include "PrivateHome.h"
#include "RatioReporter.h"
#include "ToolCall.h"
#include "varn/agent/MCPLauncher.h"
#include "varn/agent/MCPServer.h"
#include "varn/notes/FoundationModelsEnricher.h"
#include "varn/notes/HybridSynthesizer.h"
#include "varn/platform/EnvironmentVariables.h"
#include "varn/platform/ManualEnv.h"

namespace {

namespace fs = std::filesystem;
using varn::bench::toolCall;

constexpr std::array<int, 3> kMeetingCounts{50, 500, 2000};

using Child = varn::bench::ChildProcess;
using varn::bench::MeetingLibrary;
using varn::bench::serverPath;

// The private home of the run: one folder of shared meetings per count, made once; removed at
// exit.
class Home {
public:
    Home() {
        std::string pattern = (fs::temp_directory_path() / "varn-bench-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        varn::bench::usePrivateHome(root_);
    }
    ~Home() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    // The folder of `count` shared meetings, with the shares file inside.
    const fs::path& meetings(int count) {
        auto found = made_.find(count);
        if (found != made_.end()) return found->second;
        const fs::path folder = root_ / ("meetings-" + std::to_string(count));
        MeetingLibrary::seed(
            folder, count,
            std::make_shared<varn::KeychainJournalKey>(varn::KeychainJournalKey::defaultService,
                                                       varn::KeychainJournalKey::meetingsAccount));
        return made_.emplace(count, folder).first->second;
    }

    std::vector<std::string> serverArguments(int count) {
        const fs::path& folder = meetings(count);
        return {serverPath(),
                "--dir",
                folder.string(),
                "--shares",
                (folder / "agent-shares.json").string(),
                "--validation-log",
                (root_ / "validation.jsonl").string()};
    }

private:
    fs::path root_;
    std::map<int, fs::path> made_;
};

Home& home() {
    static Home instance;
    return instance;
}

const std::string kPing = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n";

// The request of one benchmarked call over `count` meetings; none for ping.
std::string request(const std::string& tool, int count) {
    if (tool == "list") return toolCall("varn_list_meetings", R"({"limit":200})");
    if (tool == "search") {
        return toolCall("varn_search_meetings", R"({"query":"Kursgebühr","limit":200})");
    }
    if (tool == "get") {
        return toolCall("varn_get_meeting", R"({"id":"m)" + std::to_string(count - 1) + R"("})");
    }
    return kPing;
}

void checkReply(benchmark::State& state, const std::string& reply) {
    if (reply.find("\"isError\":true") != std::string::npos ||
        reply.find("\"error\":") != std::string::npos) {
        state.SkipWithError("the call failed");
    }
}

// VmRSS and VmHWM of a process in MiB.
void reportMemory(benchmark::State& state, pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        const auto kib = [&line] { return std::atof(line.c_str() + 6) / 1024.0; };
        if (line.rfind("VmRSS:", 0) == 0) state.counters["rss_mib"] = kib();
        if (line.rfind("VmHWM:", 0) == 0) state.counters["peak_rss_mib"] = kib();
    }
}

void warm(benchmark::State& state, const std::string& tool, int count) {
    Child server(home().serverArguments(count));
    const std::string line = request(tool, count);
    checkReply(state,
               std::string(server.roundTrip(line)));  // the first call fills the meeting cache
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes += server.roundTrip(line).size();
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    reportMemory(state, server.pid());
}

// One meeting rewritten (its title alternates) before each timed list: the server reads that
// file again and keeps the others.
void editedList(benchmark::State& state, int count) {
    Child server(home().serverArguments(count));
    const std::string line = request("list", count);
    checkReply(state, std::string(server.roundTrip(line)));
    const varn::MeetingArchive archive(
        home().meetings(count),
        std::make_shared<varn::KeychainJournalKey>(varn::KeychainJournalKey::defaultService,
                                                   varn::KeychainJournalKey::meetingsAccount));
    varn::Meeting edited = MeetingLibrary::meeting(count / 2);
    const std::string title = edited.title;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        edited.title = title + (round++ % 2 ? " (neu)" : " (alt)");
        if (!archive.save(edited)) state.SkipWithError("meeting not saved");
        if (const auto pause = varn::environment::nonEmpty("VARN_BENCH_EDIT_PAUSE_MS"))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(pause->c_str())));
        state.ResumeTiming();
        benchmark::DoNotOptimize(server.roundTrip(line).size());
    }
    reportMemory(state, server.pid());
}

// The server of `count` meetings in this process, wired as varn-mcp wires it but over a file
// system whose folders report no changes: every call stats every file (the fallback path).
void fallback(benchmark::State& state, const std::string& tool, int count) {
    const auto env = varn::Env::manual();
    env->files().withoutChangeEvents();
    const std::vector<std::string> arguments = home().serverArguments(count);
    varn::MCPServer server(varn::MCPLauncher::makeConfig(
        varn::MCPLauncher::parse({arguments.begin() + 1, arguments.end()}), env->fileSystem()));
    std::string line = request(tool, count);
    line.pop_back();  // handle() takes the line without its feed
    if (const auto first = server.handle(line)) checkReply(state, *first);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto reply = server.handle(line);
        bytes += reply ? reply->size() : 0;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// A listing of the meeting folder and a stat of every file in it, in this process.
void statOnly(benchmark::State& state, int count) {
    const fs::path& folder = home().meetings(count);
    for (auto _ : state) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            struct stat st {};
            benchmark::DoNotOptimize(::stat(entry.path().c_str(), &st));
        }
    }
}

// The notes synthesis of the meeting the get benchmark asks for, as the server runs it.
void synthesis(benchmark::State& state, int count) {
    const varn::Meeting meeting = MeetingLibrary::meeting(count - 1);
    varn::HybridSynthesizer synthesizer(std::make_shared<varn::FoundationModelsEnricher>(),
                                        std::nullopt);
    synthesizer.window = {.before = 120, .after = 20};
    for (auto _ : state)
        benchmark::DoNotOptimize(synthesizer.synthesize(meeting));
}

// A ping round trip plus a listing of the meeting folder and a stat of every file in it.
void statFloor(benchmark::State& state, int count) {
    Child server(home().serverArguments(count));
    const fs::path& folder = home().meetings(count);
    std::size_t files = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(server.roundTrip(kPing).size());
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            struct stat st {};
            benchmark::DoNotOptimize(::stat(entry.path().c_str(), &st));
            ++files;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(files));
}

void cold(benchmark::State& state, const std::string& tool, int count) {
    const std::vector<std::string> arguments = home().serverArguments(count);
    const std::string line = request(tool, count);
    for (auto _ : state) {
        Child server(arguments);
        server.roundTrip(kPing);  // started and reading
        const auto start = std::chrono::steady_clock::now();
        const std::string reply(server.roundTrip(line));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        checkReply(state, reply);
        reportMemory(state, server.pid());
    }
}

void registerAll() {
    for (const int count : kMeetingCounts) {
        const std::string n = std::to_string(count);
        benchmark::RegisterBenchmark(
            ("BM_Ping/" + n).c_str(),
            [count](benchmark::State& state) { warm(state, "ping", count); })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_StatFloor/" + n).c_str(),
                                     [count](benchmark::State& state) { statFloor(state, count); })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        for (const std::string tool : {"list", "search", "get"}) {
            benchmark::RegisterBenchmark(
                ("BM_Warm_" + tool + "/" + n).c_str(),
                [tool, count](benchmark::State& state) { warm(state, tool, count); })
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(
                ("BM_Cold_" + tool + "/" + n).c_str(),
                [tool, count](benchmark::State& state) { cold(state, tool, count); })
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
            for (const std::string floor : {"BM_StatFloor/", "BM_Ping/"}) {
                varn::bench::compare("BM_Warm_" + tool + "/" + n + "/real_time",
                                     floor + n + "/real_time");
            }
            varn::bench::compare("BM_Cold_" + tool + "/" + n + "/manual_time",
                                 "BM_StatFloor/" + n + "/real_time");
        }
        benchmark::RegisterBenchmark(("BM_WarmEdited_list/" + n).c_str(),
                                     [count](benchmark::State& state) { editedList(state, count); })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        varn::bench::compare("BM_WarmEdited_list/" + n + "/real_time",
                             "BM_Warm_list/" + n + "/real_time");
        benchmark::RegisterBenchmark(("BM_StatOnly/" + n).c_str(),
                                     [count](benchmark::State& state) { statOnly(state, count); })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        for (const std::string tool : {"list", "search"}) {
            benchmark::RegisterBenchmark(
                ("BM_Fallback_" + tool + "/" + n).c_str(),
                [tool, count](benchmark::State& state) { fallback(state, tool, count); })
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
            varn::bench::compare("BM_Fallback_" + tool + "/" + n + "/real_time",
                                 "BM_StatOnly/" + n + "/real_time");
        }
        benchmark::RegisterBenchmark(("BM_Synthesis/" + n).c_str(),
                                     [count](benchmark::State& state) { synthesis(state, count); })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        varn::bench::compare("BM_Warm_get/" + n + "/real_time", "BM_Synthesis/" + n + "/real_time");
    }
}

}  // namespace

int main(int argc, char** argv) {
    home();
    registerAll();
    return varn::bench::runWithRatios(argc, argv);
}
