#include "varn/capture/MeetingCleanup.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../MeetingFixtures.h"
#include "varn/core/VarnDatabase.h"
#include "varn/notes/GranolaBundleExporter.h"
#include "varn/platform/Files.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

namespace fs = std::filesystem;
using Path = fs::path;
using Step = MeetingCleanup::Step;
using Kind = MeetingCleanup::Kind;
using Task = MeetingCleanup::Task;
using Outcome = MeetingCleanup::Outcome;
using Guard = MeetingCleanup::SyncDeleteGuard;
using Profile = MeetingPrivacyProfile;
using testing::readFile;
using testing::writeFile;

constexpr Timestamp kNow = testing::kMarchFirst + 7200;
const std::vector<Step> kAllSteps{Step::share, Step::database, Step::journal, Step::audio,
                                  Step::export_};

mode_t modeOf(const Path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

bool present(const Path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// The cases of the tables below arrange files through the fixture, so its helpers are public.
class MeetingCleanupTest : public testing::SandboxTest {
public:
    void SetUp() override {
        SandboxTest::SetUp();
        key = testing::freshKey();
        database = std::make_shared<MeetingDatabase>(dataDir());
        shares = std::make_shared<AgentShareStore>(meetingsDir() / "agent-shares.json");
    }

    Path dataDir() const { return dataRoot() / "data"; }
    Path meetingsDir() const { return dataDir() / "meetings"; }
    Path audioRoot() const { return dataRoot() / "audio"; }
    Path pendingPath() const { return meetingsDir() / ".pending-cleanup.json"; }
    MeetingArchive archive() const { return MeetingArchive(meetingsDir(), key); }
    MeetingCleanup cleanup() const {
        return MeetingCleanup(archive(), database, shares, audioRoot());
    }

    // A finished meeting with words the full-text index holds.
    static Meeting finished(std::string id, Profile profile) {
        Meeting meeting = testing::bareMeeting(std::move(id), testing::kMarchFirst, profile);
        meeting.endedAt = testing::kMarchFirst + 600;
        meeting.segments.push_back(testing::segment("s1", 0, 3, "Zitronenfalter im Garten"));
        return meeting;
    }

    void saveJournal(const Meeting& meeting) const { ASSERT_TRUE(archive().save(meeting)); }

    Path audioFolder(Profile profile, const std::string& id) const {
        return audioRoot() / std::string(rawValue(profile)) / id;
    }
    void makeAudio(Profile profile, const std::string& id, const std::string& file,
                   const std::string& content = "RIFF") const {
        writeFile(audioFolder(profile, id) / file, content);
    }

    void share(const Meeting& meeting) const {
        Meeting open = meeting;
        open.profile = Profile::privat;
        ASSERT_TRUE(shares->share(open, kNow - 60).has_value());
        ASSERT_TRUE(shares->isShared(meeting.id));
    }

    void writePending(const std::vector<Task>& tasks) const {
        Outcome outcome;
        fs::create_directories(meetingsDir());
        cleanup().writePendingFile(tasks, outcome);
        ASSERT_FALSE(outcome.pendingNotSaved);
    }

    Path exportDir() const { return root() / "export"; }
    // Writes the meeting's bundle into exportDir() and returns its folder.
    Path exportBundle(const Meeting& meeting) const {
        const MeetingSummary summary({}, {}, {}, {}, "extractive-v1");
        const Path url = GranolaBundleExporter::export_(meeting, summary, exportDir(), kNow).url;
        EXPECT_EQ(GranolaBundleExporter::exportURLs(meeting.id, exportDir()).size(), 1u);
        return url;
    }

    std::vector<VarnDatabase::Item> search(VarnDatabase::Kind kind, std::string_view words) const {
        return VarnDatabase::open(kind, dataDir())->search(words, 10);
    }

    std::shared_ptr<InMemoryJournalKey> key;
    std::shared_ptr<MeetingDatabase> database;
    std::shared_ptr<AgentShareStore> shares;
};

// --- Values and the pending file ---

TEST_F(MeetingCleanupTest, TaskJsonIsSortedCompactAndLeavesOutAbsentFields) {
    writePending({Task{.kind = Kind::delete_,
                       .meetingID = "m-1",
                       .steps = {Step::journal, Step::export_},
                       .exportFolder = "/tmp/out"},
                  Task{.kind = Kind::protect,
                       .meetingID = "m-2",
                       .steps = {Step::audio},
                       .profile = Profile::kunde}});
    EXPECT_EQ(readFile(pendingPath()),
              R"([{"exportFolder":"/tmp/out","kind":"delete","meetingID":"m-1",)"
              R"("steps":["journal","export"]},)"
              R"({"kind":"protect","meetingID":"m-2","profile":"kunde","steps":["audio"]}])");
    EXPECT_EQ(modeOf(pendingPath()), 0600u);
    EXPECT_EQ(cleanup().pendingDeletes(), (std::set<std::string>{"m-1"}));
    EXPECT_EQ(cleanup().heldFromMirroring(), (std::set<std::string>{"m-1", "m-2"}));
}

TEST_F(MeetingCleanupTest, DefaultLocationAndAudioFolders) {
    EXPECT_EQ(cleanup().pendingURL(), pendingPath());
    const Path custom = root() / "elsewhere" / "p.json";
    EXPECT_EQ(MeetingCleanup(archive(), database, shares, audioRoot(), custom).pendingURL(),
              custom);
    EXPECT_EQ(cleanup().audioDirectory(Profile::kunde, "m_1"), audioRoot() / "kunde" / "m_1");
    for (const std::string& id : {std::string("a/b"), std::string(129, 'x'), std::string(),
                                  std::string(".."), std::string("ü")}) {
        EXPECT_FALSE(cleanup().audioDirectory(Profile::plenth, id)) << id;
        EXPECT_FALSE(cleanup().videoURL(Profile::plenth, id, MeetingCleanup::VideoFile::partial));
    }
    EXPECT_TRUE(cleanup().audioDirectory(Profile::plenth, std::string(128, 'x')));
    EXPECT_EQ(cleanup().videoURL(Profile::mireth, "m", MeetingCleanup::VideoFile::partial),
              audioRoot() / "mireth" / "m" / "video.part.mp4");
    EXPECT_EQ(cleanup().videoURL(Profile::mireth, "m", MeetingCleanup::VideoFile::finished),
              audioRoot() / "mireth" / "m" / "video.mp4");
}

TEST_F(MeetingCleanupTest, RecordingReplacesTheMeetingsEntriesAndADeleteWinsOverAProtect) {
    const MeetingCleanup c = cleanup();
    Outcome outcome;
    const Task other{.kind = Kind::syncDelete, .meetingID = "other", .steps = {Step::share}};
    const Task del{.kind = Kind::delete_, .meetingID = "m", .steps = {Step::journal}};
    const Task prot{.kind = Kind::protect,
                    .meetingID = "m",
                    .steps = {Step::audio},
                    .profile = Profile::plenth};

    c.recordPending(prot, outcome);
    c.recordPending(other, outcome);
    EXPECT_EQ(c.pending(), (std::vector<Task>{prot, other}));
    // A delete replaces the protect and goes to the end.
    c.recordPending(del, outcome);
    EXPECT_EQ(c.pending(), (std::vector<Task>{other, del}));
    // A later protect of the same meeting is not stored while the delete is pending.
    c.recordPending(prot, outcome);
    EXPECT_EQ(c.pending(), (std::vector<Task>{other, del}));
    // A finished task clears its meeting; the last clear removes the file.
    c.recordPending(Task{.kind = Kind::delete_, .meetingID = "m"}, outcome);
    EXPECT_EQ(c.pending(), (std::vector<Task>{other}));
    c.recordPending(Task{.kind = Kind::syncDelete, .meetingID = "other"}, outcome);
    EXPECT_FALSE(present(pendingPath()));
    EXPECT_FALSE(outcome.pendingNotSaved);
    EXPECT_EQ(modeOf(meetingsDir()), 0700u);
}

TEST_F(MeetingCleanupTest, AnUnreadableOrUndecodableFileIsNeverRewritten) {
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
        EXPECT_TRUE(c.pending().empty());
        EXPECT_TRUE(c.pendingDeletes().empty());
        EXPECT_THROW((void)c.heldFromMirroring(), Error);
        EXPECT_TRUE(c.retryPending(std::nullopt, std::nullopt, std::nullopt, kNow).empty());
        // Even a delete whose steps all succeed cannot clear what it cannot read.
        const Outcome outcome = c.delete_("m-9", std::nullopt, kNow);
        EXPECT_TRUE(outcome.failed.empty());
        EXPECT_TRUE(outcome.pendingNotSaved);
        EXPECT_FALSE(outcome.ok());
        EXPECT_EQ(readFile(pendingPath()), content);
    }
    for (const testing::HostileFile kind : testing::kHostileFiles) {
        SCOPED_TRACE(testing::describe(kind));
        testing::makeHostileFile(pendingPath(), kind);
        EXPECT_TRUE(cleanup().pending().empty());
        EXPECT_THROW((void)cleanup().heldFromMirroring(), Error);
        EXPECT_TRUE(cleanup().delete_("m-9", std::nullopt, kNow).pendingNotSaved);
        fs::remove(pendingPath());
    }
}

TEST_F(MeetingCleanupTest, AnEmptyArrayActsLikeAMissingFileAndUnknownKeysAreIgnored) {
    writeFile(pendingPath(), "[]");
    EXPECT_TRUE(cleanup().heldFromMirroring().empty());
    const Outcome outcome = cleanup().delete_("m", std::nullopt, kNow);
    EXPECT_TRUE(outcome.ok());
    EXPECT_FALSE(present(pendingPath()));

    writeFile(pendingPath(),
              R"([{"kind":"delete","meetingID":"m","steps":["audio"],"later":{"x":1}}])");
    EXPECT_EQ(
        cleanup().pending(),
        (std::vector<Task>{{.kind = Kind::delete_, .meetingID = "m", .steps = {Step::audio}}}));
}

TEST_F(MeetingCleanupTest, AFailedWriteKeepsThePreviousFileAndLeavesNoTemporaryFile) {
    writePending({Task{.kind = Kind::delete_, .meetingID = "m", .steps = {Step::audio}}});
    const std::string before = readFile(pendingPath());
    // The target of the rename is a folder now, under a different pending URL.
    const Path blocked = meetingsDir() / "blocked.json";
    fs::create_directories(blocked / "inside");
    MeetingCleanup c(archive(), database, shares, audioRoot(), blocked);
    Outcome outcome;
    c.writePendingFile({Task{.kind = Kind::delete_, .meetingID = "x", .steps = {Step::share}}},
                       outcome);
    EXPECT_TRUE(outcome.pendingNotSaved);
    for (const auto& entry : fs::directory_iterator(meetingsDir()))
        EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    EXPECT_EQ(readFile(pendingPath()), before);
    // Removing a folder that stands at the pending URL fails too.
    Outcome clearing;
    c.writePendingFile({}, clearing);
    EXPECT_TRUE(clearing.pendingNotSaved);
}

// Two processes recording tasks into one file at the same time keep every task.
TEST_F(MeetingCleanupTest, TwoProcessesRecordingAtOnceKeepEveryTask) {
    constexpr int kTasks = 12;
    fs::create_directories(meetingsDir());
    const MeetingCleanup c = cleanup();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const auto record = [&](const std::string& prefix) {
        bool saved = true;
        for (int i = 0; i < kTasks; ++i) {
            Outcome outcome;
            c.recordPending(Task{.kind = Kind::delete_,
                                 .meetingID = prefix + std::to_string(i),
                                 .steps = {Step::journal}},
                            outcome);
            saved = saved && !outcome.pendingNotSaved;
        }
        return saved;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        char go = 1;
        (void)!::write(ready[1], &go, 1);
        ::_exit(record("child-") ? 0 : 1);
    }
    ::close(ready[1]);
    char go = 0;
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    const bool saved = record("parent-");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(saved);
    EXPECT_EQ(c.pendingDeletes().size(), 2u * kTasks);
}

// --- Delete ---

TEST_F(MeetingCleanupTest, DeletingAMeetingThatExistsNowhereSucceedsWithoutAPendingFile) {
    EXPECT_EQ(cleanup().delete_("ghost", std::nullopt, kNow), Outcome{});
    EXPECT_FALSE(present(pendingPath()));
}

TEST_F(MeetingCleanupTest, DeleteRemovesTheMeetingFromEveryPlace) {
    Meeting meeting = finished("m-1", Profile::kunde);
    share(meeting);
    (void)database->save(meeting, kNow);
    saveJournal(meeting);
    makeAudio(Profile::kunde, "m-1", "mic/a.wav");
    makeAudio(Profile::privat, "m-1", "system/b.wav");
    const Path bundle = exportBundle(meeting);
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
    EXPECT_TRUE(GranolaBundleExporter::exportURLs("m-1", exportDir()).empty());
    EXPECT_FALSE(present(pendingPath()));

    // A standard row going is reported.
    (void)database->save(finished("m-2", Profile::mireth), kNow);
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
        database = std::make_shared<MeetingDatabase>(dataDir());
        const Path obstacle = c.block(*this);
        const Outcome outcome = cleanup().delete_("m-3", std::nullopt, kNow);
        EXPECT_EQ(outcome.failed, std::vector<Step>{c.step});
        EXPECT_FALSE(outcome.ok());
        EXPECT_EQ(
            cleanup().pending(),
            (std::vector<Task>{{.kind = Kind::delete_, .meetingID = "m-3", .steps = {c.step}}}));
        fs::remove_all(obstacle);
        database = std::make_shared<MeetingDatabase>(dataDir());
        const auto retried = cleanup().retryPending(std::nullopt, std::nullopt, std::nullopt, kNow);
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
    EXPECT_FALSE(present(meetingsDir() / "m-2.sealed"));
    EXPECT_EQ(modeOf(pendingPath()), 0600u);
    EXPECT_EQ(readFile(pendingPath()), R"([{"exportFolder":")" + exportDir().string() +
                                           R"(","kind":"delete","meetingID":"m-2",)"
                                           R"("steps":["export"]}])");

    fs::remove(exportDir());
    fs::create_directories(exportDir());
    const auto retried = cleanup().retryPending(std::nullopt, std::nullopt, std::nullopt, kNow);
    EXPECT_EQ(retried, (std::map<std::string, Outcome>{{"m-2", Outcome{}}}));
    EXPECT_FALSE(present(pendingPath()));
}

TEST_F(MeetingCleanupTest, AnUnsafeIdFailsOnlyTheJournalStepOfADelete) {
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
    ASSERT_TRUE(meeting.changeProfile(Profile::kunde));

    const Outcome outcome = cleanup().protect(meeting, MeetingCleanup::AudioReady::no, kNow);
    EXPECT_TRUE(outcome.failed.empty());
    EXPECT_EQ(outcome.deferred, std::vector<Step>{Step::audio});
    EXPECT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome.standardChanged);
    EXPECT_FALSE(shares->isShared("m-4"));
    EXPECT_FALSE(database->hasStandardCopy("m-4"));
    EXPECT_TRUE(database->hasProtectedCopy("m-4"));
    EXPECT_EQ(archive().loadMeeting("m-4")->profile, Profile::kunde);
    EXPECT_TRUE(present(audioFolder(Profile::privat, "m-4") / "mic/a.wav"));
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
    EXPECT_TRUE(shares->isShared("m-5"));
}

TEST_F(MeetingCleanupTest, ProtectingARunningMeetingRemovesItsStandardRow) {
    (void)database->save(finished("m-6", Profile::privat), kNow);
    Meeting running = finished("m-6", Profile::plenth);
    running.endedAt.reset();
    const Outcome outcome = cleanup().protect(running, MeetingCleanup::AudioReady::yes, kNow);
    EXPECT_TRUE(outcome.ok());
    EXPECT_TRUE(outcome.standardChanged);
    EXPECT_FALSE(database->hasStandardCopy("m-6"));
    EXPECT_FALSE(database->hasProtectedCopy("m-6"));
}

TEST_F(MeetingCleanupTest, ProtectMergesAudioFoldersAndNumbersClashingFiles) {
    makeAudio(Profile::plenth, "m-7", "mic/a.wav", "target");
    makeAudio(Profile::kunde, "m-7", "mic/a.wav", "moved");
    makeAudio(Profile::kunde, "m-7", "mic/.hidden", "h");
    makeAudio(Profile::mireth, "m-7", "system/s.wav", "sys");
    makeAudio(Profile::mireth, "m-7", "mic/a.wav", "third");
    const Meeting meeting = finished("m-7", Profile::plenth);
    EXPECT_TRUE(cleanup().protect(meeting, MeetingCleanup::AudioReady::yes, kNow).ok());
    const Path target = audioFolder(Profile::plenth, "m-7");
    EXPECT_EQ(readFile(target / "mic/a.wav"), "target");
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

    const Task pendingDelete{.kind = Kind::delete_, .meetingID = "m-8", .steps = {Step::share}};
    writePending({pendingDelete});
    EXPECT_FALSE(cleanup().protect(meeting, MeetingCleanup::AudioReady::yes, kNow).ok());
    EXPECT_EQ(cleanup().pending(), std::vector<Task>{pendingDelete});
}

TEST_F(MeetingCleanupTest, FreeNameAndMoveMerging) {
    const Path dir = root() / "names";
    fs::create_directories(dir);
    EXPECT_EQ(MeetingCleanup::freeName(dir / "a.wav"), dir / "a-2.wav");
    EXPECT_EQ(MeetingCleanup::freeName(dir / "b"), dir / "b-2");
    EXPECT_EQ(MeetingCleanup::freeName(dir / "video.part.mp4"), dir / "video.part-2.mp4");
    EXPECT_EQ(MeetingCleanup::freeName(dir / ".hidden"), dir / ".hidden-2");
    writeFile(dir / "a-2.wav", "");
    EXPECT_EQ(MeetingCleanup::freeName(dir / "a.wav"), dir / "a-3.wav");

    // Nothing at the source: nothing happens.
    EXPECT_NO_THROW(MeetingCleanup::moveMerging(dir / "none", dir / "target"));
    EXPECT_FALSE(present(dir / "target"));
    // A file onto a folder is never merged or replaced.
    writeFile(dir / "from", "f");
    fs::create_directories(dir / "to");
    MeetingCleanup::moveMerging(dir / "from", dir / "to");
    EXPECT_EQ(readFile(dir / "to-2"), "f");
    EXPECT_TRUE(fs::is_directory(dir / "to"));
    // A new parent is created privately.
    writeFile(dir / "lone", "l");
    MeetingCleanup::moveMerging(dir / "lone", dir / "new" / "lone");
    EXPECT_EQ(modeOf(dir / "new"), 0700u);
    // A file in the way of the parent fails the move and leaves the source.
    writeFile(dir / "src", "s");
    EXPECT_ANY_THROW(MeetingCleanup::moveMerging(dir / "src", dir / "a-2.wav" / "x"));
    EXPECT_TRUE(present(dir / "src"));
}

TEST_F(MeetingCleanupTest, ReleaseToStandardTouchesOnlyFinishedMeetingsOfTheStandardStore) {
    makeAudio(Profile::kunde, "m-9", "mic/a.wav");
    Meeting running = finished("m-9", Profile::privat);
    running.endedAt.reset();
    EXPECT_EQ(cleanup().releaseToStandard(running, kNow), Outcome{});
    EXPECT_EQ(cleanup().releaseToStandard(finished("m-9", Profile::kunde), kNow), Outcome{});
    EXPECT_FALSE(present(meetingsDir() / "m-9.sealed"));
    EXPECT_FALSE(database->hasStandardCopy("m-9"));
    EXPECT_TRUE(present(audioFolder(Profile::kunde, "m-9")));

    const Outcome outcome = cleanup().releaseToStandard(finished("m-9", Profile::privat), kNow);
    EXPECT_EQ(outcome, (Outcome{.standardChanged = true}));
    EXPECT_TRUE(present(meetingsDir() / "m-9.sealed"));
    EXPECT_TRUE(database->hasStandardCopy("m-9"));
    EXPECT_TRUE(present(audioFolder(Profile::privat, "m-9") / "mic/a.wav"));
    EXPECT_FALSE(present(audioFolder(Profile::kunde, "m-9")));
    EXPECT_FALSE(present(pendingPath()));

    // Failures are reported and never recorded.
    writeFile(audioRoot() / "mireth", "in the way");
    fs::create_directories(meetingsDir() / "m-10.sealed" / "x");
    makeAudio(Profile::plenth, "m-10", "mic/a.wav");
    const Outcome failed = cleanup().releaseToStandard(finished("m-10", Profile::mireth), kNow);
    EXPECT_EQ(failed.failed, (std::vector<Step>{Step::journal, Step::audio}));
    EXPECT_FALSE(present(pendingPath()));
}

// --- Sync deletes ---

TEST_F(MeetingCleanupTest, SyncDeleteVerdicts) {
    struct Case {
        const char* name;
        std::string id;
        std::function<void(MeetingCleanupTest&)> arrange;
        Guard verdict;
    };
    const std::vector<Case> cases{
        {"nothing anywhere", "s1", [](MeetingCleanupTest&) {}, Guard::proceed},
        {"unsafe id", "a/b", [](MeetingCleanupTest&) {}, Guard::stale},
        {"standard row beats the journal", "s1",
         [](MeetingCleanupTest& t) {
             (void)t.database->save(finished("s1", Profile::privat), kNow);
             t.saveJournal(finished("s1", Profile::plenth));
         },
         Guard::stale},
        {"pending protect", "s1",
         [](MeetingCleanupTest& t) {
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
        fs::remove_all(dataRoot());
        database = std::make_shared<MeetingDatabase>(dataDir());
        c.arrange(*this);
        EXPECT_EQ(cleanup().syncDeleteGuard(c.id), c.verdict);
    }
}

TEST_F(MeetingCleanupTest, RecordSyncDeletesKeepsSafeIdsOnceAndRespectsPendingDeletes) {
    cleanup().recordSyncDeletes({"a/b", "..", std::string(129, 'x')}, std::nullopt);
    EXPECT_FALSE(present(pendingPath()));
    EXPECT_FALSE(present(meetingsDir()));

    const Task protect{.kind = Kind::protect,
                       .meetingID = "p",
                       .steps = {Step::audio},
                       .profile = Profile::plenth};
    const Task del{.kind = Kind::delete_, .meetingID = "d", .steps = {Step::journal}};
    writePending({protect, del});
    cleanup().recordSyncDeletes({"s", "a/b", "s", "d", "p"}, root() / "export");
    const std::string folder = (root() / "export").string();
    const std::vector<Task> expected{
        protect,
        del,
        {.kind = Kind::syncDelete, .meetingID = "s", .steps = kAllSteps, .exportFolder = folder},
        {.kind = Kind::syncDelete, .meetingID = "p", .steps = kAllSteps, .exportFolder = folder}};
    EXPECT_EQ(cleanup().pending(), expected);
    cleanup().recordSyncDeletes({"s", "d"}, std::nullopt);
    EXPECT_EQ(cleanup().pending(), expected);

    writeFile(pendingPath(), "{}");
    EXPECT_THROW(cleanup().recordSyncDeletes({"s"}, std::nullopt), JsonError);
    EXPECT_EQ(readFile(pendingPath()), "{}");
    fs::remove(pendingPath());
    fs::create_directories(pendingPath());
    EXPECT_THROW(cleanup().recordSyncDeletes({"s"}, std::nullopt), FileError);
}

TEST_F(MeetingCleanupTest, GuardedSyncDeletesDeleteNothingAndDropTheirTask) {
    (void)database->save(finished("st", Profile::privat), kNow);
    writePending({Task{.kind = Kind::syncDelete, .meetingID = "st", .steps = kAllSteps},
                  Task{.kind = Kind::delete_, .meetingID = "x", .steps = {Step::audio}}});
    bool called = false;
    const auto [verdict, outcome] =
        cleanup().applySyncDelete("st", std::nullopt, kNow, [&] { called = true; });
    EXPECT_EQ(verdict, Guard::stale);
    EXPECT_EQ(outcome, Outcome{});
    EXPECT_FALSE(called);
    EXPECT_TRUE(database->hasStandardCopy("st"));
    EXPECT_EQ(
        cleanup().pending(),
        (std::vector<Task>{{.kind = Kind::delete_, .meetingID = "x", .steps = {Step::audio}}}));

    // An unreadable pending file is reported and left alone.
    writeFile(pendingPath(), "{}");
    const auto damaged = cleanup().applySyncDelete("st", std::nullopt, kNow, {});
    EXPECT_EQ(damaged.first, Guard::stale);
    EXPECT_TRUE(damaged.second.pendingNotSaved);
    EXPECT_EQ(readFile(pendingPath()), "{}");
}

TEST_F(MeetingCleanupTest, AnUnverifiableSyncDeleteIsParkedAndRetriedFromScratch) {
    writeFile(meetingsDir() / "u.sealed", "garbage");
    const auto [verdict, outcome] = cleanup().applySyncDelete("u", std::nullopt, kNow, {});
    EXPECT_EQ(verdict, Guard::unverifiable);
    EXPECT_EQ(outcome, (Outcome{.deferred = kAllSteps}));
    EXPECT_EQ(
        cleanup().pending(),
        (std::vector<Task>{{.kind = Kind::syncDelete, .meetingID = "u", .steps = kAllSteps}}));
    // Still unverifiable: nothing changes.
    EXPECT_EQ(cleanup().retryPending(std::nullopt, std::nullopt, std::nullopt, kNow).at("u"),
              (Outcome{.deferred = kAllSteps}));
    EXPECT_EQ(cleanup().pending().size(), 1u);
    // Once the journal reads, the retry deletes.
    fs::remove(meetingsDir() / "u.sealed");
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
    fs::rename(exportDir(), stray);
    writeFile(exportDir(), "not a folder");

    const auto [verdict, outcome] = cleanup().applySyncDelete("e1", exportDir(), kNow, {});
    EXPECT_EQ(verdict, Guard::proceed);
    EXPECT_EQ(outcome.failed, std::vector<Step>{Step::export_});
    EXPECT_EQ(cleanup().pending(), (std::vector<Task>{{.kind = Kind::syncDelete,
                                                       .meetingID = "e1",
                                                       .steps = {Step::export_},
                                                       .exportFolder = exportDir().string()}}));
    EXPECT_FALSE(present(meetingsDir() / "e1.sealed"));

    // The journal reappears (say from a backup) while the bundle is back in place: the retry
    // runs the export step only.
    saveJournal(meeting);
    fs::remove(exportDir());
    fs::rename(stray, exportDir());
    EXPECT_TRUE(
        cleanup().retryPending(std::nullopt, std::nullopt, std::nullopt, kNow).at("e1").ok());
    EXPECT_FALSE(present(bundle));
    EXPECT_TRUE(present(meetingsDir() / "e1.sealed"));
    EXPECT_FALSE(present(pendingPath()));
}

// --- Retries ---

TEST_F(MeetingCleanupTest, RetrySelectsTasksByMeetingAndKind) {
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
        std::vector<Task> left;
        for (const Task& task : tasks) {
            if (!c.retried.contains(task.meetingID)) left.push_back(task);
        }
        EXPECT_EQ(cleanup().pending(), left);
        fs::remove(pendingPath());
    }
}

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
    EXPECT_EQ(results.at("g"), (Outcome{.standardChanged = true}));
    EXPECT_FALSE(shares->isShared("g"));
    EXPECT_FALSE(database->hasStandardCopy("g"));
    EXPECT_TRUE(present(audioFolder(Profile::kunde, "g") / "mic/a.wav"));
    EXPECT_FALSE(present(pendingPath()));
}

TEST_F(MeetingCleanupTest, RetryingAProtectTowardALooserProfileKeepsTheStoredProfile) {
    saveJournal(finished("l", Profile::plenth));
    makeAudio(Profile::plenth, "l", "mic/a.wav");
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
}

TEST_F(MeetingCleanupTest, AFailingRetryStepStaysPending) {
    writeFile(audioRoot() / "kunde", "in the way");
    makeAudio(Profile::mireth, "f", "mic/a.wav");
    const Task task{.kind = Kind::protect,
                    .meetingID = "f",
                    .steps = {Step::share, Step::audio},
                    .profile = Profile::kunde};
    writePending({task});
    const auto results = cleanup().retryPending(std::nullopt, std::nullopt, std::nullopt, kNow);
    EXPECT_EQ(results.at("f").failed, std::vector<Step>{Step::audio});
    EXPECT_EQ(cleanup().pending(), (std::vector<Task>{{.kind = Kind::protect,
                                                       .meetingID = "f",
                                                       .steps = {Step::audio},
                                                       .profile = Profile::kunde}}));
}

// --- Expired videos ---

class VideoSweepTest : public MeetingCleanupTest {
protected:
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
    makeAudio(Profile::plenth, "due", "video.mp4", "stray copy");
    const MeetingCleanup::VideoSweep sweep = cleanup().sweepExpiredVideos(kNow, std::nullopt);
    EXPECT_EQ(sweep, (MeetingCleanup::VideoSweep{.removed = {"due"}, .standardChanged = true}));
    EXPECT_FALSE(present(audioFolder(Profile::mireth, "due") / "video.mp4"));
    EXPECT_FALSE(present(audioFolder(Profile::plenth, "due") / "video.mp4"));
    EXPECT_TRUE(present(audioFolder(Profile::mireth, "later") / "video.mp4"));
    const Meeting cleared = *archive().loadMeeting("due");
    EXPECT_FALSE(cleared.videoFileName);
    EXPECT_FALSE(cleared.videoExpiresAt);
    EXPECT_EQ(cleared.videoRetentionDays, 3);
    EXPECT_TRUE(database->hasStandardCopy("due"));
    EXPECT_EQ(cleanup().sweepExpiredVideos(kNow, std::nullopt), MeetingCleanup::VideoSweep{});
}

TEST_F(VideoSweepTest, PartialsGoWhateverTheirAgeExceptTheNamedMeetings) {
    makeAudio(Profile::plenth, "a", "video.part.mp4");
    makeAudio(Profile::mireth, "b", "video.part.mp4");
    makeAudio(Profile::kunde, "busy", "video.part.mp4");
    makeAudio(Profile::kunde, "c", "mic/a.wav");
    writeFile(audioRoot() / "privat", "not a folder");
    withVideo("busy", Profile::kunde, kNow - 10);
    const MeetingCleanup::VideoSweep sweep = cleanup().sweepExpiredVideos(kNow, "busy");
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
    fs::create_directories(audioFolder(Profile::mireth, "stuck") / "video.mp4" / "x");
    withVideo("held", Profile::privat, kNow - 1);
    writePending({Task{.kind = Kind::delete_, .meetingID = "held", .steps = {Step::export_}}});

    const MeetingCleanup::VideoSweep sweep = cleanup().sweepExpiredVideos(kNow, std::nullopt);
    EXPECT_EQ(sweep.failed, std::vector<std::string>{"stuck"});
    EXPECT_EQ(sweep.removed, std::vector<std::string>{"held"});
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
