/*
 * Checks how the journal writer queues, merges, refuses and flushes saves of meetings to an
 * archive on disk. Most tests run it on a manual environment, where enqueue() only records a job
 * and schedules a drain, so nothing is stored until the test calls runDrains(), flush() or
 * saveNow(). That makes the states between enqueuing and writing observable. Completions land in
 * Results under a label, the hook given to setBeforeWrite() shows which ids reach the write step,
 * and storedTitle() reads what the archive really holds. The last test uses the writer's own
 * background worker instead.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "varn/meetings/MeetingArchive.h"
#include "varn/meetings/MeetingJournalWriter.h"
#include "varn/platform/ManualEnv.h"
#include "varn/testing/MeetingFixtures.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

namespace fs = std::filesystem;
using WriteResult = MeetingJournalWriter::Result;
using Stats = MeetingJournalWriter::Stats;
using testing::bareMeeting;

// The title marks the version: saves of one id differ only in it, so the stored title tells which
// of them reached the archive.
Meeting titled(const std::string& id, const std::string& title) {
    Meeting meeting = bareMeeting(id);
    meeting.title = title;
    return meeting;
}

// Collects completion results in call order, from any thread.
struct Results {
    // Guards seen, since a background worker may append while the test thread reads.
    std::mutex mutex;
    std::vector<std::pair<std::string, WriteResult>> seen;
    // The callback keeps a pointer to this object, so the Results must outlive each writer that
    // was given one. The label is copied, so a temporary will do.
    MeetingJournalWriter::Completion for_(const std::string& label) {
        return [this, label](WriteResult result) {
            std::lock_guard lock(mutex);
            seen.emplace_back(label, result);
        };
    }
    // Hands out a copy made under the lock, so the caller can compare it while further completions
    // arrive.
    std::vector<std::pair<std::string, WriteResult>> all() {
        std::lock_guard lock(mutex);
        return seen;
    }
};

class MeetingJournalWriterTest : public testing::SandboxTest {
protected:
    void SetUp() override {
        // Has to come first, because the archive is placed below the root() that the base fixture
        // provides.
        SandboxTest::SetUp();
        archive.emplace(root() / "meetings", testing::freshKey());
    }

    // A writer whose drains run only when the test says so, and whose waits poll the manual
    // clock.
    std::unique_ptr<MeetingJournalWriter> manualWriter() {
        return std::make_unique<MeetingJournalWriter>(*env);
    }
    void runDrains() { env->runUntilIdle(); }
    // Counts scheduled drains, not pending jobs; several jobs can share one drain.
    std::size_t queuedDrains() const { return env->queues().pending(); }
    std::size_t sleeps() const { return env->monotonic().sleeps(); }
    // Asks the archive and not the writer, so a job that is still pending does not show. No value
    // means that nothing is stored under the id.
    std::optional<std::string> storedTitle(const std::string& id) {
        const auto meeting = archive->meeting(id);
        return meeting ? std::optional<std::string>(meeting->title) : std::nullopt;
    }

    // Optional because it can only be built in SetUp, not together with the fixture.
    std::optional<MeetingArchive> archive;
    std::shared_ptr<ManualEnv> env = Env::manual();
    // A fixture member, so it outlives the writers local to each test and can take completions
    // that arrive during their destruction.
    Results results;
};

TEST_F(MeetingJournalWriterTest, ThreeEnqueuesForOneIdWriteTheLastValueOnce) {
    auto writer = manualWriter();
    std::vector<std::string> writes;
    writer->setBeforeWrite([&](const std::string& id) { writes.push_back(id); });
    writer->enqueue(titled("m1", "eins"), *archive, results.for_("1"));
    writer->enqueue(titled("m1", "zwei"), *archive, results.for_("2"));
    writer->enqueue(titled("m1", "drei"), *archive, results.for_("3"));
    EXPECT_EQ(queuedDrains(), 1u);  // one drain for all three
    // A replaced job is completed by the enqueue that replaces it, before any drain runs: "1" at
    // the second call and "2" at the third.
    EXPECT_EQ(results.all(), (std::vector<std::pair<std::string, WriteResult>>{
                                 {"1", WriteResult::superseded}, {"2", WriteResult::superseded}}));
    EXPECT_FALSE(storedTitle("m1"));

    runDrains();
    EXPECT_EQ(writes, std::vector<std::string>{"m1"});
    EXPECT_EQ(storedTitle("m1"), "drei");
    EXPECT_EQ(results.all().back(), std::make_pair(std::string("3"), WriteResult::written));
    // The three jobs split into two superseded and one written, so each accepted job is counted
    // under one outcome.
    Stats expected;
    expected.enqueued = 3;
    expected.superseded = 2;
    expected.written = 1;
    EXPECT_EQ(writer->stats(), expected);

    // The drain has stopped: the next enqueue schedules a new one.
    writer->enqueue(titled("m1", "vier"), *archive);
    EXPECT_EQ(queuedDrains(), 1u);
    runDrains();
    EXPECT_EQ(storedTitle("m1"), "vier");
}

TEST_F(MeetingJournalWriterTest, IdsAreWrittenInTheOrderTheyFirstBecamePending) {
    auto writer = manualWriter();
    std::vector<std::string> writes;
    writer->setBeforeWrite([&](const std::string& id) { writes.push_back(id); });
    writer->enqueue(titled("A", "a1"), *archive);
    writer->enqueue(titled("B", "b1"), *archive);
    // Replaces the value of A but keeps its place ahead of B, so A is neither moved to the back
    // nor written twice.
    writer->enqueue(titled("A", "a2"), *archive);
    runDrains();
    EXPECT_EQ(writes, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(storedTitle("A"), "a2");
    EXPECT_EQ(storedTitle("B"), "b1");
}

TEST_F(MeetingJournalWriterTest, FencedIdsRefuseLaterSavesAndDropPendingOnes) {
    auto writer = manualWriter();
    writer->fence("gone");  // nothing pending: no counter changes
    EXPECT_EQ(writer->stats(), Stats{});
    EXPECT_TRUE(writer->isFenced("gone"));

    writer->enqueue(titled("gone", "x"), *archive, results.for_("late"));
    EXPECT_EQ(results.all(),
              (std::vector<std::pair<std::string, WriteResult>>{{"late", WriteResult::fenced}}));
    EXPECT_EQ(queuedDrains(), 0u);
    // A direct save is refused as well, which shows only in the return value because saveNow takes
    // no completion.
    EXPECT_FALSE(writer->saveNow(titled("gone", "y"), *archive));
    EXPECT_FALSE(storedTitle("gone"));

    writer->enqueue(titled("m2", "pending"), *archive, results.for_("pending"));
    // A drain for m2 is already scheduled at this point. The fence removes the job and reports it
    // at once, without waiting for that drain.
    writer->fence("m2");
    EXPECT_EQ(results.all().back(), std::make_pair(std::string("pending"), WriteResult::fenced));
    runDrains();  // finds nothing
    EXPECT_FALSE(storedTitle("m2"));

    // One enqueue was refused on arrival and one job was dropped by the fence, and both count as
    // enqueued and as fenced. The refused saveNow counts under syncWrites although it stored
    // nothing, and does not add to fenced.
    const Stats stats = writer->stats();
    EXPECT_EQ(stats.enqueued, 2);
    EXPECT_EQ(stats.fenced, 2);
    EXPECT_EQ(stats.syncWrites, 1);
    EXPECT_EQ(stats.written, 0);
}

TEST_F(MeetingJournalWriterTest, FenceDuringTheDrainStopsThatWrite) {
    auto writer = manualWriter();
    // The drain's hook runs under `io`; fencing there is what a deletion racing the write does.
    writer->setBeforeWrite([&](const std::string& id) { writer->fence(id); });
    writer->enqueue(titled("m1", "x"), *archive, results.for_("job"));
    runDrains();
    // By the time of the hook the drain has already settled on this id, so only a look at the
    // fences after the hook can still stop the write.
    EXPECT_EQ(results.all(),
              (std::vector<std::pair<std::string, WriteResult>>{{"job", WriteResult::fenced}}));
    EXPECT_FALSE(storedTitle("m1"));
    // One, not two: the job is counted once although both the fence and the drain deal with it.
    EXPECT_EQ(writer->stats().fenced, 1);
}

TEST_F(MeetingJournalWriterTest, SaveNowReplacesAPendingJob) {
    auto writer = manualWriter();
    writer->enqueue(titled("m1", "queued"), *archive, results.for_("queued"));
    EXPECT_TRUE(writer->saveNow(titled("m1", "now"), *archive));
    // The dropped job reports fenced although its id is not fenced; here the result means that a
    // newer save took its place. The fenced counter stays at 0, so results and counters cannot be
    // matched one to one.
    EXPECT_EQ(results.all(),
              (std::vector<std::pair<std::string, WriteResult>>{{"queued", WriteResult::fenced}}));
    EXPECT_EQ(storedTitle("m1"), "now");
    // The drain scheduled by the enqueue still runs and must not put the older title back.
    runDrains();
    EXPECT_EQ(storedTitle("m1"), "now");
    const Stats stats = writer->stats();
    EXPECT_EQ(stats.syncWrites, 1);
    EXPECT_EQ(stats.written, 0);
    EXPECT_EQ(stats.fenced, 0);
    EXPECT_FALSE(writer->isFenced("m1"));
}

TEST_F(MeetingJournalWriterTest, TombstonesAreCappedOldestFirst) {
    auto writer = manualWriter();
    for (int i = 0; i < 512; ++i)
        writer->fence("id-" + std::to_string(i));
    writer->fence("id-0");  // fenced again: keeps its old place
    EXPECT_EQ(writer->fencedCount(), 512u);
    // The 513th distinct id pushes out the oldest, id-0. Had fencing it again moved it to the end,
    // id-1 would have been dropped instead. Once dropped, an id no longer counts as fenced.
    writer->fence("id-512");
    EXPECT_EQ(writer->fencedCount(), 512u);
    EXPECT_FALSE(writer->isFenced("id-0"));
    EXPECT_TRUE(writer->isFenced("id-1"));
    EXPECT_TRUE(writer->isFenced("id-512"));
}

TEST_F(MeetingJournalWriterTest, FlushWritesEverythingAndWaitIdleFollows) {
    auto writer = manualWriter();
    // A timeout of zero or less gives false even though nothing is pending, so it cannot serve as
    // a quick check for idleness.
    EXPECT_FALSE(writer->waitIdle(0));
    EXPECT_FALSE(writer->waitIdle(-1));

    writer->enqueue(titled("a", "A"), *archive, results.for_("a"));
    writer->enqueue(titled("b", "B"), *archive, results.for_("b"));
    // Pending jobs that no drain takes: the wait polls every 5 ms until its deadline.
    EXPECT_FALSE(writer->waitIdle(0.1));
    EXPECT_GE(sleeps(), 20u);  // 0.1 s in steps of 0.005 s (give or take rounding)
    EXPECT_LE(sleeps(), 21u);

    // Writes in enqueue order before it returns, without needing the scheduled drain to run.
    writer->flush();
    EXPECT_EQ(results.all(), (std::vector<std::pair<std::string, WriteResult>>{
                                 {"a", WriteResult::written}, {"b", WriteResult::written}}));
    EXPECT_EQ(storedTitle("a"), "A");
    const std::size_t sleptBefore = sleeps();
    EXPECT_TRUE(writer->waitIdle(1));
    EXPECT_EQ(sleeps(), sleptBefore);  // true at the first check
    EXPECT_EQ(writer->stats().written, 2);
    runDrains();  // the drain queued meanwhile finds nothing
    EXPECT_EQ(writer->stats().written, 2);
}

TEST_F(MeetingJournalWriterTest, FailedWritesAreCountedAndReported) {
    auto writer = manualWriter();
    // Below meetings this id would resolve to root()/unsafe.sealed, the path checked at the end.
    // The archive refuses it, which produces a failed write without a broken disk.
    writer->enqueue(bareMeeting("../unsafe"), *archive, results.for_("drain"));
    runDrains();
    writer->enqueue(bareMeeting("../unsafe"), *archive, results.for_("flush"));
    writer->flush();
    EXPECT_FALSE(writer->saveNow(bareMeeting("../unsafe"), *archive));
    EXPECT_EQ(results.all(), (std::vector<std::pair<std::string, WriteResult>>{
                                 {"drain", WriteResult::failed}, {"flush", WriteResult::failed}}));
    // Two from the drain and the flush; the failed saveNow is reported by its return value and not
    // counted here.
    EXPECT_EQ(writer->stats().failed, 2);
    EXPECT_FALSE(fs::exists(root() / "unsafe.sealed"));
}

TEST_F(MeetingJournalWriterTest, ExclusivePassesResultsAndErrors) {
    auto writer = manualWriter();
    // The block's own return type is passed through, int here and bool in the save below, and an
    // exception reaches the caller unchanged.
    EXPECT_EQ(writer->exclusive([] { return 7; }), 7);
    EXPECT_THROW(writer->exclusive([]() -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    // `io` is recursive: the block may save on the same thread.
    EXPECT_TRUE(writer->exclusive([&] { return writer->saveNow(titled("m", "t"), *archive); }));
}

TEST_F(MeetingJournalWriterTest, BackgroundWorkerWritesAndIsDrainedOnDestruction) {
    {
        MeetingJournalWriter writer;
        // Spreads 20 versions over m0 to m3, so each id gets five. The last one for id i is 16 +
        // i, which is the title expected below.
        for (int i = 0; i < 20; ++i) {
            writer.enqueue(titled("m" + std::to_string(i % 4), "v" + std::to_string(i)), *archive,
                           results.for_(std::to_string(i)));
        }
        // 30 s is only an upper limit; the wait ends once the writer is idle.
        EXPECT_TRUE(writer.waitIdle(30));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(storedTitle("m" + std::to_string(i)), "v" + std::to_string(16 + i));
        }
        const Stats stats = writer.stats();
        EXPECT_EQ(stats.enqueued, 20);
        // How many jobs get superseded depends on how fast the worker is, so only the sum is
        // fixed.
        EXPECT_EQ(stats.written + stats.superseded, 20);
        // Nothing waits for this job. The block ends right after it, so the destructor has to see
        // it written before it returns.
        writer.enqueue(titled("last", "L"), *archive, results.for_("last"));
    }
    // Every completion came exactly once, the last job included.
    EXPECT_EQ(results.all().size(), 21u);
    EXPECT_EQ(storedTitle("last"), "L");
}

}  // namespace
}  // namespace varn
