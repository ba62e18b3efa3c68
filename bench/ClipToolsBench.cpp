// Whole-process round trips of the clip tools: one running varn-mcp per library of 50, 500 and
// 10,000 sealed clips (`--clips <root>`, after `initialize`) answers
//   varn_list_clips (limit 200): every clip's access decided, up to 200 entries built;
//   varn_search_clips (all fields, limit 200): one word that every tenth clip says, so the
//     sealed transcripts of the first 2,000 clips are read and searched;
// each warm (the library's files are settled and the server has answered the same call before:
// it learns from the kernel that nothing changed and touches no file) and beside two floors in
// this process: statting every file of every package (what a call must at least do to notice a
// change without the kernel's help), and reading and hashing each package's manifest, seal and
// transcript (what a call that trusts nothing it read before must do). The fallback path (the
// library without change events, as on a network file system) runs in this process through
// the same wiring, beside the stat floor. Over 10,000 clips also varn_get_clip_frame for an id
// that no clip has, beside reading the library folder's names; and the server's peak resident
// memory once all of it has run. And one 1280-px JPEG still of a 1080p clip via
// varn_get_clip_frame, beside the ffmpeg tool making the same frame from the same clip.mp4.
// Prints every ratio.
//   10,000 clips, warm: list and search <= 20 ms; fallback <= 1.5x the stat floor; a frame for
//   an unknown id <= 10 ms; resident <= 256 MiB; the frame <= 1.2x the tool.
//
// varn-mcp is taken from $VARN_MCP, else from ../cli/varn-mcp beside this binary's folder. The
// clips are made once, in a private temporary home, through the clip store: one synthesised
// recording, whose clip.mp4 every package gets (a copy; a hard link in the 10,000 library, to
// spare the disk), then the store's own partial, finalise and transcript steps, sealed with the
// meetings journal key of the home's keychain (the key varn-mcp opens the clip library with).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "ChildProcess.h"
#include "PrivateHome.h"
#include "RatioReporter.h"
#include "ToolCall.h"
#include "varn/agent/MCPLauncher.h"
#include "varn/agent/MCPServer.h"
#include "varn/clips/ClipStore.h"
#include "varn/clips/FileIdentity.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Files.h"
#include "varn/platform/Json.h"
#include "varn/platform/ManualEnv.h"
#include "varn/platform/Uuid.h"
#include "varn/recorder/ClipSynth.h"

namespace {

namespace fs = std::filesystem;
using varn::bench::toolCall;

constexpr std::array<int, 3> kClipCounts{50, 500, 10000};
// From this size on, packages share one clip.mp4 through hard links.
constexpr int kLinkedVideoFrom = 1000;
// The library of the unknown-id frame and of the memory figure.
constexpr int kLargeLibrary = 10000;
constexpr double kMiB = 1024.0 * 1024.0;
// Every tenth clip says the searched word once.
constexpr int kSearchedEvery = 10;
constexpr double kDecemberNinth = 1796774400.0;
// The frame before the second key frame (the writer puts one every two seconds): the longest
// decode from a seek point.
constexpr double kFrameTime = 1.9;
constexpr int kFrameWidth = 1280;
// The most entries or hits one call returns.
constexpr std::size_t kListLimit = 200;

using Child = varn::bench::ChildProcess;
using varn::bench::serverPath;

std::shared_ptr<varn::KeychainJournalKey> meetingsKey() {
    return std::make_shared<varn::KeychainJournalKey>(varn::KeychainJournalKey::defaultService,
                                                      varn::KeychainJournalKey::meetingsAccount);
}

std::vector<varn::ClipTranscriptSegment> transcriptOf(int index) {
    std::vector<varn::ClipTranscriptSegment> segments{
        {0.1, 0.7, "Hier seht ihr die neue Übersicht der Anfragen."},
        {0.8, 1.4, "Oben links stehen die offenen Punkte der Woche."},
        {1.5, 2.1, "Mit diesem Knopf legt ihr einen Eintrag an."},
        {2.2, 2.8, "Die Liste sortiert sich nach dem Datum."},
        {2.9, 3.5, "Danach speichert ihr und seid fertig."},
    };
    if (index % kSearchedEvery == 0)
        segments[3].text = "Die Liste sortiert sich nach dem Quartalsbudget.";
    return segments;
}

std::vector<varn::FrameMarker> markers() {
    using Kind = varn::FrameMarker::Kind;
    return {{.time = 0.4, .kind = Kind::pin, .point = {0.25, 0.3}, .quote = std::nullopt},
            {.time = 1.7, .kind = Kind::arrow, .point = {0.6, 0.45}, .quote = std::nullopt},
            {.time = 3.1, .kind = Kind::rect, .point = {0.7, 0.8}, .quote = std::nullopt}};
}

// The private home of the run, removed at exit: the keychain, the synthesised recording and one
// clip root per count; the servers that read them end before the folder goes.
class Home {
public:
    Home() {
        std::string pattern = (fs::temp_directory_path() / "varn-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        root_ = pattern;
        varn::bench::usePrivateHome(root_);
        const varn::ClipStore synthStore(root_ / "synth", meetingsKey());
        varn::ClipSynth::Script script;
        script.width = 1920;
        script.height = 1080;
        recording_.emplace(varn::ClipSynth::record(script, synthStore));
    }
    ~Home() {
        servers_.clear();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;

    const fs::path& root() const { return root_; }
    fs::path video() const { return recording_->videoURL(); }

    // The clip root of `count` packages, made on first use.
    const fs::path& clips(int count) {
        auto found = made_.find(count);
        if (found != made_.end()) return found->second;
        const varn::ClipStore store(root_ / ("clips-" + std::to_string(count)), meetingsKey());
        for (int i = 0; i < count; ++i) {
            const std::string id = varn::uuid::v4();
            const auto partial = store.makePartial(id, varn::MeetingPrivacyProfile::privat);
            if (count >= kLinkedVideoFrom) {
                fs::create_hard_link(recording_->videoURL(),
                                     partial / varn::ClipPackage::videoName);
            } else {
                fs::copy_file(recording_->videoURL(), partial / varn::ClipPackage::videoName);
            }
            varn::ClipManifest manifest = recording_->manifest;
            manifest.id = id;
            manifest.createdAt = kDecemberNinth + 600.0 * i;
            manifest.title = "Clip " + std::to_string(i) + ": Anfragen anlegen";
            manifest.markers = markers();
            const varn::ClipPackage package = store.finalize(partial, manifest);
            const varn::ClipPackage done = store.applyTranscript(transcriptOf(i), package);
            if (i == count - 1) newest_[count] = done.id();
        }
        return made_.emplace(count, store.root()).first->second;
    }

    const std::string& newestClip(int count) {
        clips(count);
        return newest_.at(count);
    }

    // The running server over the clip root of `count`, initialised on first use. The ping
    // after the initialized notification (which gets no reply) shows that the server is ready.
    Child& server(int count) {
        auto found = servers_.find(count);
        if (found != servers_.end()) return *found->second;
        auto child = std::make_unique<Child>(
            std::vector<std::string>{serverPath(), "--clips", clips(count).string(),
                                     "--validation-log", (root_ / "validation.jsonl").string()});
        const std::string reply(child->roundTrip(
            "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"initialize\",\"params\":{"
            "\"protocolVersion\":\"2025-11-25\",\"capabilities\":{},\"clientInfo\":{\"name\":"
            "\"bench\",\"version\":\"1\"}}}\n"));
        if (reply.find("\"result\"") == std::string::npos)
            throw std::runtime_error("initialize failed");
        child->roundTrip(
            "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
            "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"ping\"}\n");
        return *servers_.emplace(count, std::move(child)).first->second;
    }

private:
    fs::path root_;
    std::optional<varn::ClipPackage> recording_;
    std::map<int, fs::path> made_;
    std::map<int, std::string> newest_;
    std::map<int, std::unique_ptr<Child>> servers_;
};

Home& home() {
    static Home instance;
    return instance;
}

// The structured content of a successful tool result; no value for a refusal, an error
// result or a JSON-RPC error.
std::optional<varn::Json> succeeded(std::string_view reply) {
    auto message = varn::json::parse(reply);
    if (!message || !message->is_object() || !message->contains("result")) return std::nullopt;
    const varn::Json& result = (*message)["result"];
    if (!result.is_object() || result.value("isError", false)) return std::nullopt;
    if (!result.contains("structuredContent")) return std::nullopt;
    return result["structuredContent"];
}

// Times `line` against the running server; the first reply is checked in full by `expected`,
// every reply for the error mark, so no refusal is ever timed.
template <typename Check>
void roundTrips(benchmark::State& state, Child& server, const std::string& line, Check expected) {
    const auto first = succeeded(server.roundTrip(line));
    if (!first || !expected(*first)) {
        state.SkipWithError("the call did not give the expected result");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string_view reply = server.roundTrip(line);
        if (reply.find("\"isError\":true") != std::string_view::npos ||
            reply.find("\"error\":{") != std::string_view::npos) {
            state.SkipWithError("the call failed");
            break;
        }
        bytes += reply.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void listClips(benchmark::State& state, int count) {
    roundTrips(state, home().server(count),
               toolCall("varn_list_clips", R"({"limit":)" + std::to_string(kListLimit) + "}"),
               [count](const varn::Json& payload) {
                   return payload.value("total", -1) == count &&
                          payload["clips"].size() ==
                              std::min(static_cast<std::size_t>(count), kListLimit) &&
                          !payload["clips"][0].value("withheld", true);
               });
}

void searchClips(benchmark::State& state, int count) {
    roundTrips(state, home().server(count),
               toolCall("varn_search_clips",
                        R"({"query":"quartalsbudget","limit":)" + std::to_string(kListLimit) + "}"),
               [count](const varn::Json& payload) {
                   const auto said = static_cast<std::size_t>(count / kSearchedEvery);
                   return payload.value("count", std::size_t{0}) >= std::min(said, kListLimit);
               });
}

// The list or the search over `count` clips in this process, wired as varn-mcp wires it but
// over a file system whose folders report no changes: every call stats the files the checks
// rely on, once per package (the fallback path).
void fallback(benchmark::State& state, const std::string& tool, int count) {
    const auto env = varn::Env::manual();
    env->files().withoutChangeEvents();
    varn::MCPServer server(varn::MCPLauncher::makeConfig(
        varn::MCPLauncher::parse({"--clips", home().clips(count).string(), "--validation-log",
                                  (home().root() / "validation.jsonl").string()}),
        env->fileSystem()));
    const std::string arguments = R"({"limit":)" + std::to_string(kListLimit) +
                                  (tool == "list" ? "}" : R"(,"query":"quartalsbudget"})");
    std::string line =
        toolCall(tool == "list" ? "varn_list_clips" : "varn_search_clips", arguments);
    line.pop_back();  // handle() takes the line without its feed
    const auto first = server.handle(line);
    if (!first || first->find("\"isError\":false") == std::string::npos) {
        state.SkipWithError("the call failed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(server.handle(line));
}

// What every call of the list or the search must at least do per package: read and hash the
// manifest, the seal and the transcript.
void readAndHash(benchmark::State& state, int count) {
    const fs::path& root = home().clips(count);
    constexpr std::array<std::string_view, 3> names{varn::ClipPackage::manifestName, "profile.seal",
                                                    varn::ClipPackage::transcriptName};
    for (auto _ : state) {
        int packages = 0;
        for (const auto& entry : fs::directory_iterator(root)) {
            if (entry.path().extension() != ".varnclip") continue;
            for (const std::string_view name : names) {
                const auto digest =
                    varn::crypto::sha256(varn::files::readRegularFile(entry.path() / name));
                benchmark::DoNotOptimize(digest);
            }
            ++packages;
        }
        if (packages != count) state.SkipWithError("wrong count");
    }
}

// What every call must at least do to see a change anywhere in the library: stat every file of
// every package.
void statPackageFiles(benchmark::State& state, int count) {
    const fs::path& root = home().clips(count);
    for (auto _ : state) {
        int packages = 0;
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(root)) {
            if (entry.path().extension() != ".varnclip") continue;
            for (const auto& file : fs::directory_iterator(entry.path())) {
                struct stat st {};
                if (::stat(file.path().c_str(), &st) == 0) ++files;
            }
            ++packages;
        }
        benchmark::DoNotOptimize(files);
        if (packages != count) state.SkipWithError("wrong count");
    }
}

// What finding one id in the library must at least do: read the names of the library folder.
void readLibraryFolder(benchmark::State& state, int count) {
    const fs::path& root = home().clips(count);
    for (auto _ : state) {
        std::size_t names = 0;
        for (const auto& entry : fs::directory_iterator(root)) {
            benchmark::DoNotOptimize(entry.path().filename().native().size());
            ++names;
        }
        if (names < static_cast<std::size_t>(count)) state.SkipWithError("wrong count");
    }
}

// A frame for an id that no clip has: the not_found refusal, checked on every reply.
void clipFrameUnknownID(benchmark::State& state, int count) {
    Child& server = home().server(count);
    const std::string line =
        toolCall("varn_get_clip_frame",
                 R"({"clip_id":")" + varn::uuid::v4() + R"(","timestamp_s":1,"format":"jpeg"})");
    for (auto _ : state) {
        const std::string_view reply = server.roundTrip(line);
        if (reply.find("not_found") == std::string_view::npos) {
            state.SkipWithError("the call did not answer not_found");
            break;
        }
    }
}

// The server's peak resident memory so far (VmHWM), in MiB; 0 when it cannot be read.
double peakResidentMiB(const Child& server) {
    std::ifstream status("/proc/" + std::to_string(server.pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024.0 / kMiB;
    }
    return 0;
}

void clipFrame(benchmark::State& state) {
    const int count = kClipCounts.front();
    const std::string arguments = R"({"clip_id":")" + home().newestClip(count) +
                                  R"(","timestamp_s":)" + std::to_string(kFrameTime) +
                                  R"(,"max_width":)" + std::to_string(kFrameWidth) +
                                  R"(,"format":"jpeg"})";
    roundTrips(state, home().server(count), toolCall("varn_get_clip_frame", arguments),
               [](const varn::Json& payload) {
                   return payload.value("mime_type", "") == "image/jpeg" &&
                          payload.value("width", 0) == kFrameWidth;
               });
}

void ffmpegFrame(benchmark::State& state) {
    const fs::path out = home().root() / "frame.jpg";
    const std::string command = "ffmpeg -nostdin -v error -y -ss " + std::to_string(kFrameTime) +
                                " -i '" + home().video().string() +
                                "' -frames:v 1 -vf scale=" + std::to_string(kFrameWidth) + ":-1 '" +
                                out.string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
    }
}

void registerAll() {
    for (const int count : kClipCounts) {
        const std::string n = std::to_string(count);
        benchmark::RegisterBenchmark(
            ("BM_StatPackageFiles/" + n).c_str(),
            [count](benchmark::State& state) { statPackageFiles(state, count); })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(
            ("BM_ReadAndHashPackages/" + n).c_str(),
            [count](benchmark::State& state) { readAndHash(state, count); })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("BM_ListClips/" + n).c_str(),
                                     [count](benchmark::State& state) { listClips(state, count); })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(
            ("BM_SearchClips/" + n).c_str(),
            [count](benchmark::State& state) { searchClips(state, count); })
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        for (const std::string tool : {"BM_ListClips/", "BM_SearchClips/"}) {
            varn::bench::compare(tool + n + "/real_time",
                                 "BM_StatPackageFiles/" + n + "/real_time");
            varn::bench::compare(tool + n + "/real_time",
                                 "BM_ReadAndHashPackages/" + n + "/real_time");
        }
        for (const std::string tool : {"list", "search"}) {
            const std::string name = "BM_Fallback_" + tool + "/" + n;
            benchmark::RegisterBenchmark(
                name.c_str(),
                [tool, count](benchmark::State& state) { fallback(state, tool, count); })
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
            varn::bench::compare(name + "/real_time", "BM_StatPackageFiles/" + n + "/real_time");
        }
    }
    const std::string large = std::to_string(kLargeLibrary);
    benchmark::RegisterBenchmark(
        ("BM_ReadLibraryFolder/" + large).c_str(),
        [](benchmark::State& state) { readLibraryFolder(state, kLargeLibrary); })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(
        ("BM_ClipFrameUnknownID/" + large).c_str(),
        [](benchmark::State& state) { clipFrameUnknownID(state, kLargeLibrary); })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    varn::bench::compare("BM_ClipFrameUnknownID/" + large + "/real_time",
                         "BM_ReadLibraryFolder/" + large + "/real_time");
    benchmark::RegisterBenchmark("BM_ClipFrame1280Jpeg", clipFrame)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FfmpegFrame1280Jpeg", ffmpegFrame)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    varn::bench::compare("BM_ClipFrame1280Jpeg/real_time", "BM_FfmpegFrame1280Jpeg/real_time");
}

}  // namespace

int main(int argc, char** argv) {
    // Every library is made before anything is timed, and left until the change times of its
    // files have settled: until then the server reads them at every call, as it must.
    for (const int count : kClipCounts)
        home().clips(count);
    std::this_thread::sleep_for(
        std::chrono::duration<double>(varn::FileIdentity::kSettleSeconds + 0.5));
    registerAll();
    const int status = varn::bench::runWithRatios(argc, argv);
    // After every call above: the most the server over the largest library has held at once.
    std::printf("peak resident of varn-mcp over %d clips: %.1f MiB\n", kLargeLibrary,
                peakResidentMiB(home().server(kLargeLibrary)));
    return status;
}
