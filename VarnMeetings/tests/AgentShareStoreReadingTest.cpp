// The shares file is read only when it changed, learnt from the kernel or from its stat stamp,
// and every change is still seen at the next use: a store that watches, one that stats and one
// made afresh for each answer agree through edits by other processes, hostile ones included.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "varn/meetings/AgentShareStore.h"
#include "varn/platform/ManualEnv.h"
#include "varn/testing/MeetingFixtures.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

namespace fs = std::filesystem;
using testing::bareMeeting;
using testing::kMarchFirst;
using testing::writeFile;

class AgentShareStoreReadingTest : public testing::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        folder_ = dataRoot() / "data" / "meetings";
        file_ = folder_ / "agent-shares.json";
        env_->files().before([this](FileCall call, const fs::path& path) {
            if (call == FileCall::read && path == file_) ++reads_;
        });
    }

    // A store on the scripted file system; with `ahead` its clock is an hour ahead, so every
    // file counts as settled at once.
    AgentShareStore store(FolderWatching watching, bool ahead) {
        return AgentShareStore(
            file_, {.watching = watching,
                    .files = &env_->fileSystem(),
                    .clock = ahead ? std::make_shared<ManualClock>(Clock::system().now() + 3600)
                                   : nullptr});
    }

    // What a reader sees, as one text: every entry with its state and revision, or "unreadable".
    static std::string seen(const AgentShareStore& shares) {
        const auto read = shares.snapshot();
        if (!read) return "unreadable";
        std::string out;
        for (const AgentShare& share : shares.all()) {
            out += share.meetingID + ":" + std::to_string(share.revision) +
                   (share.revokedAt ? ":revoked " : " ");
        }
        const auto states = shares.states({"m1", "m2", "m3"});
        for (const AgentShareState& state : states)
            out += std::to_string(static_cast<int>(state.kind()));
        return out;
    }

    std::shared_ptr<ManualEnv> env_ = Env::manual();
    fs::path folder_;
    fs::path file_;
    int reads_ = 0;
};

TEST_F(AgentShareStoreReadingTest, WatchingAndStatingStoresSeeEveryChangeAtTheNextUse) {
    AgentShareStore writer(file_);
    const auto sharedAgain = [&](const std::string& id) {
        ASSERT_TRUE(writer.share(bareMeeting(id), kMarchFirst).has_value());
    };
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Step> steps{
        {"no file yet", [] {}},
        {"first share", [&] { sharedAgain("m1"); }},
        {"second share", [&] { sharedAgain("m2"); }},
        {"revoked", [&] { ASSERT_TRUE(writer.revoke("m1", kMarchFirst + 60)); }},
        {"same-size rewrite in place, times put back",
         [&] {
             std::string text = testing::readFile(file_);
             const auto at = text.find("\"revision\":1");
             ASSERT_NE(at, std::string::npos);
             text[at + 11] = '7';
             testing::rewriteInPlace(file_, text);
         }},
        {"swapped by rename",
         [&] {
             AgentShareStore elsewhere(root() / "other.json");
             ASSERT_TRUE(elsewhere.share(bareMeeting("m3"), kMarchFirst).has_value());
             fs::rename(root() / "other.json", file_);
         }},
        {"damaged", [&] { writeFile(file_, "{kaputt"); }},
        {"removed", [&] { fs::remove(file_); }},
        {"folder removed and restored",
         [&] {
             sharedAgain("m2");
             fs::remove_all(dataRoot());
             sharedAgain("m1");
         }},
    };
    // The real clock: a file written a moment ago has not settled, and the stating store reads it
    // at every use, so an edit within one tick of the clock's coarse time is not missed.
    AgentShareStore watching = store(FolderWatching::kernel, false);
    AgentShareStore stating = store(FolderWatching::off, false);
    for (const Step& step : steps) {
        step.change();
        const std::string expected = seen(AgentShareStore(file_));
        EXPECT_EQ(seen(watching), expected) << step.what;
        EXPECT_EQ(seen(stating), expected) << step.what;
        // Again without a change: the same answers.
        EXPECT_EQ(seen(watching), expected) << step.what;
        EXPECT_EQ(seen(stating), expected) << step.what;
    }
}

TEST_F(AgentShareStoreReadingTest, TheFileIsReadOnlyWhenItChanged) {
    AgentShareStore writer(file_);
    ASSERT_TRUE(writer.share(bareMeeting("m1"), kMarchFirst).has_value());
    ASSERT_TRUE(writer.share(bareMeeting("m2"), kMarchFirst).has_value());
    for (const FolderWatching watching : {FolderWatching::kernel, FolderWatching::off}) {
        SCOPED_TRACE(watching == FolderWatching::kernel ? "watching" : "stating");
        AgentShareStore shares = store(watching, true);
        reads_ = 0;
        for (int call = 0; call < 3; ++call) {
            EXPECT_EQ(shares.all().size(), 2u);
            EXPECT_EQ(shares.state("m1").kind(), AgentShareState::Kind::shared);
            // Nothing to raise: answered without the file lock, from what was read.
            EXPECT_EQ(shares.revision(bareMeeting("m2")), 1);
        }
        EXPECT_EQ(reads_, 1);
        ASSERT_TRUE(writer.revoke("m1", kMarchFirst + 1));
        EXPECT_EQ(shares.state("m1").kind(), AgentShareState::Kind::revoked);
        EXPECT_EQ(shares.all().size(), 2u);
        EXPECT_EQ(reads_, 2);
        ASSERT_TRUE(writer.share(bareMeeting("m1"), kMarchFirst).has_value());
    }
}

}  // namespace
}  // namespace varn
