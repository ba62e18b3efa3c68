// An index that learns about changes from the kernel answers as one that stats every file, and
// as one made afresh, through every kind of change between calls; when its watch fails (events
// lost, the watch limit, a file system without events) it falls back to stat-ing and still does.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "varn/meetings/MeetingIndex.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Log.h"
#include "varn/platform/ManualEnv.h"
#include "varn/testing/MeetingFixtures.h"
#include "varn/testing/Sandbox.h"
#include "varn/testing/WatchFaults.h"

namespace varn {
namespace {

namespace fs = std::filesystem;
using testing::bareMeeting;
using testing::kMarchFirst;
using testing::writeFile;

// The archives made here share no object but the key; what one writes reaches another through the
// folder on disk.
class MeetingIndexWatchTest : public testing::SandboxTest {
protected:
    // The base class sets up first because the folder path is built from dataRoot(). One key
    // serves the whole test, so a file sealed by one archive opens in the next.
    void SetUp() override {
        SandboxTest::SetUp();
        dir_ = dataRoot() / "data" / "meetings";
        keys_ = std::make_shared<InMemoryJournalKey>(crypto::randomKey(32));
    }

    MeetingArchive archive(const FileSystem& files = FileSystem::system()) const {
        return MeetingArchive(dir_, keys_, files);
    }

    // The minutes decide the position in the answers, since the latest start is listed first.
    // Writing goes through the real file system even when the index under test reads through a
    // scripted one.
    void save(const std::string& id, int minutes, const std::string& title = "Planung") {
        Meeting meeting = bareMeeting(id, kMarchFirst + minutes * 60.0);
        meeting.title = title;
        ASSERT_TRUE(archive().save(meeting));
    }

    // What the index answers, as one text: the digests' ids and titles in order, the decoded
    // meetings, and one meeting by id.
    static std::string answers(MeetingIndex& index, const std::set<std::string>& only) {
        // With m1 "Planung" and m2 "Neu" both asked for, the text is "m2=Neu m1=Planung |m2=Neu
        // m1=Planung |Neu". A missing m2 leaves nothing after the last bar.
        std::string out;
        for (const auto& digest : index.digests(only))
            out += digest->header().id + "=" + digest->header().title + " ";
        out += "|";
        for (const Meeting& meeting : index.load(only))
            out += meeting.id + "=" + meeting.title + " ";
        out += "|";
        if (const auto one = index.meeting("m2", only)) out += one->title;
        return out;
    }

    fs::path dir_;
    std::shared_ptr<InMemoryJournalKey> keys_;
};

// Two indexes live through all the steps and so carry memory from one to the next; a third is
// built anew after each change and supplies the expected text.
TEST_F(MeetingIndexWatchTest, WatchingStatingAndFreshIndexesAgreeThroughEveryChange) {
    // "Null" has as many letters as the "Eins" that later replaces it, which keeps the file size
    // equal in that step.
    for (int i = 0; i < 6; ++i)
        save("m" + std::to_string(i), i, i == 0 ? "Null" : "Planung");
    // m6 and legacy are asked for before they exist, so their later arrival must be noticed. The
    // steps change this set by reference.
    std::set<std::string> only{"m0", "m1", "m2", "m3", "m4", "m5", "m6", "legacy"};
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // The order matters, as each step builds on the files the previous ones left. In the last
    // step, for instance, m5 is asked for again but went away with the old root, so just m2 and m0
    // are listed.
    const std::vector<Step> steps{
        {"unchanged", [] {}},
        {"edited title", [&] { save("m2", 2, "Neu"); }},
        {"same size rewritten in place, times put back",
         [&] {
             // m0 ("Null") gets the sealed bytes of the same meeting titled "Eins".
             const MeetingArchive elsewhere(root() / "elsewhere", keys_);
             Meeting other = bareMeeting("m0", kMarchFirst);
             other.title = "Eins";
             ASSERT_TRUE(elsewhere.save(other));
             const std::string bytes = testing::readFile(root() / "elsewhere" / "m0.sealed");
             testing::rewriteInPlace(dir_ / "m0.sealed", bytes);
         }},
        {"swapped by rename",
         [&] {
             const MeetingArchive elsewhere(root() / "elsewhere", keys_);
             // 180 seconds is minute 3, the start m3 already had, so its place in the list stays
             // and the title alone differs.
             Meeting swapped = bareMeeting("m3", kMarchFirst + 180);
             swapped.title = "Getauscht";
             ASSERT_TRUE(elsewhere.save(swapped));
             fs::rename(root() / "elsewhere" / "m3.sealed", dir_ / "m3.sealed");
         }},
        {"added, damaged and legacy files",
         [&] {
             save("m6", 6, "Sechs");
             writeFile(dir_ / "m4.sealed", "kaputt");
             // A start 30 seconds after the reference falls between m0 and m1, so this file is
             // listed just ahead of m0.
             writeFile(dir_ / "legacy.json",
                       MeetingArchive::encoder().encode(bareMeeting("legacy", kMarchFirst + 30)));
         }},
        {"removed", [&] { fs::remove(dir_ / "m1.sealed"); }},
        {"fewer ids asked", [&] { only.erase("m5"); }},
        {"folder deleted and restored",
         [&] {
             // Saving afterwards creates a different directory under the same path, so a watch
             // tied to the deleted one would hear nothing of the new files.
             fs::remove_all(dir_);
             save("m2", 2, "Wieder da");
             save("m5", 5, "Fünf");
         }},
        {"data root moved away and replaced",
         [&] {
             // The meetings folder itself is untouched and lives on under old-root; what changes
             // is where its path leads.
             fs::rename(dataRoot(), root() / "old-root");
             save("m2", 2, "Neue Wurzel");
             save("m0", 0);
         }},
        {"more ids asked", [&] { only.insert("m5"); }},
    };
    // A cache limit of 2 is below the number of meetings, so decoded ones are pushed out and read
    // again along the way.
    MeetingIndex watching(archive(), 2, Env::system(), FolderWatching::kernel);
    MeetingIndex stating(archive(), 2);
    for (const Step& step : steps) {
        step.change();
        MeetingIndex fresh(archive(), 2);
        const std::string expected = answers(fresh, only);
        EXPECT_EQ(answers(watching, only), expected) << step.what;
        EXPECT_EQ(answers(stating, only), expected) << step.what;
    }
}

TEST_F(MeetingIndexWatchTest, AnEditInPlaceThatKeepsEveryStampIsStillSeen) {
    // The stamp cannot tell this edit from no edit when both fall into one tick of the clock;
    // the kernel's event can.
    save("m1", 1, "Eins");
    // m2 is asked for before its file exists, so the first call finds m1 alone.
    std::set<std::string> only{"m1", "m2"};
    MeetingIndex watching(archive(), 2, Env::system(), FolderWatching::kernel);
    EXPECT_EQ(watching.digests(only).size(), 1u);
    save("m2", 2, "Zwei");
    const std::string second = testing::readFile(dir_ / "m2.sealed");
    save("m2", 2, "Drei");
    // This call makes the index remember the "Drei" version; without it the rewrite below would
    // have no remembered state to be confused with.
    EXPECT_EQ(watching.digests(only).front()->header().title, "Drei");
    // Same size, same times, and the change time within the same tick in most runs.
    testing::rewriteInPlace(dir_ / "m2.sealed", second);
    EXPECT_EQ(watching.digests(only).front()->header().title, "Zwei");
}

TEST_F(MeetingIndexWatchTest, UnchangedCallsReadNothingAndStayInTheirMap) {
    for (int i = 0; i < 5; ++i)
        save("m" + std::to_string(i), i);
    const std::set<std::string> only{"m0", "m1", "m2", "m3", "m4"};
    MeetingIndex index(archive(), 48, Env::system(), FolderWatching::kernel);
    EXPECT_EQ(index.digests(only).size(), 5u);
    const MeetingIndex::Stats first = index.stats();
    EXPECT_EQ(first.opened, 5);
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(index.digests(only).size(), 5u);
    EXPECT_EQ(index.stats().opened, first.opened);
    // Three calls over five unchanged files give 15 hits.
    EXPECT_EQ(index.stats().hits, first.hits + 15);
    save("m3", 3, "Geändert");
    // Latest start first puts m4 at position 0 and m3 at position 1.
    EXPECT_EQ(index.digests(only)[1]->header().title, "Geändert");
    EXPECT_EQ(index.stats().opened, first.opened + 1) << "only the named file is read";
}

TEST_F(MeetingIndexWatchTest, FallbacksStillSeeEveryChange) {
    for (int i = 0; i < 3; ++i)
        save("m" + std::to_string(i), i);
    const std::set<std::string> only{"m0", "m1", "m2"};
    // The counter runs on across the faults because the files do too: the first fault writes
    // "Runde 0" and "Runde 1", the second starts at "Runde 2". A stale title can therefore never
    // pass for the new one.
    int round = 0;
    const auto faults = testing::watchFaults([](ManualEnv& env) { env.files().limitWatches(0); });
    for (const testing::WatchFault& fault : faults) {
        SCOPED_TRACE(fault.what);
        // A new capture for each fault, opened before the index exists, keeps the line count below
        // separate from the other faults.
        log::Capture capture;
        auto env = Env::manual();
        // This part of the fault has to be in place before the index is built and makes its first
        // call.
        fault.before(*env);
        MeetingIndex index(archive(env->fileSystem()), 48, Env::system(), FolderWatching::kernel);
        EXPECT_EQ(index.digests(only).size(), 3u);
        for (int step = 0; step < 2; ++step) {
            const std::string title = "Runde " + std::to_string(round++);
            save("m1", 1, title);
            // It strikes after the save and before the next call, when the index has yet to learn
            // of the change.
            fault.between(*env);
            const auto digests = index.digests(only);
            ASSERT_EQ(digests.size(), 3u);
            EXPECT_EQ(digests[1]->header().title, title);
        }
        // Two rounds ran under the fault, yet one line is expected in total, so the message must
        // not repeat with each call.
        EXPECT_EQ(capture.lines().size(), 1u) << "said once";
    }
}

}  // namespace
}  // namespace varn
