/*
 * Exercises deletes that arrive through sync, from the verdict on whether they may run to the
 * retry of what is left. syncDeleteGuard looks at the database, the pending tasks, the audio
 * folders and the journal, and applySyncDelete acts on its verdict. A stale delete drops its task,
 * an unverifiable one is parked with its steps, and a proceeding one calls back once and then
 * deletes. recordSyncDeletes only stores tasks for later, and retryPending picks stored tasks up
 * again. The pending file links these calls, so the tests compare its content after each of them.
 */
#include "MeetingCleanupFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

// Sync deletes: the verdicts, the parked and the proceeding ones.

namespace varn {
namespace {

namespace fs = std::filesystem;
using testing::MeetingCleanupTest;
using testing::readFile;
using testing::writeFile;

// Each case prepares the traces of one meeting and states the verdict they must lead to. The order
// in which the places count shows only where a case prepares two of them.
TEST_F(MeetingCleanupTest, SyncDeleteVerdicts) {
    struct Case {
        const char* name;
        std::string id;
        // The table's lambdas capture nothing and get the fixture as an argument, so they prepare
        // whichever state the loop has just reset.
        std::function<void(MeetingCleanupTest&)> arrange;
        Guard verdict;
    };
    const std::vector<Case> cases{
        {"nothing anywhere", "s1", [](MeetingCleanupTest&) {}, Guard::proceed},
        {"unsafe id", "a/b", [](MeetingCleanupTest&) {}, Guard::stale},
        {"standard row beats the journal", "s1",
         [](MeetingCleanupTest& t) {
             (void)t.database->save(finished("s1", Profile::privat), kNow);
             // A plenth journal alone gives protected, as a later case shows. With a privat row
             // beside it the verdict is stale, so the standard row decides first.
             t.saveJournal(finished("s1", Profile::plenth));
         },
         Guard::stale},
        {"pending protect", "s1",
         [](MeetingCleanupTest& t) {
             // The pending protect is the only trace of this meeting, and it is enough to block
             // the delete before the audio has moved.
             t.writePending({Task{.kind = Kind::protect,
                                  .meetingID = "s1",
                                  .steps = {Step::audio},
                                  .profile = Profile::kunde}});
         },
         Guard::protected_},
        {"protected row", "s1",
         [](MeetingCleanupTest& t) {
             (void)t.database->save(finished("s1", Profile::kunde), kNow);
         },
         Guard::protected_},
        {"audio under a protected profile", "s1",
         [](MeetingCleanupTest& t) { t.makeAudio(Profile::kunde, "s1", "mic/a.wav"); },
         Guard::protected_},
        {"audio under an open profile", "s1",
         [](MeetingCleanupTest& t) { t.makeAudio(Profile::mireth, "s1", "mic/a.wav"); },
         Guard::proceed},
        {"journal of a protected meeting", "s1",
         [](MeetingCleanupTest& t) { t.saveJournal(finished("s1", Profile::plenth)); },
         Guard::protected_},
        {"journal of an open meeting", "s1",
         [](MeetingCleanupTest& t) { t.saveJournal(finished("s1", Profile::privat)); },
         Guard::proceed},
        {"undecodable journal", "s1",
         [](MeetingCleanupTest& t) { writeFile(t.meetingsDir() / "s1.sealed", "garbage"); },
         Guard::unverifiable},
        {"undecodable pending file", "s1",
         [](MeetingCleanupTest& t) { writeFile(t.pendingPath(), "{}"); }, Guard::unverifiable},
        {"unreadable standard database", "s1",
         [](MeetingCleanupTest& t) { fs::create_directories(t.dataDir() / "varn.db" / "x"); },
         Guard::unverifiable},
        {"profile folder is a file", "s1",
         [](MeetingCleanupTest& t) { writeFile(t.audioRoot() / "plenth", "x"); },
         Guard::unverifiable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Most cases share the id "s1", so traces of one case would change the verdict of the
        // next.
        fs::remove_all(dataRoot());
        // The database object is rebuilt after its folder is wiped and before arrange runs,
        // because some cases save rows through it.
        database = std::make_shared<MeetingDatabase>(dataDir());
        c.arrange(*this);
        EXPECT_EQ(cleanup().syncDeleteGuard(c.id), c.verdict);
    }
}

TEST_F(MeetingCleanupTest, RecordSyncDeletesKeepsSafeIdsOnceAndRespectsPendingDeletes) {
    // The ids hold a path separator, a parent reference and 129 characters, one more than the
    // longest id accepted for an audio folder. With none left to record, not even the folder may
    // be created.
    cleanup().recordSyncDeletes({"a/b", "..", std::string(129, 'x')}, std::nullopt);
    EXPECT_FALSE(present(pendingPath()));
    EXPECT_FALSE(present(meetingsDir()));

    const Task protect{.kind = Kind::protect,
                       .meetingID = "p",
                       .steps = {Step::audio},
                       .profile = Profile::plenth};
    const Task del{.kind = Kind::delete_, .meetingID = "d", .steps = {Step::journal}};
    writePending({protect, del});
    // Of these five entries two lead to a new task: "a/b" is unsafe, the second "s" is a repeat,
    // and "d" already has a pending delete that covers it.
    cleanup().recordSyncDeletes({"s", "a/b", "s", "d", "p"}, root() / "export");
    const std::string folder = (root() / "export").string();
    // Old tasks keep their places and new ones follow in the order given. A pending protect does
    // not suppress the sync delete, so "p" holds two tasks of different kinds.
    const std::vector<Task> expected{
        protect,
        del,
        {.kind = Kind::syncDelete, .meetingID = "s", .steps = kAllSteps, .exportFolder = folder},
        {.kind = Kind::syncDelete, .meetingID = "p", .steps = kAllSteps, .exportFolder = folder}};
    EXPECT_EQ(cleanup().pending(), expected);
    // Recording "s" again without a folder must not replace the stored task, or the export folder
    // it remembers would be lost.
    cleanup().recordSyncDeletes({"s", "d"}, std::nullopt);
    EXPECT_EQ(cleanup().pending(), expected);

    writeFile(pendingPath(), "{}");
    // A file that cannot be decoded raises an error and is not replaced by a fresh list, which
    // would drop whatever tasks it held.
    EXPECT_THROW(cleanup().recordSyncDeletes({"s"}, std::nullopt), JsonError);
    EXPECT_EQ(readFile(pendingPath()), "{}");
    fs::remove(pendingPath());
    // A folder at the path cannot be read as a file at all, so the error is a FileError and not a
    // JsonError.
    fs::create_directories(pendingPath());
    EXPECT_THROW(cleanup().recordSyncDeletes({"s"}, std::nullopt), FileError);
}

TEST_F(MeetingCleanupTest, GuardedSyncDeletesDeleteNothingAndDropTheirTask) {
    (void)database->save(finished("st", Profile::privat), kNow);
    // The second task belongs to another meeting and shows that dropping the first one leaves the
    // rest of the file intact.
    writePending({Task{.kind = Kind::syncDelete, .meetingID = "st", .steps = kAllSteps},
                  Task{.kind = Kind::delete_, .meetingID = "x", .steps = {Step::audio}}});
    bool called = false;
    const auto [verdict, outcome] =
        cleanup().applySyncDelete("st", std::nullopt, kNow, [&] { called = true; });
    EXPECT_EQ(verdict, Guard::stale);
    EXPECT_EQ(outcome, Outcome{});
    // The callback announces a deletion, so a refused sync delete must not trigger it.
    EXPECT_FALSE(called);
    EXPECT_TRUE(database->hasStandardCopy("st"));
    EXPECT_EQ(
        cleanup().pending(),
        (std::vector<Task>{{.kind = Kind::delete_, .meetingID = "x", .steps = {Step::audio}}}));

    // An unreadable pending file is reported and left alone.
    writeFile(pendingPath(), "{}");
    // The standard row is still there, so the verdict stays stale, whereas an undecodable pending
    // file without such a row gives unverifiable. The flag checked below tells the caller that the
    // task could not be dropped.
    const auto damaged = cleanup().applySyncDelete("st", std::nullopt, kNow, {});
    EXPECT_EQ(damaged.first, Guard::stale);
    EXPECT_TRUE(damaged.second.pendingNotSaved);
    EXPECT_EQ(readFile(pendingPath()), "{}");
}

TEST_F(MeetingCleanupTest, AnUnverifiableSyncDeleteIsParkedAndRetriedFromScratch) {
    writeFile(meetingsDir() / "u.sealed", "garbage");
    const auto [verdict, outcome] = cleanup().applySyncDelete("u", std::nullopt, kNow, {});
    EXPECT_EQ(verdict, Guard::unverifiable);
    // The steps count as deferred and not as failed, because none of them was tried.
    EXPECT_EQ(outcome, (Outcome{.deferred = kAllSteps}));
    EXPECT_EQ(
        cleanup().pending(),
        (std::vector<Task>{{.kind = Kind::syncDelete, .meetingID = "u", .steps = kAllSteps}}));
    // Still unverifiable: nothing changes.
    EXPECT_EQ(cleanup().retryPending(std::nullopt, std::nullopt, std::nullopt, kNow).at("u"),
              (Outcome{.deferred = kAllSteps}));
    // The retry must not add a second copy of the parked task.
    EXPECT_EQ(cleanup().pending().size(), 1u);
    // Once the journal reads, the retry deletes.
    fs::remove(meetingsDir() / "u.sealed");
    // A readable journal with an open profile turns the verdict into proceed. The retry judges the
    // meeting anew and does not reuse the verdict from when it was parked.
    saveJournal(finished("u", Profile::mireth));
    EXPECT_EQ(cleanup().retryPending(std::nullopt, std::nullopt, std::nullopt, kNow).at("u"),
              Outcome{});
    EXPECT_FALSE(present(meetingsDir() / "u.sealed"));
    EXPECT_FALSE(present(pendingPath()));
}

TEST_F(MeetingCleanupTest, AProceedingSyncDeleteWarnsOnceBeforeDeletingAndRunsOnlyStoredSteps) {
    Meeting meeting = finished("p1", Profile::mireth);
    saveJournal(meeting);
    share(meeting);
    makeAudio(Profile::mireth, "p1", "mic/a.wav");
    int calls = 0;
    // The checks inside the callback prove the order: journal and share still exist when it runs.
    // The counter proves that it ran at all, since these checks would otherwise be skipped
    // silently.
    const auto [verdict, outcome] = cleanup().applySyncDelete("p1", std::nullopt, kNow, [&] {
        ++calls;
        EXPECT_TRUE(present(meetingsDir() / "p1.sealed"));
        EXPECT_TRUE(shares->isShared("p1"));
    });
    EXPECT_EQ(verdict, Guard::proceed);
    EXPECT_EQ(outcome, Outcome{});
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(present(meetingsDir() / "p1.sealed"));
    EXPECT_FALSE(shares->isShared("p1"));
    EXPECT_FALSE(present(audioFolder(Profile::mireth, "p1")));

    // A stored sync delete with only the audio step left runs that step alone.
    saveJournal(finished("p2", Profile::mireth));
    // The meeting has both a journal and audio, so a retry that ran more than the stored audio
    // step would show as a missing journal.
    makeAudio(Profile::mireth, "p2", "mic/a.wav");
    writePending({Task{.kind = Kind::syncDelete, .meetingID = "p2", .steps = {Step::audio}}});
    EXPECT_TRUE(
        cleanup()
            .retryPending(std::nullopt, std::nullopt, std::set<Kind>{Kind::syncDelete}, kNow)
            .at("p2")
            .ok());
    EXPECT_FALSE(present(audioFolder(Profile::mireth, "p2")));
    EXPECT_TRUE(present(meetingsDir() / "p2.sealed"));
    EXPECT_FALSE(present(pendingPath()));
}

TEST_F(MeetingCleanupTest, ASyncDeleteWhoseExportFailsRetriesOnlyTheExport) {
    const Meeting meeting = finished("e1", Profile::mireth);
    saveJournal(meeting);
    makeAudio(Profile::mireth, "e1", "mic/a.wav");
    const Path bundle = exportBundle(meeting);
    const Path stray = root() / "stray";
    // The real export folder is moved aside and a plain file takes its name, so the export step
    // fails while the bundle survives for the second half of the test.
    fs::rename(exportDir(), stray);
    writeFile(exportDir(), "not a folder");

    const auto [verdict, outcome] = cleanup().applySyncDelete("e1", exportDir(), kNow, {});
    EXPECT_EQ(verdict, Guard::proceed);
    EXPECT_EQ(outcome.failed, std::vector<Step>{Step::export_});
    // The finished steps are gone from the task. The folder is stored with it because retryPending
    // takes no export folder of its own.
    EXPECT_EQ(cleanup().pending(), (std::vector<Task>{{.kind = Kind::syncDelete,
                                                       .meetingID = "e1",
                                                       .steps = {Step::export_},
                                                       .exportFolder = exportDir().string()}}));
    EXPECT_FALSE(present(meetingsDir() / "e1.sealed"));

    // The journal reappears (say from a backup) while the bundle is back in place: the retry
    // runs the export step only.
    saveJournal(meeting);
    // The file has to go first, since a folder cannot be renamed onto an existing plain file.
    fs::remove(exportDir());
    fs::rename(stray, exportDir());
    EXPECT_TRUE(
        cleanup().retryPending(std::nullopt, std::nullopt, std::nullopt, kNow).at("e1").ok());
    EXPECT_FALSE(present(bundle));
    // The task no longer lists the journal step, so the journal that came back is left alone.
    EXPECT_TRUE(present(meetingsDir() / "e1.sealed"));
    EXPECT_FALSE(present(pendingPath()));
}
}  // namespace
}  // namespace varn
