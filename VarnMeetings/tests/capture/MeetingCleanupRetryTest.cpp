/*
 * Exercises the retry of stored cleanup tasks and the removal of video files that have expired or
 * were left half written. The retry tests write a task list straight into the pending file, call
 * retryPending and compare two results: the outcomes keyed by meeting id and the tasks still
 * stored afterwards. The sweep tests put a record and a video file in place, run
 * sweepExpiredVideos and compare its report with the disk and the record. Time reaches the code as
 * an argument or through an Env, so no expectation depends on the machine's clock.
 */
#include "MeetingCleanupFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "varn/platform/ManualEnv.h"

// Retries of the pending tasks and the sweep of expired videos.

namespace varn {
namespace {

namespace fs = std::filesystem;
using testing::MeetingCleanupTest;
using testing::readFile;
using testing::writeFile;

// Runs one task list through different filters. Each case rewrites the pending file first, because
// the retry before it has dropped the tasks that it finished.
TEST_F(MeetingCleanupTest, RetrySelectsTasksByMeetingAndKind) {
    // Each task has its own meeting id, so the ids in the results tell which tasks ran. The test
    // creates nothing for these meetings, and a step that finds nothing to clean still has to
    // succeed.
    const std::vector<Task> tasks{
        {.kind = Kind::delete_, .meetingID = "d", .steps = {Step::journal}},
        {.kind = Kind::protect,
         .meetingID = "p",
         .steps = {Step::share},
         .profile = Profile::privat},
        {.kind = Kind::syncDelete, .meetingID = "s", .steps = {Step::audio}}};
    struct Case {
        const char* name;
        std::optional<std::string> only, except;
        // An absent set and an empty set differ: with nullopt the kinds are not filtered, as in
        // "all", while an empty set selects no task, as in "no kinds".
        std::optional<std::set<Kind>> kinds;
        std::set<std::string> retried;
    };
    const std::vector<Case> cases{
        {"all", std::nullopt, std::nullopt, std::nullopt, {"d", "p", "s"}},
        {"only", "p", std::nullopt, std::nullopt, {"p"}},
        {"except", std::nullopt, "d", std::nullopt, {"p", "s"}},
        {"sync deletes", std::nullopt, std::nullopt, std::set<Kind>{Kind::syncDelete}, {"s"}},
        {"no kinds", std::nullopt, std::nullopt, std::set<Kind>{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writePending(tasks);
        const auto results = cleanup().retryPending(c.only, c.except, c.kinds, kNow);
        std::set<std::string> retried;
        for (const auto& [id, outcome] : results) {
            retried.insert(id);
            EXPECT_TRUE(outcome.ok()) << id;
        }
        EXPECT_EQ(retried, c.retried);
        // Tasks that were filtered out must survive unchanged and in their old order, since
        // vectors compare element by element. With "d" excepted, "p" and "s" run and the list left
        // is just "d".
        std::vector<Task> left;
        for (const Task& task : tasks) {
            if (!c.retried.contains(task.meetingID)) left.push_back(task);
        }
        EXPECT_EQ(cleanup().pending(), left);
        // A filtered case leaves its tasks in the file. Where the retry has already removed the
        // file, remove returns false and does not throw.
        fs::remove(pendingPath());
    }
}

// The test stores a shared meeting with a database row and audio but no journal, so the journal
// step has no record to rewrite.
TEST_F(MeetingCleanupTest, RetryingAProtectWhoseJournalIsGone) {
    Meeting meeting = finished("g", Profile::privat);
    share(meeting);
    (void)database->save(meeting, kNow);
    makeAudio(Profile::privat, "g", "mic/a.wav");
    writePending({Task{.kind = Kind::protect,
                       .meetingID = "g",
                       .steps = {Step::share, Step::journal, Step::database, Step::audio},
                       .profile = Profile::kunde}});
    const auto results = cleanup().retryPending(std::nullopt, std::nullopt, std::nullopt, kNow);
    // Fields that are not named here keep their defaults, so the comparison also demands that the
    // missing journal counts neither as failed nor as deferred.
    EXPECT_EQ(results.at("g"), (Outcome{.standardChanged = true}));
    EXPECT_FALSE(shares->isShared("g"));
    EXPECT_FALSE(database->hasStandardCopy("g"));
    // The value kunde appears only in the task, as the saved row says privat. The audio target is
    // therefore taken from the task.
    EXPECT_TRUE(present(audioFolder(Profile::kunde, "g") / "mic/a.wav"));
    EXPECT_FALSE(present(pendingPath()));
}

TEST_F(MeetingCleanupTest, RetryingAProtectTowardALooserProfileKeepsTheStoredProfile) {
    saveJournal(finished("l", Profile::plenth));
    makeAudio(Profile::plenth, "l", "mic/a.wav");
    // The record holds plenth and the task asks for kunde, so obeying the task would loosen the
    // record. Its journal step must succeed without doing that.
    writePending({Task{.kind = Kind::protect,
                       .meetingID = "l",
                       .steps = {Step::journal, Step::audio},
                       .profile = Profile::kunde}});
    const auto results = cleanup().retryPending(std::nullopt, std::nullopt, std::nullopt, kNow);
    EXPECT_TRUE(results.at("l").ok());
    EXPECT_EQ(archive().loadMeeting("l")->profile, Profile::plenth);
    EXPECT_TRUE(present(audioFolder(Profile::kunde, "l") / "mic/a.wav"));

    // A protect toward a stricter profile rewrites the record.
    saveJournal(finished("t", Profile::privat));
    writePending({Task{.kind = Kind::protect,
                       .meetingID = "t",
                       .steps = {Step::journal},
                       .profile = Profile::plenth}});
    EXPECT_TRUE(
        cleanup().retryPending(std::nullopt, std::nullopt, std::nullopt, kNow).at("t").ok());
    EXPECT_EQ(archive().loadMeeting("t")->profile, Profile::plenth);

    // A running meeting's video is capped from the cleanup's Env time, not the machine's.
    Meeting running = testing::bareMeeting("r", testing::kMarchFirst, Profile::privat);
    // The record names a video but the test sets no expiry, so the expiry checked below has to
    // come from the retry.
    running.videoFileName = "video.mp4";
    saveJournal(running);
    writePending({Task{.kind = Kind::protect,
                       .meetingID = "r",
                       .steps = {Step::journal},
                       .profile = Profile::kunde}});
    // The clock runs 100 ahead of the kNow passed to retryPending, which makes the two sources of
    // time distinguishable: an expiry of kNow + kDay would mean that the argument was used.
    const ManualEnv env(kNow + 100);
    const MeetingCleanup clocked(archive(), database, shares, audioRoot(), std::nullopt, env);
    EXPECT_TRUE(clocked.retryPending(std::nullopt, std::nullopt, std::nullopt, kNow).at("r").ok());
    const std::optional<Meeting> capped = archive().loadMeeting("r");
    // Stops the test here if the record did not load, since the lines below dereference the
    // optional.
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->profile, Profile::kunde);
    EXPECT_EQ(capped->videoExpiresAt, kNow + 100 + testing::kDay)
        << "kunde keeps audio for one day";
}

TEST_F(MeetingCleanupTest, AFailingRetryStepStaysPending) {
    // A plain file where the profile's folder belongs makes the move out of mireth fail without
    // touching permissions.
    writeFile(audioRoot() / "kunde", "in the way");
    makeAudio(Profile::mireth, "f", "mic/a.wav");
    const Task task{.kind = Kind::protect,
                    .meetingID = "f",
                    .steps = {Step::share, Step::audio},
                    .profile = Profile::kunde};
    writePending({task});
    const auto results = cleanup().retryPending(std::nullopt, std::nullopt, std::nullopt, kNow);
    // Nothing was shared for "f", so the share step succeeds and only the audio step is reported.
    EXPECT_EQ(results.at("f").failed, std::vector<Step>{Step::audio});
    // The stored task shrinks from share and audio to audio alone. It keeps its profile, which the
    // next retry needs to know where the audio goes.
    EXPECT_EQ(cleanup().pending(), (std::vector<Task>{{.kind = Kind::protect,
                                                       .meetingID = "f",
                                                       .steps = {Step::audio},
                                                       .profile = Profile::kunde}}));
}

// --- Expired videos ---

class VideoSweepTest : public MeetingCleanupTest {
protected:
    // Saves a journal that names the video and its expiry, and puts a matching file under the same
    // profile. It writes no database row, so a row found after a sweep was written by that sweep.
    Meeting withVideo(const std::string& id, Profile profile, Timestamp expires) {
        Meeting meeting = finished(id, profile);
        meeting.videoFileName = "video.mp4";
        meeting.videoRetentionDays = 3;
        meeting.videoExpiresAt = expires;
        saveJournal(meeting);
        makeAudio(profile, id, "video.mp4", "mp4");
        return meeting;
    }
};

TEST_F(VideoSweepTest, ExpiredVideosGoAndTheirRecordsAreCleared) {
    withVideo("due", Profile::mireth, kNow);  // expiring now counts
    withVideo("later", Profile::mireth, kNow + 1);
    // A second copy lies under a profile that the record does not name. The sweep must find it
    // too, yet report "due" only once.
    makeAudio(Profile::plenth, "due", "video.mp4", "stray copy");
    const MeetingCleanup::VideoSweep sweep = cleanup().sweepExpiredVideos(kNow, std::nullopt);
    EXPECT_EQ(sweep, (MeetingCleanup::VideoSweep{.removed = {"due"}, .standardChanged = true}));
    EXPECT_FALSE(present(audioFolder(Profile::mireth, "due") / "video.mp4"));
    EXPECT_FALSE(present(audioFolder(Profile::plenth, "due") / "video.mp4"));
    EXPECT_TRUE(present(audioFolder(Profile::mireth, "later") / "video.mp4"));
    const Meeting cleared = *archive().loadMeeting("due");
    EXPECT_FALSE(cleared.videoFileName);
    EXPECT_FALSE(cleared.videoExpiresAt);
    // Only the file name and the expiry are cleared; the chosen retention of three days outlives
    // the video.
    EXPECT_EQ(cleared.videoRetentionDays, 3);
    EXPECT_TRUE(database->hasStandardCopy("due"));
    // With the record cleared, a second sweep at the same time has nothing to report, and "later"
    // is still one tick short of expiring.
    EXPECT_EQ(cleanup().sweepExpiredVideos(kNow, std::nullopt), MeetingCleanup::VideoSweep{});
}

TEST_F(VideoSweepTest, PartialsGoWhateverTheirAgeExceptTheNamedMeetings) {
    // Neither "a" nor "b" has a record, so a partial file has to be found by looking through the
    // folders.
    makeAudio(Profile::plenth, "a", "video.part.mp4");
    makeAudio(Profile::mireth, "b", "video.part.mp4");
    makeAudio(Profile::kunde, "busy", "video.part.mp4");
    makeAudio(Profile::kunde, "c", "mic/a.wav");
    // A stray file in place of a profile folder must neither stop the sweep nor show up as a
    // failure.
    writeFile(audioRoot() / "privat", "not a folder");
    // This video expired before kNow, so passing "busy" to the sweep is the only thing that keeps
    // it.
    withVideo("busy", Profile::kunde, kNow - 10);
    const MeetingCleanup::VideoSweep sweep = cleanup().sweepExpiredVideos(kNow, "busy");
    // The count of two is "a" and "b". The partial of "busy" is spared, and the audio of "c" is no
    // video.
    EXPECT_EQ(sweep, (MeetingCleanup::VideoSweep{.partialsRemoved = 2}));
    EXPECT_FALSE(present(audioFolder(Profile::plenth, "a") / "video.part.mp4"));
    EXPECT_TRUE(present(audioFolder(Profile::kunde, "busy") / "video.part.mp4"));
    EXPECT_TRUE(present(audioFolder(Profile::kunde, "busy") / "video.mp4"));
    EXPECT_TRUE(archive().loadMeeting("busy")->videoFileName);
    EXPECT_TRUE(present(audioFolder(Profile::kunde, "c") / "mic/a.wav"));
}

TEST_F(VideoSweepTest, AFailedRemovalOrAHeldMeetingKeepsTheRecordFields) {
    withVideo("stuck", Profile::mireth, kNow - 1);
    fs::remove(audioFolder(Profile::mireth, "stuck") / "video.mp4");
    // A folder with something in it now bears the video's name, so it cannot be removed the way a
    // single file can.
    fs::create_directories(audioFolder(Profile::mireth, "stuck") / "video.mp4" / "x");
    withVideo("held", Profile::privat, kNow - 1);
    // The pending delete makes "held" a held meeting: its video file still goes, but its record
    // must not be rewritten while the delete is open.
    writePending({Task{.kind = Kind::delete_, .meetingID = "held", .steps = {Step::export_}}});

    const MeetingCleanup::VideoSweep sweep = cleanup().sweepExpiredVideos(kNow, std::nullopt);
    EXPECT_EQ(sweep.failed, std::vector<std::string>{"stuck"});
    EXPECT_EQ(sweep.removed, std::vector<std::string>{"held"});
    // Neither record was cleared, one because its removal failed and one because it is held, so no
    // standard row changed.
    EXPECT_FALSE(sweep.standardChanged);
    EXPECT_TRUE(archive().loadMeeting("stuck")->videoFileName);
    EXPECT_TRUE(archive().loadMeeting("held")->videoExpiresAt);
    EXPECT_FALSE(present(audioFolder(Profile::privat, "held") / "video.mp4"));
    // Held again on the next sweep, so reported again.
    EXPECT_EQ(cleanup().sweepExpiredVideos(kNow, std::nullopt).removed,
              std::vector<std::string>{"held"});
    // An unreadable pending file holds every meeting.
    writeFile(pendingPath(), "{}");
    withVideo("other", Profile::privat, kNow - 1);
    (void)cleanup().sweepExpiredVideos(kNow, std::nullopt);
    EXPECT_TRUE(archive().loadMeeting("other")->videoFileName);
}

}  // namespace
}  // namespace varn
