// Whole-process round trips of the meeting tools: a running varn-mcp over 10, 48 and 200 shared
// sealed meetings (the meeting cache holds 48) answers varn_list_meetings (limit 200),
// varn_search_meetings (one hit in every meeting, so every meeting's revision is read) and
// varn_get_meeting (the newest meeting, notes synthesised by the rule-based enricher), each
// beside ping round trips of the same process.
//   warm: the same process answers again and again (what an agent session sees);
//   cold: a fresh process per iteration, ready (it answered a ping), then the one timed call:
//         every meeting file is read and decoded for it.
// Prints the ratio of every tool's time per call over the ping's of its data set.
//
// varn-mcp is taken from $VARN_MCP, else from ../cli/varn-mcp beside this binary's folder. The
// meetings are made once, in a private temporary home, through the archive and the share store.
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ChildProcess.h"
#include "RatioReporter.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/MeetingArchive.h"

namespace {

namespace fs = std::filesystem;

constexpr std::array<int, 3> kMeetingCounts{10, 48, 200};
constexpr int kSegmentsPerMeeting = 40;
// The segment of every meeting that holds the searched word.
constexpr int kSearchedSegment = 7;
constexpr double kDecemberNinth = 1796774400.0;

using Child = varn::bench::ChildProcess;
using varn::bench::serverPath;

varn::Meeting makeMeeting(int index) {
    const double start = kDecemberNinth + 3600.0 * index;
    varn::Meeting meeting{.id = "m" + std::to_string(index),
                          .title = "Runde " + std::to_string(index),
                          .startedAt = start,
                          .endedAt = start + 1800,
                          .profile = varn::MeetingPrivacyProfile::privat,
                          .consent = varn::ConsentRecord::memoryOnly(),
                          .owner = varn::Attendee("Ich")};
    for (int s = 0; s < kSegmentsPerMeeting; ++s) {
        std::string text = "Wir sollten das Angebot noch einmal prüfen, Punkt " + std::to_string(s);
        if (s == kSearchedSegment) text = "Die Kursgebühr liegt bei 50 Euro pro Stunde.";
        meeting.segments.emplace_back(
            "s" + std::to_string(s),
            s % 2 == 0 ? varn::AudioSource::microphone() : varn::AudioSource::system(),
            varn::SpeakerAttribution(s % 2 == 0 ? "owner" : "system-1", "",
                                     varn::SpeakerAttribution::Status::unknown, ""),
            s * 4.0, s * 4.0 + 3.5, std::move(text), 0.9f,
            std::vector<varn::TranscriptSegment::Flag>{});
    }
    meeting.notes.emplace_back("n1", "Angebot prüfen", 12);
    meeting.notes.emplace_back("n2", "Kursgebühr 50 Euro", 30);
    return meeting;
}

// The private home of the run: one folder of shared meetings per count, made once; removed at
// exit.
class Home {
public:
    Home() {
        std::string pattern = (fs::temp_directory_path() / "varn-bench-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("ORVANTA_HOME", (root_ / "orvanta").c_str(), 1);
        ::setenv("VARN_KEYCHAIN_DIR", (root_ / "keychain").c_str(), 1);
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
        const varn::MeetingArchive archive(folder, std::make_shared<varn::KeychainJournalKey>(
                                                       varn::KeychainJournalKey::defaultService,
                                                       varn::KeychainJournalKey::meetingsAccount));
        varn::AgentShareStore shares(folder / "agent-shares.json");
        for (int i = 0; i < count; ++i) {
            const varn::Meeting meeting = makeMeeting(i);
            if (!archive.save(meeting)) throw std::runtime_error("meeting not saved");
            if (std::holds_alternative<varn::AgentShareError>(
                    shares.share(meeting, kDecemberNinth))) {
                throw std::runtime_error("meeting not shared");
            }
        }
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

std::string toolCall(const std::string& name, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + name +
           R"(","arguments":)" + arguments + "}}\n";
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

void warm(benchmark::State& state, const std::string& tool, int count) {
    Child server(home().serverArguments(count));
    const std::string line = request(tool, count);
    checkReply(state,
               std::string(server.roundTrip(line)));  // the first call fills the meeting cache
    std::size_t bytes = 0;
    for (auto _ : state)
        bytes += server.roundTrip(line).size();
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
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
            varn::bench::compare("BM_Warm_" + tool + "/" + n + "/real_time",
                                 "BM_Ping/" + n + "/real_time");
            varn::bench::compare("BM_Cold_" + tool + "/" + n + "/manual_time",
                                 "BM_Ping/" + n + "/real_time");
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    home();
    registerAll();
    return varn::bench::runWithRatios(argc, argv);
}
