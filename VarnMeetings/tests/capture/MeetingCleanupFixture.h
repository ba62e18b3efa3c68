// The fixture of the meeting cleanup tests: a sandboxed data root with the meeting archive, the
// databases, the agent shares, the audio root and the pending-cleanup file, and helpers that
// arrange meetings in those places. The cases of the tables arrange files through the fixture,
// so its helpers are public.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "varn/capture/MeetingCleanup.h"
#include "varn/capture/PendingCleanupFile.h"
#include "varn/core/VarnDatabase.h"
#include "varn/notes/GranolaBundleExporter.h"
#include "varn/testing/MeetingFixtures.h"
#include "varn/testing/Sandbox.h"

namespace varn::testing {

// Builds a throwaway data root and fills it with the traces a meeting can leave: journal,
// database, share entry, audio folder, pending tasks and exported bundle. SetUp() creates the key,
// database and share store, and the helpers then derive their paths from the sandbox root. A case
// arranges files, runs the object from cleanup(), and checks the result with present(), modeOf()
// or search(). The archive and the pending file are built anew on each call, so what links those
// calls is the shared key and the paths.
class MeetingCleanupTest : public SandboxTest {
public:
    using Path = std::filesystem::path;
    using Step = MeetingCleanup::Step;
    using Kind = MeetingCleanup::Kind;
    using Task = MeetingCleanup::Task;
    using Outcome = MeetingCleanup::Outcome;
    using Guard = MeetingCleanup::SyncDeleteGuard;
    using Profile = MeetingPrivacyProfile;

    // Lies 6600 after the end that finished() sets (7200 - 600), so such a meeting is already over
    // at kNow.
    static constexpr Timestamp kNow = kMarchFirst + 7200;
    static inline const std::vector<Step> kAllSteps{Step::share, Step::database, Step::journal,
                                                    Step::audio, Step::export_};

    // Uses lstat, so a symlink reports its own mode and not its target's. The mask keeps setuid,
    // setgid and sticky along with the permission bits. If lstat fails, the test is marked failed
    // and the zeroed struct yields 0.
    static mode_t modeOf(const Path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }

    // Does not follow links, so a dangling symlink still counts as present. An error while reading
    // the status gives false.
    static bool present(const Path& path) {
        std::error_code error;
        return std::filesystem::exists(std::filesystem::symlink_status(path, error));
    }

    void SetUp() override {
        // The base runs first because dataDir() below depends on the sandbox root.
        SandboxTest::SetUp();
        key = freshKey();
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
        Meeting meeting = bareMeeting(std::move(id), kMarchFirst, profile);
        meeting.endedAt = kMarchFirst + 600;
        meeting.segments.push_back(segment("s1", 0, 3, "Zitronenfalter im Garten"));
        return meeting;
    }

    // A failed ASSERT leaves only this helper; the calling test continues with the failure
    // recorded.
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
        // Only the copy becomes privat, so a meeting of another profile can have a share entry
        // under its id.
        open.profile = Profile::privat;
        ASSERT_TRUE(shares->share(open, kNow - 60).has_value());
        ASSERT_TRUE(shares->isShared(meeting.id));
    }

    PendingCleanupFile pendingFile() const { return PendingCleanupFile(pendingPath()); }
    void writePending(const std::vector<Task>& tasks) const {
        // Lets a case write pending tasks before any journal has been saved.
        std::filesystem::create_directories(meetingsDir());
        ASSERT_TRUE(pendingFile().write(tasks));
    }

    Path exportDir() const { return root() / "export"; }
    // Writes the meeting's bundle into exportDir() and returns its folder.
    Path exportBundle(const Meeting& meeting) const {
        const MeetingSummary summary({}, {}, {}, {}, "extractive-v1");
        const Path url = GranolaBundleExporter::export_(meeting, summary, exportDir(), kNow).url;
        // Expects a single bundle for this id, so exporting it again to a second folder would fail
        // here.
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

}  // namespace varn::testing
