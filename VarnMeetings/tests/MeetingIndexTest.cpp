#include "varn/meetings/MeetingIndex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "varn/meetings/AgentShareStore.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/ManualEnv.h"
#include "varn/testing/MeetingFixtures.h"
#include "varn/testing/RunawayGuard.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

namespace fs = std::filesystem;
using testing::bareMeeting;
using testing::kMarchFirst;
using testing::writeFile;

// A journal key that tests can swap or take away.
class SwitchableKey final : public JournalKeyStore {
public:
    explicit SwitchableKey(SecretBytes key) : key_(std::move(key)) {}
    std::optional<SecretBytes> key() const override {
        std::lock_guard guard(mutex_);
        return key_;
    }
    void set(std::optional<SecretBytes> key) {
        std::lock_guard guard(mutex_);
        key_ = std::move(key);
    }

private:
    mutable std::mutex mutex_;
    std::optional<SecretBytes> key_;
};

class MeetingIndexTest : public testing::SandboxTest {
protected:
    void SetUp() override {
        SandboxTest::SetUp();
        dir = dataRoot() / "data" / "meetings";
        keys = std::make_shared<SwitchableKey>(crypto::randomKey(32));
    }

    // Its reads go through the scripted file system, so a test can change a file between the
    // index's read and the stamp it takes after.
    MeetingArchive archive() const { return MeetingArchive(dir, keys, env->fileSystem()); }

    // Runs `hook` after each read of a meeting file (on the reading thread).
    void afterEachRead(std::function<void(const fs::path&)> hook) {
        env->files().after([hook = std::move(hook)](FileCall call, const fs::path& path) {
            if (call == FileCall::read) hook(path);
        });
    }

    // Saves a sealed meeting whose start is `minutes` after the reference time.
    void save(const std::string& id, int minutes = 0, std::string title = "Planung") {
        Meeting meeting = bareMeeting(id, kMarchFirst + minutes * 60.0);
        meeting.title = std::move(title);
        ASSERT_TRUE(archive().save(meeting));
    }

    void saveLegacy(const std::string& id, int minutes = 0) {
        fs::create_directories(dir);
        writeFile(dir / (id + ".json"),
                  MeetingArchive::encoder().encode(bareMeeting(id, kMarchFirst + minutes * 60.0)));
    }

    static std::vector<std::string> ids(const std::vector<Meeting>& meetings) {
        std::vector<std::string> out;
        for (const Meeting& m : meetings)
            out.push_back(m.id);
        return out;
    }

    std::shared_ptr<ManualEnv> env = Env::manual();
    fs::path dir;
    std::shared_ptr<SwitchableKey> keys;
};

TEST_F(MeetingIndexTest, CacheLimitBelowTwoIsStoredAsOne) {
    EXPECT_EQ(MeetingIndex(archive()).cacheLimit(), MeetingIndex::defaultCacheLimit);
    EXPECT_EQ(MeetingIndex(archive(), 0).cacheLimit(), 1);
    EXPECT_EQ(MeetingIndex(archive(), -5).cacheLimit(), 1);
    EXPECT_EQ(MeetingIndex(archive(), 2).cacheLimit(), 2);
}

TEST_F(MeetingIndexTest, MissingFolderGivesNothing) {
    MeetingIndex index(archive());
    EXPECT_TRUE(index.load().empty());
    EXPECT_TRUE(index.load(std::set<std::string>{"a"}).empty());
    EXPECT_EQ(index.stats(), MeetingIndex::Stats{});
}

TEST_F(MeetingIndexTest, UnchangedFilesAreServedFromMemoryReadableOrNot) {
    save("a", 1);
    save("b", 3);
    saveLegacy("c", 2);
    writeFile(dir / "broken.sealed", "not sealed at all");
    writeFile(dir / ".hidden.sealed", "ignored");
    writeFile(dir / "notes.txt", "ignored");

    MeetingIndex index(archive());
    EXPECT_EQ(ids(index.load()), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(index.stats(), (MeetingIndex::Stats{4, 0}));
    EXPECT_EQ(index.cachedMeetings(), 3);

    EXPECT_EQ(ids(index.load()), (std::vector<std::string>{"b", "c", "a"}));
    // The damaged file counts as a hit too: it is not read again while unchanged.
    EXPECT_EQ(index.stats(), (MeetingIndex::Stats{4, 4}));

    // Once repaired (a new stamp) it is read again.
    save("broken", 4);
    EXPECT_EQ(ids(index.load()), (std::vector<std::string>{"broken", "b", "c", "a"}));
    EXPECT_EQ(index.stats(), (MeetingIndex::Stats{5, 7}));
}

TEST_F(MeetingIndexTest, OnlyTheAskedIdsAreListedAndOthersAreForgotten) {
    save("a", 1);
    save("b", 2);
    save("c", 3);
    MeetingIndex index(archive());
    EXPECT_EQ(ids(index.load(std::set<std::string>{"a", "c", "zz"})),
              (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(index.stats().opened, 2);
    EXPECT_EQ(index.cachedMeetings(), 2);

    // An empty set returns nothing and empties the memory.
    EXPECT_TRUE(index.load(std::set<std::string>{}).empty());
    EXPECT_EQ(index.cachedMeetings(), 0);
    EXPECT_EQ(ids(index.load(std::set<std::string>{"a"})), (std::vector<std::string>{"a"}));
    EXPECT_EQ(index.stats(), (MeetingIndex::Stats{3, 0}));
}

TEST_F(MeetingIndexTest, RewrittenFileIsReadAgainEvenWithTheSameSize) {
    save("a", 1, "Eins");
    MeetingIndex index(archive());
    ASSERT_EQ(index.load().at(0).title, "Eins");
    save("a", 1, "Zwei");  // same length, new inode and times
    EXPECT_EQ(index.load().at(0).title, "Zwei");
    EXPECT_EQ(index.stats(), (MeetingIndex::Stats{2, 0}));

    // A vanished file drops out and leaves no entry.
    fs::remove(dir / "a.sealed");
    EXPECT_TRUE(index.load().empty());
    EXPECT_EQ(index.cachedMeetings(), 0);
}

TEST_F(MeetingIndexTest, FileReplacedDuringAReadIsReadAgain) {
    save("a", 1, "Alt");
    MeetingIndex index(archive());
    int calls = 0;
    afterEachRead([&](const fs::path& file) {
        EXPECT_EQ(file, dir / "a.sealed");
        if (calls++ == 0) save("a", 1, "Neu");
    });
    const auto meetings = index.load();
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0].title, "Neu");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(index.stats().opened, 2);

    // The stamp of the second read was kept: the next call is a hit.
    env->files().reset();
    index.load();
    EXPECT_EQ(index.stats(), (MeetingIndex::Stats{2, 1}));
}

TEST_F(MeetingIndexTest, FileReplacedDuringEveryReadIsLeftOutOfThatCall) {
    save("a", 1);
    save("b", 2);
    MeetingIndex index(archive());
    int replacements = 0;
    afterEachRead([&](const fs::path& file) {
        if (file.filename() == "b.sealed") {
            save("b", 2, "Neu " + std::to_string(++replacements));
        }
    });
    EXPECT_EQ(ids(index.load()), (std::vector<std::string>{"a"}));
    EXPECT_EQ(replacements, MeetingIndex::kMaxReadAttempts);
    EXPECT_EQ(index.stats().opened, 1 + MeetingIndex::kMaxReadAttempts);
    EXPECT_EQ(index.cachedMeetings(), 1);

    // Once the writer stops, the next call reads it.
    env->files().reset();
    EXPECT_EQ(ids(index.load()), (std::vector<std::string>{"b", "a"}));
}

TEST_F(MeetingIndexTest, FileThatVanishesDuringTheReadIsLeftOut) {
    save("a", 1);
    MeetingIndex index(archive());
    afterEachRead([&](const fs::path& file) { fs::remove(file); });
    EXPECT_TRUE(index.load().empty());
    EXPECT_EQ(index.cachedMeetings(), 0);
}

TEST_F(MeetingIndexTest, FiftySharedMeetingsWithTheDefaultLimit) {
    std::set<std::string> shared;
    for (int i = 0; i < 50; ++i) {
        const std::string id = "m" + std::to_string(i);
        save(id, i);  // m0 starts earliest
        shared.insert(id);
    }
    MeetingIndex index(archive(), 48);
    EXPECT_EQ(index.load(shared).size(), 50u);
    EXPECT_EQ(index.cachedMeetings(), 48);
    EXPECT_EQ(index.stats(), (MeetingIndex::Stats{50, 0}));

    std::vector<std::string> reread;
    afterEachRead([&](const fs::path& file) { reread.push_back(file.stem().string()); });
    const auto second = index.load(shared);
    EXPECT_EQ(second.size(), 50u);
    EXPECT_EQ(second.back().id, "m0");
    std::sort(reread.begin(), reread.end());
    EXPECT_EQ(reread, (std::vector<std::string>{"m0", "m1"}));
    EXPECT_EQ(index.stats(), (MeetingIndex::Stats{52, 48}));
    EXPECT_EQ(index.cachedMeetings(), 48);
}

TEST_F(MeetingIndexTest, ChangedKeyDropsEverythingAndReadsAgain) {
    save("a", 1);
    save("b", 2);
    MeetingIndex index(archive());
    ASSERT_EQ(index.load().size(), 2u);

    // Under another key the sealed files no longer open.
    keys->set(crypto::randomKey(32));
    EXPECT_TRUE(index.load().empty());
    EXPECT_EQ(index.stats(), (MeetingIndex::Stats{4, 0}));
    // Unreadable under this key, and remembered as such.
    EXPECT_TRUE(index.load().empty());
    EXPECT_EQ(index.stats(), (MeetingIndex::Stats{4, 2}));
}

TEST_F(MeetingIndexTest, WithoutAKeyOnlyLegacyFilesAreReadAndNothingIsKept) {
    save("sealed", 1);
    saveLegacy("legacy", 2);
    MeetingIndex index(archive());
    ASSERT_EQ(index.load().size(), 2u);
    ASSERT_EQ(index.cachedMeetings(), 2);

    keys->set(std::nullopt);
    EXPECT_EQ(ids(index.load(std::set<std::string>{"sealed", "legacy", "absent"})),
              (std::vector<std::string>{"legacy"}));
    EXPECT_EQ(index.stats(), (MeetingIndex::Stats{5, 0}));
    EXPECT_EQ(index.cachedMeetings(), 0);
    // Without a set, the archive's own listing.
    EXPECT_EQ(ids(index.load()), (std::vector<std::string>{"legacy"}));

    // With the key back, every file is read again.
    keys->set(crypto::randomKey(32));
    save("sealed", 1);
    EXPECT_EQ(ids(index.load()), (std::vector<std::string>{"legacy", "sealed"}));
    EXPECT_EQ(index.stats(), (MeetingIndex::Stats{7, 0}));
}

TEST_F(MeetingIndexTest, SpecialOrOversizedFilesAreLeftOutWithoutStallingTheCall) {
    save("a", 1);
    const std::set<std::string> shared{"a", "b", "c"};
    const SecretBytes key = *keys->key();
    MeetingIndex index(archive());
    for (const testing::HostileFile kind : testing::kHostileFiles) {
        testing::makeHostileFile(dir / "b.sealed", kind);
        testing::makeHostileFile(dir / "c.json", kind);
        const testing::RunawayGuard guard(testing::describe(kind));
        EXPECT_EQ(ids(index.load(shared)), std::vector<std::string>{"a"})
            << testing::describe(kind);
        EXPECT_EQ(ids(index.load(shared)), std::vector<std::string>{"a"});
        // Without a key every id goes through the archive's single-file read.
        keys->set(std::nullopt);
        EXPECT_TRUE(index.load(shared).empty());
        keys->set(key);
    }
}

TEST_F(MeetingIndexTest, SealedFileThatCannotBeExaminedHidesTheLegacyFile) {
    saveLegacy("a", 1);
    saveLegacy("b", 2);
    // A link loop: stat fails with ELOOP, not with "missing".
    fs::create_symlink("a.sealed", dir / "a.sealed");
    MeetingIndex index(archive());
    EXPECT_EQ(ids(index.load()), (std::vector<std::string>{"b"}));
}

TEST_F(MeetingIndexTest, MeetingsWhoseIdDoesNotFitTheFileAreLeftOut) {
    fs::create_directories(dir);
    // A legacy file named after an unsafe id, and one whose meeting names another file.
    writeFile(dir / "a b.json", MeetingArchive::encoder().encode(bareMeeting("a b")));
    writeFile(dir / "x.json", MeetingArchive::encoder().encode(bareMeeting("y")));
    save("ok", 1);
    MeetingIndex index(archive());
    EXPECT_EQ(ids(index.load()), (std::vector<std::string>{"ok"}));
    index.load();
    EXPECT_EQ(index.stats(), (MeetingIndex::Stats{3, 3}));
}

}  // namespace
}  // namespace varn

namespace varn {
namespace {

std::vector<std::string> digestIds(const MeetingIndex::Digests& digests) {
    std::vector<std::string> out;
    for (const auto& digest : digests)
        out.push_back(digest->header().id);
    return out;
}

// Listing and searching read digests: unchanged files are neither read nor kept decoded, and
// the meetings of get and quote stay bounded by the cache limit.
TEST_F(MeetingIndexTest, DigestsServeUnchangedFilesAndKeepNoDecodedMeetings) {
    std::set<std::string> all;
    for (int i = 0; i < 50; ++i) {
        save("m" + std::to_string(i), i);
        all.insert("m" + std::to_string(i));
    }
    fs::create_directories(dir);
    writeFile(dir / "bad.sealed", "kaputt");
    all.insert("bad");
    MeetingIndex index(archive(), 4);

    const MeetingIndex::Digests first = index.digests(all);
    EXPECT_EQ(digestIds(first), ids(index.load(all))) << "the order of load()";
    ASSERT_EQ(first.size(), 50u);
    EXPECT_EQ(first.front()->header().id, "m49");
    const MeetingIndex::Stats afterLoad = index.stats();
    EXPECT_EQ(index.cachedMeetings(), 4);

    // Nothing is read again, not even the damaged file; the decoded meetings stay as they were.
    EXPECT_EQ(digestIds(index.digests(all)), digestIds(first));
    EXPECT_EQ(index.stats(), (MeetingIndex::Stats{afterLoad.opened, afterLoad.hits + 51}));
    EXPECT_EQ(index.cachedMeetings(), 4);

    // A meeting asked by id is read once and then kept, pushing out the least recently used.
    const auto old = index.meeting("m0", all);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->id, "m0");
    EXPECT_EQ(index.stats().opened, afterLoad.opened + 1);
    EXPECT_EQ(index.meeting("m0", all), old) << "served from memory";
    EXPECT_EQ(index.stats().opened, afterLoad.opened + 1);
    EXPECT_EQ(index.cachedMeetings(), 4);
    EXPECT_FALSE(index.meeting("bad", all));
    EXPECT_FALSE(index.meeting("m1", std::set<std::string>{"m0"})) << "not among the asked ids";
    EXPECT_FALSE(index.meeting("nope", all));
}

// The stamp is device, inode, size and both times in nanoseconds: every write changes the
// change time, so an edit shows in the very next call, also with the same size.
TEST_F(MeetingIndexTest, EditedFileIsCaughtOnTheNextDigestAndMeetingCall) {
    save("a", 1, "Eins");
    save("b", 2, "Zwei");
    MeetingIndex index(archive());
    ASSERT_EQ(index.digests().at(1)->header().title, "Eins");
    ASSERT_EQ(index.meeting("a")->title, "Eins");

    save("a", 1, "Drei");  // same length
    const MeetingIndex::Digests digests = index.digests();
    EXPECT_EQ(digests.at(1)->header().title, "Drei");
    EXPECT_EQ(index.meeting("a")->title, "Drei");

    // Changed in place through the same inode, size kept: the times still tell.
    const fs::path file = dir / "b.sealed";
    writeFile(file, testing::readFile(file));  // rewritten with its own bytes
    const MeetingIndex::Stats before = index.stats();
    EXPECT_EQ(index.digests().size(), 2u);
    EXPECT_EQ(index.stats().opened, before.opened + 1) << "b is read again";
}

// Many new files are read in parallel; the result is the one of reading them one by one.
TEST_F(MeetingIndexTest, ManyNewFilesReadInParallelGiveTheSameMeetings) {
    for (int i = 0; i < 40; ++i)
        save("m" + std::to_string(i), i % 7, "T" + std::to_string(i));
    MeetingIndex parallel(archive());
    MeetingIndex reference(archive());
    const std::vector<Meeting> expected = reference.load();
    const MeetingIndex::Digests digests = parallel.digests();
    ASSERT_EQ(digests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(digests[i]->header().id, expected[i].id);
        EXPECT_EQ(digests[i]->fingerprint(), AgentShareStore::fingerprint(expected[i]));
    }
    EXPECT_EQ(parallel.stats().opened, 40);
}

}  // namespace
}  // namespace varn
