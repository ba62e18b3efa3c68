// The server learns about changes of the meeting folder, the shares file and the clip library
// from the kernel, or, where it cannot (a file system without events), by stat-ing what it
// relies on at every call. Either way its answers must be those of a server started afresh for
// each call, through every kind of change between calls: edits, swaps by rename, rewrites in
// place with the times put back, revocations, profile changes, broken seals, and the data root
// deleted and restored. When its watch fails (lost events, the watch limit) it falls back and
// still answers alike.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "varn/agent/MCPLauncher.h"
#include "varn/agent/MCPServer.h"
#include "varn/clips/ClipStore.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/meetings/AgentShareStore.h"
#include "varn/meetings/MeetingArchive.h"
#include "varn/platform/FolderWatch.h"
#include "varn/platform/Log.h"
#include "varn/platform/ManualEnv.h"
#include "varn/testing/ClipFixtures.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

namespace fs = std::filesystem;

// Keeps long-running MCP servers alive while the files beneath them change, and compares their
// replies with those of a server started after each change. The fixture fills a sandbox with
// shared meetings and clips. Each test starts its servers once, then walks steps(): a step alters
// the disk, and expectSameAnswers sends the requests of watchedRound to the new server and to the
// old ones. Steps build on one another, so their order matters and a failure may stem from state
// an earlier step left behind. The last test also counts log lines, to show that the fallback was
// really taken.
constexpr int kWatchedMeetings = 6;

// All stores here get their key from this service and account, the same pair SetUp drops from the
// cache. An archive built in another folder therefore seals with the same key, which lets steps()
// move its files into the real one.
std::shared_ptr<const JournalKeyStore> journalKey() {
    return std::make_shared<KeychainJournalKey>(KeychainJournalKey::defaultService,
                                                KeychainJournalKey::meetingsAccount);
}

// The index fixes id and start time, so saving the same index under another title replaces that
// meeting instead of adding one. Index 2 gives m2, starting 7200 seconds after kDec9 and lasting
// 1800.
Meeting watchedMeeting(int index, const std::string& title = "Runde") {
    const Timestamp start = kDec9 + 3600.0 * index;
    Meeting out{.id = "m" + std::to_string(index),
                .title = title + " " + std::to_string(index),
                .startedAt = start,
                .endedAt = start + 1800,
                .profile = MeetingPrivacyProfile::privat,
                .consent = ConsentRecord::memoryOnly(),
                .owner = Attendee("Ich")};
    // Segments follow each other every 5 seconds; s2 runs from 10.0 to 14.5. It alone carries the
    // word the meeting search asks for, and it is the segment the quote requests name, so changing
    // its text or position affects both.
    for (int s = 0; s < 4; ++s) {
        out.segments.emplace_back(
            "s" + std::to_string(s), AudioSource::system(),
            SpeakerAttribution("them-1", "", SpeakerAttribution::Status::unknown, ""), s * 5.0,
            s * 5.0 + 4.5,
            s == 2 ? "Die Kursgebühr liegt bei 50 Euro."
                   : "Wir prüfen das Angebot " + std::to_string(s),
            0.9f, std::vector<TranscriptSegment::Flag>{});
    }
    out.notes.emplace_back("n1", "Kursgebühr klären", 6);
    return out;
}

// `arguments` is pasted in as it stands and must already be valid JSON. The id is fixed at 7, so
// replies of different servers to one request can be compared whole.
std::string toolCall(const std::string& name, const std::string& arguments) {
    return R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":")" + name +
           R"(","arguments":)" + arguments + "}}";
}

// Every request of one round over meetings and clips.
std::vector<std::string> watchedRound() {
    // The limit of 200 lies far above the six meetings and the few clips, so a list is not cut
    // short and a missing or surplus entry shows up as a difference.
    std::vector<std::string> requests{
        toolCall("varn_list_meetings", R"({"limit":200})"),
        toolCall("varn_search_meetings", R"({"query":"Kursgebühr","limit":200})"),
        toolCall("varn_list_clips", R"({"limit":200})"),
        toolCall("varn_search_clips", R"({"query":"angebot","limit":200})"),
    };
    // The ids stay the same in every round, even after a step has revoked, protected or removed
    // what they name, so refusals are compared as well as contents. m1 is reached through the list
    // and the search alone.
    for (const char* id : {"m0", "m2", "m3", "m4", "m5"}) {
        requests.push_back(toolCall("varn_get_meeting", std::string(R"({"id":")") + id + "\"}"));
        requests.push_back(toolCall(
            "varn_quote", std::string(R"({"meeting_id":")") + id + R"(","segment_id":"s2"})"));
    }
    for (const char* id : {kA, kB, kC})
        requests.push_back(toolCall("varn_get_clip", std::string(R"({"clip_id":")") + id + "\"}"));
    return requests;
}

// Changes are made through stores built anew for each use, never through a server. A running
// server can thus notice them only by way of the files, as it would with changes made by another
// process.
class MCPServerWatchingTest : public testing::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        // The key cache lives as long as the process, so an entry left by an earlier test would
        // outlast that test's sandbox. It has to go before the first archive below asks for the
        // key.
        JournalKeyCache::processWide()->forget(KeychainJournalKey::defaultService,
                                               KeychainJournalKey::meetingsAccount);
        meetings_ = dataRoot() / "data" / "meetings";
        clips_ = dataRoot() / "Clips";
        for (int i = 0; i < kWatchedMeetings; ++i) {
            ASSERT_TRUE(archive().save(watchedMeeting(i)));
            ASSERT_TRUE(shares().share(watchedMeeting(i), kDec9).has_value());
        }
        makeClip(kA, kDec9, "Angebot gesendet");
        makeClip(kB, kDec9 + 60, "Angebot zweiter Teil");
        makeClip(kC, kDec9 + 120, "Angebot offen");
    }

    MeetingArchive archive() const { return MeetingArchive(meetings_, journalKey()); }
    AgentShareStore shares() const { return AgentShareStore(meetings_ / "agent-shares.json"); }
    ClipStore clipStore() const { return ClipStore(clips_, journalKey()); }

    // The same sentence goes into the marker's quote and into the transcript. The transcript is
    // saved last because it needs the finished package to be written into.
    void makeClip(const std::string& id, Timestamp createdAt, const std::string& said) const {
        const ClipStore store = clipStore();
        ClipManifest::Fields fields =
            testing::clipFields(id, MeetingPrivacyProfile::privat, createdAt);
        fields.markers = {
            {.time = 0.5, .kind = FrameMarker::Kind::pin, .point = {0.5, 0.5}, .quote = said}};
        fields.transcript = ClipTranscriptState::ready;
        fields.title = "Clip " + id.substr(0, 4);
        const ClipPackage package = testing::finishedClip(store, ClipManifest(std::move(fields)));
        store.saveTranscript({{0, 1, said}}, package);
    }

    // The paths are fixed at start, so a server keeps asking for the same locations after the data
    // root was replaced. The validation log lies in root(), outside the data root, and survives
    // the steps that delete or move that.
    std::unique_ptr<MCPServer> server(const FileSystem& files,
                                      ProtectedContent content = ProtectedContent::withheld) const {
        std::vector<std::string> arguments{"--dir",
                                           meetings_.string(),
                                           "--clips",
                                           clips_.string(),
                                           "--shares",
                                           (meetings_ / "agent-shares.json").string(),
                                           "--validation-log",
                                           (root() / "log.jsonl").string()};
        if (content == ProtectedContent::included) arguments.push_back("--include-protected");
        return std::make_unique<MCPServer>(
            MCPLauncher::makeConfig(MCPLauncher::parse(arguments), files));
    }

    // Each request answered by a server started now (first: a revision it raises is the one
    // the others report), then by each of `servers`.
    void expectSameAnswers(const std::vector<MCPServer*>& servers, ProtectedContent content,
                           const std::string& what) const {
        // Started after the change and used for one round only, so it holds nothing from an
        // earlier step.
        const auto fresh = server(FileSystem::system(), content);
        for (const std::string& request : watchedRound()) {
            const auto expected = fresh->handle(request);
            ASSERT_TRUE(expected.has_value());
            // The optionals are compared whole: a server that gives no reply fails here just like
            // one that gives a different reply.
            for (std::size_t i = 0; i < servers.size(); ++i)
                EXPECT_EQ(servers[i]->handle(request), expected)
                    << what << ", server " << i << ": " << request;
        }
    }

    // The file's bytes replaced in place by `bytes` of the same size, both times put back.
    static void rewriteInPlace(const fs::path& file, const std::string& bytes) {
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        // Equal size is a precondition: a shorter text would leave old bytes at the end, a longer
        // one would make the size betray the change.
        ASSERT_EQ(static_cast<std::size_t>(before.st_size), bytes.size());
        // Opened without O_TRUNC and overwritten from offset 0, so the file keeps its inode and is
        // never seen empty.
        const int fd = ::open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        // Access and modification time return to their old values. The change time cannot be set
        // this way and still moves, which leaves stat one trace of the rewrite.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    }

    // `what` names the step in failure messages. An ASSERT that fails inside `change` leaves only
    // that lambda; the test goes on to compare the answers.
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // The lambdas run after this function has returned. They may use members, reached through
    // `this`, but must not capture a local of steps() by reference.
    std::vector<Step> steps() {
        return {
            {"unchanged", [] {}},
            {"meeting edited", [&] { ASSERT_TRUE(archive().save(watchedMeeting(2, "Neu"))); }},
            {"meeting swapped by rename",
             [&] {
                 const MeetingArchive elsewhere(root() / "elsewhere", journalKey());
                 ASSERT_TRUE(elsewhere.save(watchedMeeting(4, "Tausch")));
                 // The rename puts a complete file with a new inode over the old one; no write to
                 // m4.sealed itself takes place.
                 fs::rename(root() / "elsewhere" / "m4.sealed", meetings_ / "m4.sealed");
             }},
            {"meeting rewritten in place, times put back",
             [&] {
                 const MeetingArchive elsewhere(root() / "elsewhere", journalKey());
                 // The title is chosen for its length: "Fünf" takes 5 bytes in UTF-8, as many as
                 // "Runde", because ü takes two. rewriteInPlace insists on files of equal size, so
                 // a title of another length would stop this step.
                 ASSERT_TRUE(elsewhere.save(watchedMeeting(5, "Fünf")));
                 rewriteInPlace(meetings_ / "m5.sealed",
                                testing::readFile(root() / "elsewhere" / "m5.sealed"));
             }},
            {"share revoked", [&] { ASSERT_TRUE(shares().revoke("m0", kDec9 + 10)); }},
            {"meeting made protected",
             [&] {
                 // Keeps the title from the swap step, so that the profile is what changes for m4.
                 Meeting m = watchedMeeting(4, "Tausch");
                 ASSERT_TRUE(m.changeProfile(MeetingPrivacyProfile::kunde));
                 ASSERT_TRUE(archive().save(m));
             }},
            {"clip made local-only",
             [&] {
                 ClipPackage local = *clipStore().package(kA);
                 local.manifest.profile = MeetingPrivacyProfile::kunde;
                 clipStore().update(local);
             }},
            {"clip transcript rewritten in place",
             [&] {
                 const fs::path file = clips_ / (std::string(kB) + ".varnclip") / "transcript.json";
                 std::string bytes = testing::readFile(file);
                 // One byte for one byte, which keeps the size. The word comes from the text SetUp
                 // gives clip kB, so the two must be changed together.
                 bytes[bytes.find("zweiter")] = 'Z';
                 rewriteInPlace(file, bytes);
             }},
            {"clip seal broken",
             [&] {
                 testing::editInPlace(clips_ / (std::string(kC) + ".varnclip") / "profile.seal",
                                      40);
             }},
            {"clip folder swapped by rename",
             [&] {
                 // kC's folder must leave first, since a directory cannot be renamed onto one that
                 // is not empty. Afterwards kC's name leads to the package made as kB, and kB's
                 // own name leads nowhere.
                 fs::rename(clips_ / (std::string(kC) + ".varnclip"), root() / "away");
                 fs::rename(clips_ / (std::string(kB) + ".varnclip"),
                            clips_ / (std::string(kC) + ".varnclip"));
             }},
            {"shared again",
             [&] { ASSERT_TRUE(shares().share(watchedMeeting(0), kDec9).has_value()); }},
            {"share moved to another id in place, times put back",
             [&] {
                 const fs::path file = meetings_ / "agent-shares.json";
                 std::string bytes = testing::readFile(file);
                 int moved = 0;
                 // `at` points to the opening quote, so at + 2 is the digit: "m3" becomes "m9"
                 // with the length kept. The altered spot no longer matches, so searching again
                 // from the same position moves on to the next one.
                 for (auto at = bytes.find("\"m3\""); at != std::string::npos;
                      at = bytes.find("\"m3\"", at), ++moved)
                     bytes[at + 2] = '9';
                 ASSERT_GT(moved, 0);
                 rewriteInPlace(file, bytes);
             }},
            {"data root deleted and restored",
             [&] {
                 // The copy consists of new files and directories, so watches set on the old ones
                 // do not carry over, although names and contents are the same as before.
                 fs::copy(dataRoot(), root() / "backup", fs::copy_options::recursive);
                 fs::remove_all(dataRoot());
                 fs::rename(root() / "backup", dataRoot());
             }},
            {"data root moved away and made again",
             [&] {
                 // Here the old directories live on under another name, and a kernel watch stays
                 // with the directory, not with its path. The new root holds only m1 and clip kD,
                 // so answers about the other ids must not come from the old tree.
                 fs::rename(dataRoot(), root() / "old-root");
                 ASSERT_TRUE(archive().save(watchedMeeting(1, "Neuanfang")));
                 ASSERT_TRUE(shares().share(watchedMeeting(1, "Neuanfang"), kDec9).has_value());
                 makeClip(kD, kDec9 + 180, "Angebot neu");
             }},
        };
    }

    fs::path meetings_;
    fs::path clips_;
};

TEST_F(MCPServerWatchingTest, WatchingAndStatingServersAnswerAsAFreshOneThroughEveryChange) {
    log::Capture capture;
    auto eventless = Env::manual();
    // Set before the server starts, so that it meets a file system without events from its first
    // call on.
    eventless->files().withoutChangeEvents();
    const auto watching = server(FileSystem::system());
    const auto stating = server(eventless->fileSystem());
    for (const Step& step : steps()) {
        step.change();
        expectSameAnswers({watching.get(), stating.get()}, ProtectedContent::withheld, step.what);
    }
}

// With protected content included, the steps that change a profile to kunde are compared under the
// other setting, where such content is not withheld.
TEST_F(MCPServerWatchingTest, TheSameWithProtectedContentIncluded) {
    log::Capture capture;
    auto eventless = Env::manual();
    eventless->files().withoutChangeEvents();
    const auto watching = server(FileSystem::system(), ProtectedContent::included);
    const auto stating = server(eventless->fileSystem(), ProtectedContent::included);
    for (const Step& step : steps()) {
        step.change();
        expectSameAnswers({watching.get(), stating.get()}, ProtectedContent::included, step.what);
    }
}

TEST_F(MCPServerWatchingTest, LostEventsAndTheWatchLimitFallBackToStating) {
    log::Capture capture;
    auto overflowing = Env::manual();
    auto limited = Env::manual();
    {
        // Room for the clip library with the folders above it and two packages: the meeting
        // folder, one level deeper, fits too, the third package does not.
        FolderWatch probe(FileSystem::system(), "die Probe");
        // The number is measured because the folders above the clip library count too, and how
        // many there are depends on where the sandbox lies. The probe ends with this block, before
        // the servers start.
        probe.watchTop(clips_);
        limited->files().limitWatches(probe.watches() + 2);
    }
    const auto afterOverflow = server(overflowing->fileSystem());
    const auto atTheLimit = server(limited->fileSystem());
    for (const Step& step : steps()) {
        step.change();
        // Comes after the change and before the requests, so the servers must answer correctly
        // about a change whose events were lost. It is repeated at every step, yet the log check
        // below allows one message per watch.
        overflowing->files().overflowChangeQueues();
        expectSameAnswers({afterOverflow.get(), atTheLimit.get()}, ProtectedContent::withheld,
                          step.what);
    }
    const auto lines = capture.lines();
    const auto said = [&lines](std::string_view text) {
        // Counts the lines that contain the text, not its occurrences; a line naming it twice
        // counts once.
        return std::count_if(lines.begin(), lines.end(), [text](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    };
    // Once per watch: the meeting folder, the shares file and the clip library each.
    EXPECT_EQ(said("übergelaufen"), 3);
    // Once for each watch that met the limit, however often a call met it again.
    EXPECT_GE(said("max_user_watches"), 1);
    EXPECT_LE(said("max_user_watches"), 3);
}

}  // namespace
}  // namespace varn
