/*
 * Tests what happens to recordings once they are files: recovering part files left by dead
 * processes, listing, marking as done, choosing what to delete and formatting durations. Recovery
 * is tried against a real forked process, since the file lock is what tells a running recording
 * from an abandoned one. The rule tests work on made-up Recording values with a fixed time and
 * touch no files. The prune test then applies the deletion rules to a real folder.
 */
#include "varn/core/RecordingStore.h"

#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <ctime>
#include <limits>

#include "FileTestSupport.h"
#include "varn/core/RecordingLimits.h"
#include "varn/platform/Files.h"
#include "varn/platform/ManualEnv.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using Path = std::filesystem::path;
using Recording = RecordingStore::Recording;

using testing::le32;

// Kills and reaps a forked child however the test ends.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        // The check matters because kill and waitpid read other values differently: a pid of -1
        // would signal every process the test may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // To be called once waitpid has collected the child. From then on the system may give the
    // number to another process, which the destructor must not kill.
    void reaped() { pid_ = -1; }

private:
    pid_t pid_;
};

class RecordingStoreTest : public testing::SandboxTest {
protected:
    Path folder() const { return RecordingStore::dir(); }
};

TEST_F(RecordingStoreTest, RecoversTheSpoolOfAKilledProcessButNotOfARunningOne) {
    testing::ScopedEnv tz("TZ", "UTC");
    ::tzset();
    EXPECT_EQ(RecordingStore::dir(), dataRoot() / "data" / "recordings");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child records without threads (a manual Env, whose wall clock dates the spool),
        // then stops itself with the spool open and locked, as a process that is still
        // recording.
        ManualEnv env(1'741'064'767.0);
        const auto spool = RecordingStore::newSpool(RecordingStore::dir(), env);
        // _exit skips the parent's test teardown, which must not run in the child as well. The
        // parent notices the failure because the child then ends instead of stopping.
        if (!spool) ::_exit(1);
        spool->append(std::vector<std::int16_t>(48000, 1234));
        // The manual clock is never advanced here, so without this call the samples would still be
        // in memory when the process is killed.
        spool->flushNow();
        ::raise(SIGSTOP);
        ::_exit(0);
    }
    Child child(pid);
    int status = 0;
    // WUNTRACED makes waitpid return when the child stops; by then the spool is open, written and
    // locked.
    ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status));

    // The stopped child still holds its lock, so its part file is passed over and keeps its name.
    EXPECT_TRUE(RecordingStore::recoverOrphans(folder()).empty());
    const auto parts = std::vector<Path>(std::filesystem::directory_iterator(folder()), {});
    ASSERT_EQ(parts.size(), 1u);
    const std::string name = parts[0].filename().string();
    EXPECT_EQ(name.substr(0, 20), "rec-20250304-050607-");

    ::kill(pid, SIGKILL);
    // Waiting for the end matters: the lock goes when the dead process's descriptors are closed,
    // and recovery needs it free.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    child.reaped();
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto recovered = RecordingStore::recoverOrphans(folder());
    ASSERT_EQ(recovered.size(), 1u);
    // Five characters are cut, the length of ".part".
    EXPECT_EQ(recovered[0], folder() / (name.substr(0, name.size() - 5)));
    const std::string bytes = testing::readFile(recovered[0]);
    // 48000 samples of two bytes are 96000, plus 44 for the header. At 16000 samples a second that
    // makes the 3.0 seconds listed below.
    EXPECT_EQ(bytes.size(), 96044u);
    EXPECT_EQ(le32(bytes, 4), 96036u);
    EXPECT_EQ(le32(bytes, 40), 96000u);

    const auto listed = RecordingStore::list(folder());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].seconds, 3.0);
    EXPECT_FALSE(listed[0].done);
    EXPECT_EQ(listed[0].id(), recovered[0].filename().string());

    const Path done = RecordingStore::markDone(recovered[0]);
    // Nine characters are cut, the length of ".wav.part". Marking the result again returns the
    // same path, with no second ".done".
    EXPECT_EQ(done.filename().string(), name.substr(0, name.size() - 9) + ".done.wav");
    EXPECT_TRUE(std::filesystem::exists(done));
    EXPECT_EQ(RecordingStore::markDone(done), done);
    EXPECT_TRUE(RecordingStore::list(folder())[0].done);
    // A move that fails keeps the old name.
    EXPECT_EQ(RecordingStore::markDone(folder() / "gone.wav"), folder() / "gone.wav");
}

TEST_F(RecordingStoreTest, OrphansWithoutAudioAreDeletedAndTheOddByteIsNotCounted) {
    RecordingStore::ensureDir(folder());
    // Takes a genuine header from a spool that crashed before any audio came. Its template file is
    // removed afterwards, or recovery would find it too.
    const std::string header = testing::readFile([&] {
        ManualEnv env;
        const auto spool =
            RecordingSpool::create(folder(), 0, env, [](Timestamp) { return "template.wav.part"; });
        spool->simulateCrash();
        return spool->partURL();
    }());
    std::filesystem::remove(folder() / "template.wav.part");
    // Three lengths around the 44-byte header: exactly the header, one byte more, and a header cut
    // short. Only the one with a byte beyond the header is kept.
    testing::writeFile(folder() / "rec-a.wav.part", header);
    testing::writeFile(folder() / "rec-b.wav.part", header + "x");
    testing::writeFile(folder() / "rec-c.wav.part", header.substr(0, 10));
    std::filesystem::create_symlink(folder() / "rec-b.wav.part", folder() / "rec-d.wav.part");
    testing::writeFile(folder() / "other.wav", header);

    const auto recovered = RecordingStore::recoverOrphans(folder());
    ASSERT_EQ(recovered, (std::vector<Path>{folder() / "rec-b.wav"}));
    EXPECT_FALSE(std::filesystem::exists(folder() / "rec-a.wav.part"));
    EXPECT_FALSE(std::filesystem::exists(folder() / "rec-c.wav.part"));
    const std::string bytes = testing::readFile(folder() / "rec-b.wav");
    EXPECT_EQ(bytes.size(), 45u);
    // The extra byte stays in the file, but half a sample is not counted, so the sizes remain
    // those of an empty recording.
    EXPECT_EQ(le32(bytes, 4), 36u);
    EXPECT_EQ(le32(bytes, 40), 0u);
    // A link is never followed by recovery.
    EXPECT_TRUE(std::filesystem::is_symlink(folder() / "rec-d.wav.part"));
    EXPECT_TRUE(RecordingStore::recoverOrphans(root() / "missing").empty());
    EXPECT_FALSE(RecordingStore::finalizePart(folder() / "missing.wav.part"));
}

TEST_F(RecordingStoreTest, ListsWavFilesNewestFirst) {
    EXPECT_TRUE(RecordingStore::list(folder()).empty());
    RecordingStore::ensureDir(folder());
    // The files hold only zeros, so the seconds can come only from the file size: 32000 bytes
    // after the header make 1.0, while 45 or 10 bytes make 0.0 and never a negative length.
    testing::writeFile(folder() / "b.wav", std::string(44 + 32000, '\0'));
    testing::writeFile(folder() / "a.done.wav", std::string(45, '\0'));
    testing::writeFile(folder() / "c.wav", std::string(10, '\0'));
    // The next three must not be listed: a part file, a suffix in capitals and a directory with a
    // matching name.
    testing::writeFile(folder() / "d.wav.part", std::string(100, '\0'));
    testing::writeFile(folder() / "e.WAV", std::string(100, '\0'));
    std::filesystem::create_directory(folder() / "f.wav");
    const auto listed = RecordingStore::list(folder());
    std::vector<std::string> ids;
    for (const auto& recording : listed)
        ids.push_back(recording.id());
    // Files made within one clock tick share their date; then names descend.
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"a.done.wav", "b.wav", "c.wav"}));
    for (std::size_t k = 1; k < listed.size(); ++k) {
        EXPECT_TRUE(listed[k - 1].date > listed[k].date ||
                    (listed[k - 1].date == listed[k].date && listed[k - 1].id() > listed[k].id()));
    }
    for (const auto& recording : listed) {
        EXPECT_EQ(recording.done, recording.id() == "a.done.wav");
        EXPECT_EQ(recording.seconds, recording.id() == "b.wav" ? 1.0 : 0.0);
        EXPECT_GT(recording.date, 1'600'000'000);
    }
}

// Age counts back from 1'000'000, the same moment the retention test passes as now, so a larger
// age means an older recording.
Recording recording(std::string name, double age, double seconds, bool done) {
    return {.url = Path("/r") / name, .date = 1'000'000 - age, .seconds = seconds, .done = done};
}

std::vector<std::string> names(const std::vector<Recording>& recordings) {
    std::vector<std::string> out;
    for (const auto& r : recordings)
        out.push_back(r.id());
    return out;
}

// Three rules meet here: an age limit, a limit on the summed length of 28800 seconds, and a place
// among the five newest for delivered recordings.
TEST(RecordingStoreRules, Retention) {
    const double now = 1'000'000;
    struct Case {
        const char* name;
        std::vector<Recording> recordings;
        std::vector<std::string> doomed;
    };
    // Limits are inclusive: 604800 seconds of age and 28795 + 5 = 28800 seconds of sum are kept.
    // In the case with u3, the sum is 28795 + 10 + 1 = 28806, so u3 goes too, although it would
    // fit without u2. Undelivered recordings take up places but are not deleted for their own
    // place.
    const std::vector<Case> cases{
        {"older than seven days",
         {recording("old", 604800.5, 1, false), recording("edge", 604800, 1, true)},
         {"old"}},
        {"ten seconds beyond the limit go",
         {recording("u1", 10, 28795, false), recording("u2", 20, 10, false)},
         {"u2"}},
        {"five seconds fit",
         {recording("u1", 10, 28795, false), recording("u2", 20, 5, false)},
         {}},
        {"a deleted one still counts in the sum",
         {recording("u1", 10, 28795, false), recording("u2", 20, 10, false),
          recording("u3", 30, 1, false)},
         {"u2", "u3"}},
        {"only five delivered places",
         {recording("d0", 1, 1, true), recording("d1", 2, 1, true), recording("d2", 3, 1, true),
          recording("d3", 4, 1, true), recording("d4", 5, 1, true), recording("d5", 6, 1, true)},
         {"d5"}},
        {"a delivered one's place counts undelivered ones",
         {recording("u0", 1, 1, false), recording("u1", 2, 1, false), recording("u2", 3, 1, false),
          recording("u3", 4, 1, false), recording("u4", 5, 1, false), recording("d5", 6, 1, true)},
         {"d5"}},
        {"an old one adds nothing to the sum",
         {recording("old", 700000, 30000, false), recording("u", 1, 28800, false)},
         {"old"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(RecordingStore::toDelete(c.recordings, now)), c.doomed) << c.name;
}

TEST(RecordingStoreRules, MenuAndCandidate) {
    const std::vector<Recording> all{recording("d0", 1, 1, true), recording("u1", 2, 1, false),
                                     recording("d2", 3, 1, true), recording("u3", 4, 1, false),
                                     recording("d4", 5, 1, true)};
    // Undelivered recordings come first and are not limited; the number caps only the delivered
    // ones, so d4 is left out.
    EXPECT_EQ(names(RecordingStore::menuList(all, 2)),
              (std::vector<std::string>{"u1", "u3", "d0", "d2"}));
    EXPECT_EQ(names(RecordingStore::menuList(all, 0)), (std::vector<std::string>{"u1", "u3"}));
    // The first undelivered one wins even when a delivered one is newer; a delivered one is the
    // fallback, and an empty list gives no candidate.
    EXPECT_EQ(RecordingStore::retranscribeCandidate(all)->id(), "u1");
    EXPECT_EQ(RecordingStore::retranscribeCandidate({all[0], all[2]})->id(), "d0");
    EXPECT_FALSE(RecordingStore::retranscribeCandidate({}));
}

TEST(RecordingStoreRules, DurationTexts) {
    // Rounding comes before the choice of unit, so 59.5 becomes 60 and shows as "1:00 min".
    // Minutes do not roll over into hours. Values that are not finite need their own path, because
    // converting them to an integer is undefined in C++.
    const std::vector<std::pair<double, std::string>> cases{
        {0, "0 s"},
        {59.4, "59 s"},
        {59.5, "1:00 min"},
        {754, "12:34 min"},
        {3600, "60:00 min"},
        {-0.4, "0 s"},
        {std::nan(""), "0 s"},
        {std::numeric_limits<double>::infinity(), "0 s"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(RecordingStore::duration(seconds), text) << seconds;
}

TEST(RecordingLimits, StopReasons) {
    // Both limits are hit here, and the time limit supplies the text.
    EXPECT_EQ(RecordingLimits::stopReason(1500, 0), "25 min erreicht");
    EXPECT_EQ(RecordingLimits::stopReason(1499.9, 524287999), "Platte fast voll");
    // 524288000 is 500 * 1024 * 1024 bytes. Exactly that much free space is still enough; one byte
    // less stops the recording.
    EXPECT_EQ(RecordingLimits::stopReason(1499.9, 524288000), std::nullopt);
    EXPECT_EQ(RecordingLimits::stopReason(0, std::numeric_limits<std::int64_t>::max()),
              std::nullopt);
    EXPECT_GT(RecordingLimits::freeBytes("/"), 0);
}

TEST_F(RecordingStoreTest, PruneDeletesWhatTheRulesName) {
    RecordingStore::ensureDir(folder());
    for (int k = 0; k < 7; ++k)
        testing::writeFile(folder() / ("r" + std::to_string(k) + ".done.wav"), "");
    testing::writeFile(folder() / "keep.wav", "");
    RecordingStore::prune(folder(), 1e12);  // everything is older than seven days then
    EXPECT_TRUE(RecordingStore::list(folder()).empty());
    for (int k = 0; k < 7; ++k)
        testing::writeFile(folder() / ("r" + std::to_string(k) + ".done.wav"), "");
    // With a time of 0 no file is too old, and the empty files add no seconds. That leaves only
    // the rule of places, which takes two of the seven.
    RecordingStore::prune(folder(), 0);
    EXPECT_EQ(RecordingStore::list(folder()).size(), 5u);
    EXPECT_NE(RecordingStore::newSpool(folder()), nullptr);
    testing::writeFile(root() / "blocker", "");
    // A plain file stands where a parent folder is needed. newSpool answers with a null pointer,
    // where RecordingSpool::create throws.
    EXPECT_EQ(RecordingStore::newSpool(root() / "blocker" / "sub"), nullptr);
}

}  // namespace
}  // namespace varn
