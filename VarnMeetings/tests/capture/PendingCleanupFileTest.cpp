/*
 * Tests the JSON list of unfinished cleanup tasks, both directly through PendingCleanupFile and
 * through MeetingCleanup, which works on the same path. Tasks are recorded until their steps are
 * done, and a list that becomes empty removes the file. A file that cannot be read or decoded
 * stays byte for byte as it is, and the failure is reported to the caller. The last test forks,
 * because recording must also hold between processes.
 */
#include "MeetingCleanupFixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

// The pending-cleanup file: its format, its read rules, recording and writing.

namespace varn {
namespace {

namespace fs = std::filesystem;
using testing::MeetingCleanupTest;
using testing::readFile;
using testing::writeFile;

// Adds nothing to the shared fixture; it gives the tests that work on the file object directly a
// suite name of their own.
class PendingCleanupFileTest : public MeetingCleanupTest {};

TEST_F(MeetingCleanupTest, TaskJsonIsSortedCompactAndLeavesOutAbsentFields) {
    writePending({Task{.kind = Kind::delete_,
                       .meetingID = "m-1",
                       .steps = {Step::journal, Step::export_},
                       .exportFolder = "/tmp/out"},
                  Task{.kind = Kind::protect,
                       .meetingID = "m-2",
                       .steps = {Step::audio},
                       .profile = Profile::kunde}});
    // Compared byte by byte: keys are in alphabetical order, without spaces, and unset optional
    // fields are missing. The steps keep the order they were given in, journal before export.
    EXPECT_EQ(readFile(pendingPath()),
              R"([{"exportFolder":"/tmp/out","kind":"delete","meetingID":"m-1",)"
              R"("steps":["journal","export"]},)"
              R"({"kind":"protect","meetingID":"m-2","profile":"kunde","steps":["audio"]}])");
    // Readable and writable by the owner alone.
    EXPECT_EQ(modeOf(pendingPath()), 0600u);
    // A protect is no delete, but both kinds hold their meeting back from mirroring.
    EXPECT_EQ(cleanup().pendingDeletes(), (std::set<std::string>{"m-1"}));
    EXPECT_EQ(cleanup().heldFromMirroring(), (std::set<std::string>{"m-1", "m-2"}));
}

TEST_F(PendingCleanupFileTest, RecordingReplacesTheMeetingsEntriesAndADeleteWinsOverAProtect) {
    const PendingCleanupFile file = pendingFile();
    const Task other{.kind = Kind::syncDelete, .meetingID = "other", .steps = {Step::share}};
    const Task del{.kind = Kind::delete_, .meetingID = "m", .steps = {Step::journal}};
    const Task prot{.kind = Kind::protect,
                    .meetingID = "m",
                    .steps = {Step::audio},
                    .profile = Profile::plenth};

    EXPECT_TRUE(file.record(prot));
    EXPECT_TRUE(file.record(other));
    // New entries go to the end, so the comparison covers the order too.
    EXPECT_EQ(file.read(), (std::vector<Task>{prot, other}));
    // A delete replaces the protect and goes to the end.
    EXPECT_TRUE(file.record(del));
    EXPECT_EQ(file.read(), (std::vector<Task>{other, del}));
    // A later protect of the same meeting is not stored while the delete is pending.
    EXPECT_TRUE(file.record(prot));
    // The true result does not mean the protect was stored: the list is unchanged.
    EXPECT_EQ(file.read(), (std::vector<Task>{other, del}));
    // Dropping goes by meeting and kind; nothing to drop leaves the list as it is.
    EXPECT_TRUE(file.drop("m", Kind::syncDelete));
    // Same meeting but another kind, so the syncDelete entry stays.
    EXPECT_TRUE(file.drop("other", Kind::delete_));
    EXPECT_EQ(file.read(), (std::vector<Task>{other, del}));
    EXPECT_TRUE(file.drop("other", Kind::syncDelete));
    EXPECT_EQ(file.read(), (std::vector<Task>{del}));
    EXPECT_TRUE(file.record(other));
    // A finished task clears its meeting; the last clear removes the file.
    EXPECT_TRUE(file.record(Task{.kind = Kind::delete_, .meetingID = "m"}));
    // A task without steps stands for finished work: recording it removes the meeting's entry and
    // adds none.
    EXPECT_EQ(file.read(), (std::vector<Task>{other}));
    EXPECT_TRUE(file.record(Task{.kind = Kind::syncDelete, .meetingID = "other"}));
    EXPECT_FALSE(present(pendingPath()));
    EXPECT_TRUE(file.read().empty());
    // The folder is private to its owner as well.
    EXPECT_EQ(modeOf(meetingsDir()), 0700u);
}

TEST_F(MeetingCleanupTest, AnUnreadableOrUndecodableFileIsNeverRewritten) {
    // Each text breaks one rule: no array, no JSON, an unknown kind, an unknown step beside a
    // known one, a missing ID, an ID that is a number, an unknown profile, steps that are no
    // array. One bad entry makes the whole file undecodable; nothing is skipped.
    const std::vector<std::string> contents{
        "{}",
        "not json",
        R"([{"kind":"erase","meetingID":"m","steps":[]}])",
        R"([{"kind":"delete","meetingID":"m","steps":["share","wipe"]}])",
        R"([{"kind":"delete","steps":["share"]}])",
        R"([{"kind":"delete","meetingID":7,"steps":["share"]}])",
        R"([{"kind":"protect","meetingID":"m","steps":["audio"],"profile":"streng"}])",
        R"([{"kind":"delete","meetingID":"m","steps":"share"}])",
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content);
        writeFile(pendingPath(), content);
        const MeetingCleanup c = cleanup();
        // The plain queries answer with an empty list, but heldFromMirroring throws: an empty set
        // would say that no meeting is held back, which nobody can know here.
        EXPECT_TRUE(c.pending().empty());
        EXPECT_TRUE(c.pendingDeletes().empty());
        EXPECT_THROW((void)c.heldFromMirroring(), Error);
        EXPECT_TRUE(c.retryPending(std::nullopt, std::nullopt, std::nullopt, kNow).empty());
        // Even a delete whose steps all succeed cannot clear what it cannot read.
        const Outcome outcome = c.delete_("m-9", std::nullopt, kNow);
        // The steps themselves succeeded, so failed is empty and pendingNotSaved alone makes the
        // outcome not ok.
        EXPECT_TRUE(outcome.failed.empty());
        EXPECT_TRUE(outcome.pendingNotSaved);
        EXPECT_FALSE(outcome.ok());
        EXPECT_THROW((void)pendingFile().read(), Error);
        // Even clearing a meeting that is not listed fails, because the change starts from the
        // list as read.
        EXPECT_FALSE(pendingFile().record(Task{.kind = Kind::delete_, .meetingID = "m-9"}));
        EXPECT_FALSE(pendingFile().drop("m", Kind::delete_));
        // Overwriting would lose tasks that may still be readable to someone else, so the content
        // must be unchanged.
        EXPECT_EQ(readFile(pendingPath()), content);
    }
    // The same rules for paths that fail before any decoding.
    for (const testing::HostileFile kind : testing::kHostileFiles) {
        SCOPED_TRACE(testing::describe(kind));
        testing::makeHostileFile(pendingPath(), kind);
        EXPECT_TRUE(cleanup().pending().empty());
        EXPECT_THROW((void)cleanup().heldFromMirroring(), Error);
        EXPECT_TRUE(cleanup().delete_("m-9", std::nullopt, kNow).pendingNotSaved);
        // Clears the path so that the next kind can be created there.
        fs::remove(pendingPath());
    }
}

TEST_F(MeetingCleanupTest, AnEmptyArrayActsLikeAMissingFileAndUnknownKeysAreIgnored) {
    writeFile(pendingPath(), "[]");
    EXPECT_TRUE(cleanup().heldFromMirroring().empty());
    // The delete leaves nothing pending, and the empty list is not written back as "[]": the file
    // goes away.
    const Outcome outcome = cleanup().delete_("m", std::nullopt, kNow);
    EXPECT_TRUE(outcome.ok());
    EXPECT_FALSE(present(pendingPath()));

    // An unknown key is skipped with its nested value, and the task is kept, unlike an unknown
    // kind or step.
    writeFile(pendingPath(),
              R"([{"kind":"delete","meetingID":"m","steps":["audio"],"later":{"x":1}}])");
    EXPECT_EQ(
        cleanup().pending(),
        (std::vector<Task>{{.kind = Kind::delete_, .meetingID = "m", .steps = {Step::audio}}}));
}

TEST_F(PendingCleanupFileTest, AFailedWriteKeepsThePreviousFileAndLeavesNoTemporaryFile) {
    writePending({Task{.kind = Kind::delete_, .meetingID = "m", .steps = {Step::audio}}});
    const std::string before = readFile(pendingPath());
    // The target of the rename is a folder now, under a different pending URL.
    const PendingCleanupFile blocked(meetingsDir() / "blocked.json");
    // A file cannot be renamed over a folder. The entry inside also keeps the folder from being
    // removed as if it were an empty one, which the write of an empty list below relies on.
    fs::create_directories(blocked.url() / "inside");
    EXPECT_FALSE(
        blocked.write({Task{.kind = Kind::delete_, .meetingID = "x", .steps = {Step::share}}}));
    // Looks through the folder of the target for leftovers of the failed write.
    for (const auto& entry : fs::directory_iterator(meetingsDir()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    EXPECT_EQ(readFile(pendingPath()), before);
    // Removing a folder that stands at the pending URL fails too.
    EXPECT_FALSE(blocked.write({}));
    // Through the cleanup at that URL, the failure is reported in the outcome.
    const MeetingCleanup c(archive(), database, shares, audioRoot(), blocked.url());
    EXPECT_TRUE(c.delete_("x", std::nullopt, kNow).pendingNotSaved);
}

// Two processes recording tasks into one file at the same time keep every task.
TEST_F(PendingCleanupFileTest, TwoProcessesRecordingAtOnceKeepEveryTask) {
    constexpr int kTasks = 12;
    // Created before the fork, so that neither process depends on the other for the folder.
    fs::create_directories(meetingsDir());
    const PendingCleanupFile file = pendingFile();
    // The child uses this pipe to tell the parent that it is running, so the two loops overlap as
    // far as possible.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The prefix keeps the meeting IDs of the two processes apart; with equal IDs one entry would
    // replace the other and the final count would prove nothing.
    const auto record = [&](const std::string& prefix) {
        bool saved = true;
        for (int i = 0; i < kTasks; ++i) {
            // Recorded before it is combined with saved, so a failure does not short-circuit the
            // remaining tasks.
            const bool recorded = file.record(Task{.kind = Kind::delete_,
                                                   .meetingID = prefix + std::to_string(i),
                                                   .steps = {Step::journal}});
            saved = saved && recorded;
        }
        return saved;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must end in _exit: returning would run the rest of the test program twice. Its
    // result travels in the exit status, since an expectation failing in the child would not reach
    // the parent.
    if (child == 0) {
        ::close(ready[0]);
        char go = 1;
        (void)!::write(ready[1], &go, 1);
        ::_exit(record("child-") ? 0 : 1);
    }
    ::close(ready[1]);
    char go = 0;
    // The parent has closed its own write end, so if the child dies before writing, read returns 0
    // and the assertion fails instead of waiting forever.
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    const bool saved = record("parent-");
    int status = 0;
    // The child must be finished before the tasks are counted.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(saved);
    // 12 tasks from each process make 24. If one process wrote back a list read before the other's
    // change, fewer would remain.
    EXPECT_EQ(cleanup().pendingDeletes().size(), 2u * kTasks);
}
}  // namespace
}  // namespace varn
