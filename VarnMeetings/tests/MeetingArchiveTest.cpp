/*
 * Exercises the folder store for meetings, in which a meeting lies encrypted in "<id>.sealed" and
 * an older plain "<id>.json" may lie beside it. The fixture hands a test a sandbox, a fresh
 * in-memory key and the folder's path, but not the folder itself, so tests save first or create it
 * by hand. Data goes in through save, is inspected on disk by name, mode and raw bytes, and comes
 * back through loadAll, loadMeeting or meeting. Migration, removal and recovery are judged by what
 * they leave in the folder as much as by what they return.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "varn/meetings/MeetingArchive.h"
#include "varn/platform/Files.h"
#include "varn/testing/MeetingFixtures.h"
#include "varn/testing/RunawayGuard.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

namespace fs = std::filesystem;
using testing::bareMeeting;
using testing::freshKey;
using testing::fullMeeting;
using testing::kMarchFirst;
using testing::readFile;
using testing::writeFile;

class MeetingArchiveTest : public testing::SandboxTest {
protected:
    void SetUp() override {
        // The base fixture is set up first, since the path below is built from dataRoot().
        SandboxTest::SetUp();
        key = freshKey();
        dir = dataRoot() / "data" / "meetings";
    }

    // Builds a new archive on every call, with the same key object in each. Revoking "key"
    // therefore also reaches archives made earlier in the test.
    MeetingArchive archive() const { return MeetingArchive(dir, key); }

    // Collects into a set, so comparisons do not depend on the order in which the directory is
    // read. Hidden files are included, which is how a leftover temporary file would show. The
    // folder must exist, as directory_iterator throws otherwise.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir)) {
            out.insert(entry.path().filename().string());
        }
        return out;
    }

    static mode_t modeOf(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type and keeps setuid, setgid and sticky beside the nine access
        // bits, so a comparison with 0700 also rules those out. After a failed stat the zeroed
        // struct yields 0.
        return st.st_mode & 07777;
    }

    // Held as the concrete type, because tests call revoke() on it.
    std::shared_ptr<InMemoryJournalKey> key;
    fs::path dir;
};

TEST_F(MeetingArchiveTest, PathsAndDefaultFolder) {
    EXPECT_EQ(archive().url("abc"), dir / "abc.sealed");
    EXPECT_EQ(archive().legacyURL("abc"), dir / "abc.json");
    EXPECT_EQ(archive().url("../x"), dir / "../x.sealed");  // no check here
    EXPECT_EQ(MeetingArchive::defaultDirectory(), dataRoot() / "data" / "meetings");
}

TEST_F(MeetingArchiveTest, MissingFolderReadsEmptyAndFirstSaveCreatesIt) {
    // A folder that does not exist counts as an empty archive for reading, migrating, removing and
    // recovering, not as an error.
    const MeetingArchive a = archive();
    const auto all = a.loadAll();
    EXPECT_TRUE(all.meetings.empty());
    EXPECT_TRUE(all.unreadable.empty());
    EXPECT_EQ(a.migrateLegacy(), 0);
    EXPECT_FALSE(a.meeting("m1"));
    EXPECT_NO_THROW(a.remove("m1"));
    EXPECT_TRUE(a.recover().empty());

    ASSERT_TRUE(a.save(bareMeeting()));
    EXPECT_EQ(modeOf(dir), 0700u);
    // The level above is checked too: a save that creates missing folders has to close those to
    // group and others as well.
    EXPECT_EQ(modeOf(dir.parent_path()), 0700u);
}

// The folder a save makes is kept out of backups like the protected store; a folder that was
// there keeps whatever mark it has.
TEST_F(MeetingArchiveTest, FolderMadeBySaveIsExcludedFromBackups) {
    const auto mark = [](const std::filesystem::path& path) -> std::optional<std::string> {
        char value[16] = {};
        // A failed call becomes nullopt with errno left for the caller. A value longer than the 16
        // bytes fails with ERANGE and so also reads as no mark.
        const ssize_t size = ::getxattr(path.c_str(), files::kBackupAttribute, value, sizeof value);
        if (size < 0) return std::nullopt;
        return std::string(value, static_cast<std::size_t>(size));
    };
    ASSERT_TRUE(archive().save(bareMeeting()));
    // The order matters: errno means something only directly after mark(dir) has failed. A file
    // system that supports attributes but finds none reports ENODATA, which does not skip and lets
    // the comparison below fail.
    if (!mark(dir) && (errno == ENOTSUP || errno == EOPNOTSUPP)) {
        GTEST_SKIP() << "this file system keeps no user attributes";
    }
    EXPECT_EQ(mark(dir), "false");

    const auto existing = root() / "existing";
    std::filesystem::create_directories(existing);
    ASSERT_TRUE(MeetingArchive(existing, key).save(bareMeeting()));
    EXPECT_EQ(mark(existing), std::nullopt);
}

TEST_F(MeetingArchiveTest, SaveWritesOneSealedFileAndNoTemporaryFile) {
    const MeetingArchive a = archive();
    const Meeting meeting = fullMeeting("m2");
    ASSERT_TRUE(a.save(meeting));

    EXPECT_EQ(names(), std::set<std::string>{"m2.sealed"});
    const std::string json = MeetingArchive::encoder().encode(meeting);
    const std::string sealed = readFile(a.url("m2"));
    // Sealing adds a fixed number of bytes and leaves the length of the JSON otherwise unchanged.
    EXPECT_EQ(sealed.size(), json.size() + JournalCipher::kOverhead);
    EXPECT_TRUE(JournalCipher::isSealed(sealed));
    // The meeting id goes into opening as well, which ties the contents to the file name; a sealed
    // file copied to another name no longer opens.
    EXPECT_EQ(toString(a.cipher().open(sealed, "m2")), json);
    EXPECT_EQ(modeOf(a.url("m2")), 0600u);

    const auto read = a.loadMeeting("m2");
    ASSERT_TRUE(read);
    EXPECT_EQ(MeetingArchive::encoder().encode(*read), json);

    // Saving again replaces the file in place.
    Meeting renamed = meeting;
    renamed.title = "Neu";
    ASSERT_TRUE(a.save(renamed));
    EXPECT_EQ(a.meeting("m2")->title, "Neu");
    EXPECT_EQ(names(), std::set<std::string>{"m2.sealed"});
}

TEST_F(MeetingArchiveTest, SaveRemovesTheLegacyFileBesideIt) {
    const MeetingArchive a = archive();
    fs::create_directories(dir);
    writeFile(a.legacyURL("m1"), MeetingArchive::encoder().encode(bareMeeting("m1")));
    // Saving over a legacy meeting has to leave the sealed version alone, or the plain text would
    // stay on disk beside it.
    ASSERT_TRUE(a.save(bareMeeting("m1")));
    EXPECT_EQ(names(), std::set<std::string>{"m1.sealed"});
}

TEST_F(MeetingArchiveTest, FailedSaveLeavesThePreviousFileUntouched) {
    const MeetingArchive a = archive();
    ASSERT_TRUE(a.save(bareMeeting("m1")));
    // These bytes are the reference for the end of the test: none of the refused saves in between
    // may alter them.
    const std::string before = readFile(a.url("m1"));

    // Unsafe and empty ids are refused with false, not an exception. "../m1" would otherwise be
    // written to the parent folder.
    EXPECT_FALSE(a.save(bareMeeting("../m1")));
    EXPECT_FALSE(a.save(bareMeeting("")));

    // Dates that the file could not hold as they are: not finite, or outside the years 1 to
    // 9999 (written clamped, they would read back as other dates).
    for (const Timestamp date :
         {std::numeric_limits<double>::infinity(), 253402300800.0, -62135596800.5, -1e18}) {
        // Timestamps count seconds from 1970. 253402300800 is the first second of year 10000, and
        // -62135596800.5 lies half a second before year 1 begins. Start and end are broken in
        // separate meetings, so either one alone has to be enough for a refusal.
        Meeting broken = bareMeeting("m1");
        broken.startedAt = date;
        EXPECT_FALSE(a.save(broken)) << date;
        Meeting ended = bareMeeting("m1");
        ended.endedAt = date;
        EXPECT_FALSE(a.save(ended)) << date;
    }
    Meeting lastSecond = bareMeeting("m2");
    lastSecond.endedAt = 253402300799.5;  // 9999-12-31T23:59:59Z and a half
    EXPECT_TRUE(a.save(lastSecond));
    // Removed again so that the listing at the end can expect "m1.sealed" alone.
    ASSERT_TRUE(std::filesystem::remove(a.url("m2")));

    // Without the key nothing can be sealed, and the save must notice that before it touches the
    // file already there.
    key->revoke();
    EXPECT_FALSE(a.save(bareMeeting("m1")));
    EXPECT_EQ(readFile(a.url("m1")), before);
    EXPECT_EQ(names(), std::set<std::string>{"m1.sealed"});

    // A folder that cannot be created.
    writeFile(root() / "plainfile", "x");
    // The parent is a regular file, so no folder can be made beneath it; the save reports false
    // here too.
    EXPECT_FALSE(MeetingArchive(root() / "plainfile" / "meetings", key).save(bareMeeting()));
}

TEST_F(MeetingArchiveTest, ConcurrentSavesOfOneMeetingNeverInterleave) {
    const MeetingArchive a = archive();
    ASSERT_TRUE(a.save(bareMeeting("m1")));
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        // The archive and the counter are shared by reference, while w is copied because the loop
        // goes on changing it. Four writers with 25 saves each make 100 competing saves of one id.
        writers.emplace_back([&, w] {
            for (int i = 0; i < 25; ++i) {
                Meeting meeting = fullMeeting("m1");
                meeting.title = "Schreiber " + std::to_string(w) + " / " + std::to_string(i);
                if (!a.save(meeting)) ++failures;
            }
        });
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(failures.load(), 0);
    // A file mixed from two saves would fail authentication, so a successful read shows that one
    // save won as a whole.
    const auto read = a.loadMeeting("m1");
    ASSERT_TRUE(read);
    // Which writer comes last is left open, so only the common beginning of the title is checked.
    EXPECT_EQ(read->title.rfind("Schreiber ", 0), 0u);
    EXPECT_EQ(names(), std::set<std::string>{"m1.sealed"});
}

TEST_F(MeetingArchiveTest, LoadAllSortsMeetingsLatestFirstAndNamesAscending) {
    const MeetingArchive a = archive();
    // Save order and name order are both early, late, middle, and the expected result matches
    // neither of them nor their reverse. Only sorting by start, latest first, gives it.
    ASSERT_TRUE(a.save(bareMeeting("early", kMarchFirst - 7200)));
    ASSERT_TRUE(a.save(bareMeeting("late", kMarchFirst + 7200)));
    ASSERT_TRUE(a.save(bareMeeting("middle", kMarchFirst)));
    writeFile(dir / "zz.json", "{}");
    writeFile(dir / "Ab.sealed", "junk");
    writeFile(dir / "aa.json", "not json");

    const auto all = a.loadAll();
    std::vector<std::string> ids;
    for (const Meeting& m : all.meetings)
        ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"late", "middle", "early"}));
    // Names compare by byte, so the capital "A" puts "Ab.sealed" before "aa.json", and the
    // extension does not group them. "{}" parses as JSON but is no meeting, so it is listed as
    // well.
    EXPECT_EQ(all.unreadable, (std::vector<std::string>{"Ab.sealed", "aa.json", "zz.json"}));
    EXPECT_EQ(a.load().size(), 3u);
}

TEST_F(MeetingArchiveTest, UnreadableFilesAreListedAndNothingIsLost) {
    const MeetingArchive a = archive();
    ASSERT_TRUE(a.save(bareMeeting("a")));
    ASSERT_TRUE(a.save(bareMeeting("b")));
    // Sealed for "a" but named "c": authentication under "c" fails.
    fs::copy_file(a.url("a"), a.url("c"));
    // Sealed bytes under a legacy name.
    fs::copy_file(a.url("b"), a.legacyURL("d"));
    // The agent-shares file lies in the same folder.
    writeFile(dir / "agent-shares.json", R"({"schema":1,"shares":[]})");
    // A legacy file whose meeting carries another id.
    writeFile(a.legacyURL("e"), MeetingArchive::encoder().encode(bareMeeting("other")));
    // An unsafe id inside a file whose stem matches it.
    writeFile(dir / "f g.json", MeetingArchive::encoder().encode(bareMeeting("f g")));

    // Listing a file as unreadable must not move or delete it, so the folder is compared with this
    // state after all reads and the migration.
    const std::set<std::string> before = names();
    auto all = a.loadAll();
    EXPECT_EQ(all.meetings.size(), 2u);
    EXPECT_EQ(all.unreadable, (std::vector<std::string>{"agent-shares.json", "c.sealed", "d.json",
                                                        "e.json", "f g.json"}));

    key->revoke();  // every sealed file is unreadable without the key
    all = a.loadAll();
    EXPECT_TRUE(all.meetings.empty());
    // The five names from before remain, and "a.sealed" and "b.sealed" join them now that the key
    // is gone.
    EXPECT_EQ(all.unreadable,
              (std::vector<std::string>{"a.sealed", "agent-shares.json", "b.sealed", "c.sealed",
                                        "d.json", "e.json", "f g.json"}));
    EXPECT_EQ(a.migrateLegacy(), 0);
    EXPECT_EQ(names(), before);
}

TEST_F(MeetingArchiveTest, IgnoresHiddenFilesAndOtherExtensions) {
    const MeetingArchive a = archive();
    ASSERT_TRUE(a.save(bareMeeting("m1")));
    // If the hidden copy were examined it would appear in "unreadable", being sealed for "m1" and
    // not for ".m1". The empty list below shows that it is passed over.
    fs::copy_file(a.url("m1"), dir / ".m1.sealed");
    // The extension is matched with its case, so "x.SEALED" and "x.Json" are other files. Ignored
    // files appear in neither list, unlike damaged ones.
    writeFile(dir / "x.SEALED", "junk");
    writeFile(dir / "x.Json", "junk");
    writeFile(dir / "x.txt", "junk");
    writeFile(dir / ".agent-shares.lock", "");
    writeFile(dir / "noextension", "junk");
    const auto all = a.loadAll();
    EXPECT_EQ(all.meetings.size(), 1u);
    EXPECT_TRUE(all.unreadable.empty());
}

TEST_F(MeetingArchiveTest, LegacyBesideSealedIsReadOnceAsTheSealedVersion) {
    const MeetingArchive a = archive();
    Meeting sealed = bareMeeting("m1");
    sealed.title = "versiegelt";
    ASSERT_TRUE(a.save(sealed));
    // The two versions differ in their titles, which shows which file was read.
    Meeting legacy = bareMeeting("m1");
    legacy.title = "alt";
    writeFile(a.legacyURL("m1"), MeetingArchive::encoder().encode(legacy));

    const auto all = a.loadAll();
    ASSERT_EQ(all.meetings.size(), 1u);
    EXPECT_EQ(all.meetings[0].title, "versiegelt");
    EXPECT_TRUE(all.unreadable.empty());
    EXPECT_EQ(a.meeting("m1")->title, "versiegelt");

    // Even an unreadable sealed file hides the legacy one.
    writeFile(a.url("m1"), "garbage");
    // The good "m1.json" is neither loaded nor listed. Falling back to it would present an old
    // state as the current one.
    EXPECT_EQ(a.loadAll().unreadable, std::vector<std::string>{"m1.sealed"});
    EXPECT_THROW(a.loadMeeting("m1"), MeetingArchive::Failure);
}

TEST_F(MeetingArchiveTest, MigrationNeverReplacesASealedFile) {
    const MeetingArchive a = archive();
    Meeting sealed = bareMeeting("x");
    sealed.title = "versiegelt";
    ASSERT_TRUE(a.save(sealed));
    writeFile(a.legacyURL("x"), MeetingArchive::encoder().encode(bareMeeting("x")));
    // Migration leaves both files of "x" as they are, unlike save, which deletes the legacy file.
    EXPECT_EQ(a.migrateLegacy(), 0);
    EXPECT_EQ(names(), (std::set<std::string>{"x.json", "x.sealed"}));
    EXPECT_EQ(a.meeting("x")->title, "versiegelt");

    const Meeting legacy = fullMeeting("y");
    const std::string legacyJSON = MeetingArchive::encoder().encode(legacy);
    writeFile(a.legacyURL("y"), legacyJSON);
    // The count covers only meetings actually converted: "y" counts, the skipped "x" does not. A
    // second run therefore returns 0.
    EXPECT_EQ(a.migrateLegacy(), 1);
    EXPECT_EQ(names(), (std::set<std::string>{"x.json", "x.sealed", "y.sealed"}));
    EXPECT_EQ(modeOf(a.url("y")), 0600u);
    EXPECT_EQ(toString(a.cipher().open(readFile(a.url("y")), "y")), legacyJSON);
    EXPECT_EQ(a.migrateLegacy(), 0);
}

TEST_F(MeetingArchiveTest, MigrationSkipsWhatIsNoMeetingOfItsName) {
    const MeetingArchive a = archive();
    ASSERT_TRUE(a.save(bareMeeting("b")));
    fs::copy_file(a.url("b"), a.legacyURL("d"));
    writeFile(dir / "agent-shares.json", R"({"schema":1,"shares":[]})");
    writeFile(a.legacyURL("e"), MeetingArchive::encoder().encode(bareMeeting("other")));
    const std::set<std::string> before = names();
    // "d.json" holds sealed bytes, "agent-shares.json" is no meeting, and "e.json" carries the id
    // "other". Sealing the last one as "e" would give a meeting a name that is not its own.
    EXPECT_EQ(a.migrateLegacy(), 0);
    EXPECT_EQ(names(), before);

    key->revoke();  // sealing needs the key; the legacy file stays
    writeFile(a.legacyURL("z"), MeetingArchive::encoder().encode(bareMeeting("z")));
    // "z" is a proper legacy meeting, so only the revoked key stands in the way. The plain file
    // may go only once a sealed one has taken its place.
    EXPECT_EQ(a.migrateLegacy(), 0);
    EXPECT_TRUE(fs::exists(a.legacyURL("z")));
    EXPECT_FALSE(fs::exists(a.url("z")));
}

TEST_F(MeetingArchiveTest, SealedFileThatCannotBeExaminedHidesTheLegacyFile) {
    const MeetingArchive a = archive();
    fs::create_directories(dir);
    writeFile(a.legacyURL("z"), MeetingArchive::encoder().encode(bareMeeting("z")));
    // A link to itself: stat fails with ELOOP, which is no missing file.
    fs::create_symlink("z.sealed", a.url("z"));

    // The legacy file is readable by itself, yet the link at the sealed name is enough to hide it.
    EXPECT_EQ(a.loadAll().unreadable, std::vector<std::string>{"z.sealed"});
    EXPECT_TRUE(a.loadAll().meetings.empty());
    try {
        a.loadMeeting("z");
        ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(error.code(), ELOOP);
        // This error must stay distinct from a missing file, because a missing sealed file is the
        // case in which the legacy file is read instead.
        EXPECT_FALSE(isFileNotFound(error));
    }
    // The same failure that loadMeeting throws becomes an empty result in meeting().
    EXPECT_FALSE(a.meeting("z"));
    EXPECT_EQ(a.migrateLegacy(), 0);
    EXPECT_TRUE(fs::exists(a.legacyURL("z")));
}

TEST_F(MeetingArchiveTest, LoadMeetingReportsTheCorruptFileByPath) {
    const MeetingArchive a = archive();
    EXPECT_FALSE(a.loadMeeting("m1"));  // no folder
    ASSERT_TRUE(a.save(bareMeeting("m1")));
    // An absent meeting and a refused id both give an empty result. Exceptions are kept for a file
    // that exists but cannot be read.
    EXPECT_FALSE(a.loadMeeting("missing"));
    EXPECT_FALSE(a.loadMeeting("../m1"));
    EXPECT_FALSE(a.loadMeeting(""));

    writeFile(a.legacyURL("bad"), "{}");
    try {
        a.loadMeeting("bad");
        ADD_FAILURE() << "no error";
    } catch (const MeetingArchive::Failure& error) {
        EXPECT_EQ(error.code(), MeetingArchive::Failure::Code::fileReadCorruptFile);
        EXPECT_EQ(error.path(), a.legacyURL("bad"));
    }
    EXPECT_FALSE(a.meeting("bad"));

    // A legacy-only meeting is read as it stands.
    writeFile(a.legacyURL("old"), MeetingArchive::encoder().encode(bareMeeting("old")));
    EXPECT_EQ(a.loadMeeting("old")->id, "old");
}

TEST_F(MeetingArchiveTest, SpecialOrOversizedFilesAreUnreadableWithoutStallingTheFolder) {
    const MeetingArchive a = archive();
    ASSERT_TRUE(a.save(bareMeeting("m1")));
    for (const testing::HostileFile kind : testing::kHostileFiles) {
        // One hostile file takes a sealed name and the other a legacy name, so both ways of
        // reading meet every kind.
        testing::makeHostileFile(a.url("m2"), kind);
        testing::makeHostileFile(a.legacyURL("m3"), kind);
        // Lives until the end of the loop turn, so it spans all the calls below, not just loadAll.
        const testing::RunawayGuard guard(testing::describe(kind));
        const auto all = a.loadAll();
        ASSERT_EQ(all.meetings.size(), 1u) << testing::describe(kind);
        EXPECT_EQ(all.meetings[0].id, "m1");
        EXPECT_EQ(all.unreadable, (std::vector<std::string>{"m2.sealed", "m3.json"}));
        EXPECT_FALSE(a.meeting("m2"));
        EXPECT_THROW(a.loadMeeting("m3"), MeetingArchive::Failure);
        EXPECT_EQ(a.migrateLegacy(), 0);
        // "m1" is the only readable open meeting and is passed as the one to leave alone, so there
        // is nothing to recover.
        EXPECT_TRUE(a.recover("m1").empty());
        // symlink_status does not follow links, so even a link to nowhere counts as still present.
        EXPECT_NE(fs::symlink_status(a.legacyURL("m3")).type(), fs::file_type::not_found);
    }
}

TEST_F(MeetingArchiveTest, RemoveDeletesBothFilesAndRefusesUnsafeIds) {
    const MeetingArchive a = archive();
    ASSERT_TRUE(a.save(bareMeeting("m1")));
    writeFile(a.legacyURL("m1"), "{}");
    writeFile(dir / "victim.sealed", "keep");
    writeFile(dataRoot() / "data" / "outside.sealed", "keep");

    // Joined without a check, "../outside" would reach the file above the folder and "x/../victim"
    // the one inside it; both have to survive.
    for (const char* id : {"../outside", "x/../victim", "", "a b"}) {
        SCOPED_TRACE(id);
        try {
            a.remove(id);
            ADD_FAILURE() << "no error";
        } catch (const FileError& error) {
            // A refused id is reported as not found with an empty path, while delete_ swallows the
            // error.
            EXPECT_TRUE(isFileNotFound(error));
            EXPECT_TRUE(error.path().empty());
        }
        EXPECT_NO_THROW(a.delete_(id));
    }
    EXPECT_TRUE(fs::exists(dir / "victim.sealed"));
    EXPECT_TRUE(fs::exists(dataRoot() / "data" / "outside.sealed"));

    a.remove("m1");
    EXPECT_FALSE(fs::exists(a.url("m1")));
    EXPECT_FALSE(fs::exists(a.legacyURL("m1")));
    // Removing a meeting that is already gone is no error, in contrast to the refused ids above.
    EXPECT_NO_THROW(a.remove("m1"));

    // A failed deletion is thrown: a folder where the sealed file should be.
    fs::create_directories(a.url("dir") / "inside");
    // The inner folder keeps "dir.sealed" from being empty, so a call that could remove an empty
    // directory fails as well.
    EXPECT_THROW(a.remove("dir"), FileError);
    EXPECT_NO_THROW(a.delete_("dir"));
}

TEST_F(MeetingArchiveTest, RecoverClosesUnfinishedMeetings) {
    const MeetingArchive a = archive();
    ASSERT_TRUE(a.save(bareMeeting("empty", kMarchFirst)));

    Meeting withNotes = bareMeeting("notes", kMarchFirst + 100);
    // The end is taken from the latest moment in the meeting. The segments end at 40 and 20, the
    // notes were typed at 30 and 50, and the edit at 55.5 is the latest of them. Taking the last
    // segment or last note would give 20 or 50.
    withNotes.segments = {testing::segment("s1", 0, 40, "a"), testing::segment("s2", 10, 20, "b")};
    withNotes.notes = {MeetingNote("n1", "x", 30, 55.5), MeetingNote("n2", "y", 50)};
    ASSERT_TRUE(a.save(withNotes));

    Meeting finished = bareMeeting("finished", kMarchFirst + 200);
    finished.endedAt = kMarchFirst + 300;
    ASSERT_TRUE(a.save(finished));
    ASSERT_TRUE(a.save(bareMeeting("current", kMarchFirst + 400)));

    const auto recovered = a.recover("current");
    ASSERT_EQ(recovered.size(), 2u);
    EXPECT_EQ(recovered[0].id, "notes");  // latest start first
    EXPECT_EQ(recovered[1].id, "empty");

    const Meeting notes = *a.meeting("notes");
    // The end loses its half second on disk, while the marker, an offset within the meeting, keeps
    // 55.5.
    EXPECT_EQ(notes.endedAt, kMarchFirst + 100 + 55);  // whole seconds on disk
    ASSERT_EQ(notes.markers.size(), 1u);
    EXPECT_EQ(notes.markers[0],
              TimelineMarker(TimelineMarker::Kind::gap, 55.5, "wiederhergestellt"));
    EXPECT_TRUE(MeetingArchive::isRecovered(notes));

    const Meeting empty = *a.meeting("empty");
    // With no segments and no notes the meeting ends when it began, and its marker sits at 0.
    EXPECT_EQ(empty.endedAt, kMarchFirst);
    EXPECT_EQ(empty.markers.at(0).t, 0);

    EXPECT_FALSE(a.meeting("current")->endedAt);
    EXPECT_EQ(a.meeting("finished")->markers.size(), 0u);
    // Called without an id to spare, recover now closes "current" too. The count of one shows that
    // the first run had stored its results.
    EXPECT_TRUE(a.recover().size() == 1u);  // only "current" was left open
}

TEST_F(MeetingArchiveTest, RecoveryMarkerIsAGapWhoseDetailBeginsWithTheText) {
    struct Case {
        TimelineMarker::Kind kind;
        const char* detail;
        bool recovered;
    };
    // Both conditions must hold: the kind is gap, and the detail starts with the exact text,
    // capitals included. Words after it do not matter.
    const Case cases[] = {
        {TimelineMarker::Kind::gap, "wiederhergestellt", true},
        {TimelineMarker::Kind::gap, "wiederhergestellt nach Absturz", true},
        {TimelineMarker::Kind::gap, "Lücke 00:12", false},
        {TimelineMarker::Kind::highlight, "wiederhergestellt", false},
        {TimelineMarker::Kind::gap, "Wiederhergestellt", false},
    };
    for (const Case& c : cases) {
        Meeting meeting = bareMeeting();
        // An unrelated marker comes first, so looking at the first marker alone would miss the
        // match.
        meeting.markers = {TimelineMarker(TimelineMarker::Kind::routeChange, 1, "x"),
                           TimelineMarker(c.kind, 2, c.detail)};
        EXPECT_EQ(MeetingArchive::isRecovered(meeting), c.recovered) << c.detail;
    }
    EXPECT_FALSE(MeetingArchive::isRecovered(bareMeeting()));
}

TEST_F(MeetingArchiveTest, KeychainKeyOpensWhatItSealed) {
    // The process id in the account name keeps test runs going on at the same time from sharing a
    // key.
    const auto keys = std::make_shared<KeychainJournalKey>(
        KeychainJournalKey::defaultService, "archive-test-" + std::to_string(::getpid()));
    ASSERT_TRUE(MeetingArchive(dir, keys).save(fullMeeting("k1")));
    const auto other =
        std::make_shared<KeychainJournalKey>(KeychainJournalKey::defaultService, keys->account());
    // The second key object shares only service and account with the first, so it has to arrive at
    // the same stored key by those alone.
    EXPECT_EQ(MeetingArchive(dir, other).meeting("k1")->title, "Angebot Müller");
    // Another key cannot open it.
    EXPECT_EQ(MeetingArchive(dir, freshKey()).loadAll().unreadable,
              std::vector<std::string>{"k1.sealed"});
    (void)keys->remove();
}

}  // namespace
}  // namespace varn
