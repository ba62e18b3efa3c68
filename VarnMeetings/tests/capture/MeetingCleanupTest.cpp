/*
 * Exercises where a meeting's data lives and the operations that delete it, move it to a protected
 * profile or release it to the standard store. The tests prepare shares, database rows, journals,
 * audio folders and export bundles through the fixture, run one operation and check each place it
 * should have touched. Steps are independent: one that fails is reported while the others still
 * run. Delete and protect also write unfinished steps to the pending file, from which retryPending
 * completes them, while release only reports them. The last helpers tested are the ones that
 * number clashing file names and merge folders.
 */
#include "MeetingCleanupFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Places of a meeting, delete, protect and release.

namespace varn {
namespace {

namespace fs = std::filesystem;
using testing::MeetingCleanupTest;
using testing::readFile;
using testing::writeFile;

TEST_F(MeetingCleanupTest, DefaultLocationAndAudioFolders) {
    EXPECT_EQ(cleanup().pendingURL(), pendingPath());
    const Path custom = root() / "elsewhere" / "p.json";
    // An explicit path given to the constructor replaces the default location of the pending file.
    EXPECT_EQ(MeetingCleanup(archive(), database, shares, audioRoot(), custom).pendingURL(),
              custom);
    EXPECT_EQ(cleanup().audioDirectory(Profile::kunde, "m_1"), audioRoot() / "kunde" / "m_1");
    // These ids would leave the audio root or make awkward folder names, for example through a
    // separator, a parent reference, a letter outside ASCII or too many characters.
    for (const std::string& id : {std::string("a/b"), std::string(129, 'x'), std::string(),
                                  std::string(".."), std::string("ü")}) {
        // A bad id yields no path instead of an error, so callers must check the optional before
        // they use it.
        EXPECT_FALSE(cleanup().audioDirectory(Profile::plenth, id)) << id;
        EXPECT_FALSE(cleanup().videoURL(Profile::plenth, id, MeetingCleanup::VideoFile::partial));
    }
    // The limit is inclusive: 128 characters still give a folder, and the 129 above do not.
    EXPECT_TRUE(cleanup().audioDirectory(Profile::plenth, std::string(128, 'x')));
    EXPECT_EQ(cleanup().videoURL(Profile::mireth, "m", MeetingCleanup::VideoFile::partial),
              audioRoot() / "mireth" / "m" / "video.part.mp4");
    EXPECT_EQ(cleanup().videoURL(Profile::mireth, "m", MeetingCleanup::VideoFile::finished),
              audioRoot() / "mireth" / "m" / "video.mp4");
}

// --- Delete ---

TEST_F(MeetingCleanupTest, DeletingAMeetingThatExistsNowhereSucceedsWithoutAPendingFile) {
    // A place that holds nothing counts as cleaned, so deleting twice or deleting an unknown id is
    // harmless and leaves no task behind.
    EXPECT_EQ(cleanup().delete_("ghost", std::nullopt, kNow), Outcome{});
    EXPECT_FALSE(present(pendingPath()));
}

TEST_F(MeetingCleanupTest, DeleteRemovesTheMeetingFromEveryPlace) {
    Meeting meeting = finished("m-1", Profile::kunde);
    share(meeting);
    (void)database->save(meeting, kNow);
    saveJournal(meeting);
    makeAudio(Profile::kunde, "m-1", "mic/a.wav");
    // This folder lies under a profile the meeting does not have. Delete must look through the
    // other profiles as well, or audio left by an unfinished move would stay behind.
    makeAudio(Profile::privat, "m-1", "system/b.wav");
    const Path bundle = exportBundle(meeting);
    // The word must be found before the delete; otherwise the empty search afterwards would prove
    // nothing about the index.
    ASSERT_EQ(search(VarnDatabase::Kind::protected_, "Zitronenfalter").size(), 1u);

    const Outcome outcome = cleanup().delete_("m-1", exportDir(), kNow);
    EXPECT_EQ(outcome, Outcome{});  // the row was in the protected database
    EXPECT_FALSE(shares->isShared("m-1"));
    EXPECT_FALSE(database->hasProtectedCopy("m-1"));
    EXPECT_TRUE(search(VarnDatabase::Kind::protected_, "Zitronenfalter").empty());
    EXPECT_FALSE(present(meetingsDir() / "m-1.sealed"));
    EXPECT_FALSE(present(audioFolder(Profile::kunde, "m-1")));
    EXPECT_FALSE(present(audioFolder(Profile::privat, "m-1")));
    EXPECT_FALSE(present(bundle));
    // Asks the exporter too, so a bundle for this id under another name would also be noticed.
    EXPECT_TRUE(GranolaBundleExporter::exportURLs("m-1", exportDir()).empty());
    EXPECT_FALSE(present(pendingPath()));

    // A standard row going is reported.
    (void)database->save(finished("m-2", Profile::mireth), kNow);
    // The flag depends on which database held the row: mireth goes to the standard one, so this
    // delete reports a change and the one above did not.
    EXPECT_TRUE(cleanup().delete_("m-2", std::nullopt, kNow).standardChanged);
    EXPECT_TRUE(search(VarnDatabase::Kind::standard, "Zitronenfalter").empty());
}

// Each case blocks one place the way a damaged data folder would; the step fails alone, is
// recorded, and a retry finishes it once the obstacle is gone.
TEST_F(MeetingCleanupTest, AFailedDeleteStepIsRecordedAndRetried) {
    struct Case {
        const char* name;
        Step step;
        std::function<Path(MeetingCleanupTest&)> block;  // returns what to remove again
    };
    const std::vector<Case> cases{
        {"share lock", Step::share,
         [](MeetingCleanupTest& t) {
             // The lock path becomes a folder with something in it, so it can be neither opened as
             // a file nor removed as one.
             const Path lock = t.shares->lockURL();
             fs::create_directories(lock / "x");
             return lock;
         }},
        {"database", Step::database,
         [](MeetingCleanupTest& t) {
             const Path store = t.dataDir() / "varn-protected.db";
             fs::create_directories(store / "x");
             return store;
         }},
        {"journal", Step::journal,
         [](MeetingCleanupTest& t) {
             const Path sealed = t.meetingsDir() / "m-3.sealed";
             fs::create_directories(sealed / "x");
             return sealed;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a new database object, created before the obstacle is put in
        // place.
        database = std::make_shared<MeetingDatabase>(dataDir());
        const Path obstacle = c.block(*this);
        const Outcome outcome = cleanup().delete_("m-3", std::nullopt, kNow);
        // The meeting exists nowhere, so the steps that are not blocked have nothing to do and
        // succeed. Only the blocked step may appear.
        EXPECT_EQ(outcome.failed, std::vector<Step>{c.step});
        EXPECT_FALSE(outcome.ok());
        EXPECT_EQ(
            cleanup().pending(),
            (std::vector<Task>{{.kind = Kind::delete_, .meetingID = "m-3", .steps = {c.step}}}));
        // The obstacle is a folder with a child, which a plain remove would refuse to delete.
        fs::remove_all(obstacle);
        // Another new object, so the retry does not depend on anything the first one kept from its
        // failed attempt.
        database = std::make_shared<MeetingDatabase>(dataDir());
        const auto retried = cleanup().retryPending(std::nullopt, std::nullopt, std::nullopt, kNow);
        // A retry that returned nothing would make the lookup below throw, so the size is asserted
        // first.
        ASSERT_EQ(retried.size(), 1u);
        EXPECT_TRUE(retried.at("m-3").ok());
        EXPECT_FALSE(present(pendingPath()));
    }
}

TEST_F(MeetingCleanupTest, AnExportFolderThatCannotBeListedKeepsTheExportStepPending) {
    saveJournal(finished("m-2", Profile::privat));
    writeFile(exportDir(), "a file where the folder should be");
    const Outcome outcome = cleanup().delete_("m-2", exportDir(), kNow);
    EXPECT_EQ(outcome.failed, std::vector<Step>{Step::export_});
    EXPECT_FALSE(outcome.ok());
    // The export failure does not hold back the journal step.
    EXPECT_FALSE(present(meetingsDir() / "m-2.sealed"));
    // The pending file names meetings and folders, so only its owner may read or write it.
    EXPECT_EQ(modeOf(pendingPath()), 0600u);
    // Pins the stored text itself: compact, with keys in alphabetical order, "delete" and "export"
    // without the underscore of the enum names, and no profile key for a delete. The folder is
    // inserted as it stands, which matches only while the path needs no JSON escaping.
    EXPECT_EQ(readFile(pendingPath()), R"([{"exportFolder":")" + exportDir().string() +
                                           R"(","kind":"delete","meetingID":"m-2",)"
                                           R"("steps":["export"]}])");

    fs::remove(exportDir());
    // An empty folder is enough for the step to finish, because it can be listed and holds no
    // bundle for this meeting.
    fs::create_directories(exportDir());
    const auto retried = cleanup().retryPending(std::nullopt, std::nullopt, std::nullopt, kNow);
    EXPECT_EQ(retried, (std::map<std::string, Outcome>{{"m-2", Outcome{}}}));
    EXPECT_FALSE(present(pendingPath()));
}

TEST_F(MeetingCleanupTest, AnUnsafeIdFailsOnlyTheJournalStepOfADelete) {
    // With this id the other steps find nothing to remove and pass. Only the journal step reports
    // it, and the task is stored under the id as given.
    const Outcome outcome = cleanup().delete_("../m", std::nullopt, kNow);
    EXPECT_EQ(outcome.failed, std::vector<Step>{Step::journal});
    EXPECT_EQ(cleanup().pending().at(0).meetingID, "../m");
}

// --- Protect and release ---

TEST_F(MeetingCleanupTest, ProtectWithAudioNotReadyDefersTheAudioAndRecordsTheProfile) {
    Meeting meeting = finished("m-4", Profile::privat);
    share(meeting);
    (void)database->save(meeting, kNow);
    makeAudio(Profile::privat, "m-4", "mic/a.wav");
    // The profile changes after the row, the share and the audio were stored, so the disk still
    // shows privat while the object already says kunde. That is the state in which protect is
    // called.
    ASSERT_TRUE(meeting.changeProfile(Profile::kunde));

    const Outcome outcome = cleanup().protect(meeting, MeetingCleanup::AudioReady::no, kNow);
    EXPECT_TRUE(outcome.failed.empty());
    EXPECT_EQ(outcome.deferred, std::vector<Step>{Step::audio});
    // A deferred step does not make the outcome a failure, so a caller that needs to know about
    // waiting audio must look at deferred and not at ok.
    EXPECT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome.standardChanged);
    EXPECT_FALSE(shares->isShared("m-4"));
    EXPECT_FALSE(database->hasStandardCopy("m-4"));
    // The row moves from one database to the other and is not just deleted.
    EXPECT_TRUE(database->hasProtectedCopy("m-4"));
    EXPECT_EQ(archive().loadMeeting("m-4")->profile, Profile::kunde);
    EXPECT_TRUE(present(audioFolder(Profile::privat, "m-4") / "mic/a.wav"));
    // A deferred step is stored just like a failed one, together with the target profile, so that
    // a retry can move the audio later.
    EXPECT_EQ(cleanup().pending(), (std::vector<Task>{{.kind = Kind::protect,
                                                       .meetingID = "m-4",
                                                       .steps = {Step::audio},
                                                       .profile = Profile::kunde}}));

    // With the audio ready the folder moves and the task goes.
    const Outcome done = cleanup().protect(meeting, MeetingCleanup::AudioReady::yes, kNow);
    EXPECT_TRUE(done.ok());
    EXPECT_TRUE(present(audioFolder(Profile::kunde, "m-4") / "mic/a.wav"));
    EXPECT_FALSE(present(audioFolder(Profile::privat, "m-4")));
    EXPECT_FALSE(present(pendingPath()));
}

TEST_F(MeetingCleanupTest, ProtectKeepsTheShareOfAProfileThatMayStillAskCloudModels) {
    Meeting meeting = finished("m-5", Profile::mireth);
    share(meeting);
    ASSERT_TRUE(meeting.changeProfile(Profile::privat));
    EXPECT_TRUE(cleanup().protect(meeting, MeetingCleanup::AudioReady::yes, kNow).ok());
    // Unlike the move to kunde above, which ended the share, a move from mireth to privat leaves
    // it in place.
    EXPECT_TRUE(shares->isShared("m-5"));
}

TEST_F(MeetingCleanupTest, ProtectingARunningMeetingRemovesItsStandardRow) {
    (void)database->save(finished("m-6", Profile::privat), kNow);
    Meeting running = finished("m-6", Profile::plenth);
    // Without an end time the meeting counts as running. Its old row must still leave the standard
    // database, but no protected row is written for it yet.
    running.endedAt.reset();
    const Outcome outcome = cleanup().protect(running, MeetingCleanup::AudioReady::yes, kNow);
    EXPECT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome.standardChanged);
    EXPECT_FALSE(database->hasStandardCopy("m-6"));
    EXPECT_FALSE(database->hasProtectedCopy("m-6"));
}

TEST_F(MeetingCleanupTest, ProtectMergesAudioFoldersAndNumbersClashingFiles) {
    // The target already has a file of the same name, and two other profiles bring one each, so
    // two clashes have to be resolved without losing a recording.
    makeAudio(Profile::plenth, "m-7", "mic/a.wav", "target");
    makeAudio(Profile::kunde, "m-7", "mic/a.wav", "moved");
    // A hidden file has to move as well, or its old folder would not be empty and could not go
    // away.
    makeAudio(Profile::kunde, "m-7", "mic/.hidden", "h");
    makeAudio(Profile::mireth, "m-7", "system/s.wav", "sys");
    makeAudio(Profile::mireth, "m-7", "mic/a.wav", "third");
    const Meeting meeting = finished("m-7", Profile::plenth);
    EXPECT_TRUE(cleanup().protect(meeting, MeetingCleanup::AudioReady::yes, kNow).ok());
    const Path target = audioFolder(Profile::plenth, "m-7");
    EXPECT_EQ(readFile(target / "mic/a.wav"), "target");
    // The file already in the target keeps its name and the others get the next free number. The
    // kunde folder is merged before the mireth one, which gives a-2 and then a-3.
    EXPECT_EQ(readFile(target / "mic/a-2.wav"), "moved");
    EXPECT_EQ(readFile(target / "mic/a-3.wav"), "third");
    EXPECT_EQ(readFile(target / "mic/.hidden"), "h");
    EXPECT_EQ(readFile(target / "system/s.wav"), "sys");
    EXPECT_FALSE(present(audioFolder(Profile::kunde, "m-7")));
    EXPECT_FALSE(present(audioFolder(Profile::mireth, "m-7")));
}

TEST_F(MeetingCleanupTest, AFailedProtectStepIsRecordedWithTheProfileUnlessADeleteIsPending) {
    writeFile(audioRoot() / "kunde", "not a folder");
    makeAudio(Profile::privat, "m-8", "mic/a.wav");
    const Meeting meeting = finished("m-8", Profile::kunde);
    const Outcome outcome = cleanup().protect(meeting, MeetingCleanup::AudioReady::yes, kNow);
    EXPECT_EQ(outcome.failed, std::vector<Step>{Step::audio});
    EXPECT_EQ(cleanup().pending(), (std::vector<Task>{{.kind = Kind::protect,
                                                       .meetingID = "m-8",
                                                       .steps = {Step::audio},
                                                       .profile = Profile::kunde}}));

    // The stored delete lists only the share step, so a merged or added audio step would show up
    // in the comparison.
    const Task pendingDelete{.kind = Kind::delete_, .meetingID = "m-8", .steps = {Step::share}};
    writePending({pendingDelete});
    // The audio step fails again and the caller is told, but it is not stored: the meeting is
    // about to be deleted, and a later protect must not compete with that.
    EXPECT_FALSE(cleanup().protect(meeting, MeetingCleanup::AudioReady::yes, kNow).ok());
    EXPECT_EQ(cleanup().pending(), std::vector<Task>{pendingDelete});
}

TEST_F(MeetingCleanupTest, FreeNameAndMoveMerging) {
    const Path dir = root() / "names";
    fs::create_directories(dir);
    // The number goes in front of the extension and starts at 2. No a.wav exists here, so the
    // function does not check whether the name it is given is free.
    EXPECT_EQ(MeetingCleanup::freeName(dir / "a.wav"), dir / "a-2.wav");
    EXPECT_EQ(MeetingCleanup::freeName(dir / "b"), dir / "b-2");
    // Only the last extension counts, so "video.part" is the stem and the number follows it.
    EXPECT_EQ(MeetingCleanup::freeName(dir / "video.part.mp4"), dir / "video.part-2.mp4");
    // A leading dot starts the name and not an extension, so the number goes at the end.
    EXPECT_EQ(MeetingCleanup::freeName(dir / ".hidden"), dir / ".hidden-2");
    writeFile(dir / "a-2.wav", "");
    // With a-2.wav taken, the count goes on to 3.
    EXPECT_EQ(MeetingCleanup::freeName(dir / "a.wav"), dir / "a-3.wav");

    // Nothing at the source: nothing happens.
    EXPECT_NO_THROW(MeetingCleanup::moveMerging(dir / "none", dir / "target"));
    EXPECT_FALSE(present(dir / "target"));
    // A file onto a folder is never merged or replaced.
    writeFile(dir / "from", "f");
    fs::create_directories(dir / "to");
    // The folder keeps its name and the file lands beside it under the next free one, here to-2.
    MeetingCleanup::moveMerging(dir / "from", dir / "to");
    EXPECT_EQ(readFile(dir / "to-2"), "f");
    EXPECT_TRUE(fs::is_directory(dir / "to"));
    // A new parent is created privately.
    writeFile(dir / "lone", "l");
    MeetingCleanup::moveMerging(dir / "lone", dir / "new" / "lone");
    EXPECT_EQ(modeOf(dir / "new"), 0700u);
    // A file in the way of the parent fails the move and leaves the source.
    writeFile(dir / "src", "s");
    // The parent of the target would be a-2.wav, which is a plain file, so no folder can be made
    // there. The error must come before the source is touched.
    EXPECT_ANY_THROW(MeetingCleanup::moveMerging(dir / "src", dir / "a-2.wav" / "x"));
    EXPECT_TRUE(present(dir / "src"));
}

TEST_F(MeetingCleanupTest, ReleaseToStandardTouchesOnlyFinishedMeetingsOfTheStandardStore) {
    makeAudio(Profile::kunde, "m-9", "mic/a.wav");
    Meeting running = finished("m-9", Profile::privat);
    running.endedAt.reset();
    // A running meeting is skipped without an error, and the default outcome is the only sign of
    // it.
    EXPECT_EQ(cleanup().releaseToStandard(running, kNow), Outcome{});
    // A kunde meeting belongs to the protected database, so there is nothing to release. The
    // checks below confirm that neither call left a trace.
    EXPECT_EQ(cleanup().releaseToStandard(finished("m-9", Profile::kunde), kNow), Outcome{});
    EXPECT_FALSE(present(meetingsDir() / "m-9.sealed"));
    EXPECT_FALSE(database->hasStandardCopy("m-9"));
    EXPECT_TRUE(present(audioFolder(Profile::kunde, "m-9")));

    // Now the meeting is finished and its profile is open, so the journal and the row are written
    // and the audio leaves the kunde folder.
    const Outcome outcome = cleanup().releaseToStandard(finished("m-9", Profile::privat), kNow);
    EXPECT_EQ(outcome, (Outcome{.standardChanged = true}));
    EXPECT_TRUE(present(meetingsDir() / "m-9.sealed"));
    EXPECT_TRUE(database->hasStandardCopy("m-9"));
    EXPECT_TRUE(present(audioFolder(Profile::privat, "m-9") / "mic/a.wav"));
    EXPECT_FALSE(present(audioFolder(Profile::kunde, "m-9")));
    EXPECT_FALSE(present(pendingPath()));

    // Failures are reported and never recorded.
    writeFile(audioRoot() / "mireth", "in the way");
    // Two obstacles at once: a folder with content where the journal goes, and the plain file
    // above where the mireth audio folder goes.
    fs::create_directories(meetingsDir() / "m-10.sealed" / "x");
    makeAudio(Profile::plenth, "m-10", "mic/a.wav");
    const Outcome failed = cleanup().releaseToStandard(finished("m-10", Profile::mireth), kNow);
    // Both failures are listed, so a failed journal step does not keep the audio step from being
    // tried.
    EXPECT_EQ(failed.failed, (std::vector<Step>{Step::journal, Step::audio}));
    EXPECT_FALSE(present(pendingPath()));
}
}  // namespace
}  // namespace varn
