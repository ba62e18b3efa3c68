/*
 * Checks the store that records which meetings are shared with agents, through its public calls
 * and through the bytes, modes and stamps of its JSON file in a sandbox folder. The tests follow a
 * share from its first write through content changes, revocation and sharing again, and check that
 * a file that cannot be read or locked yields no shares and is left as it was. Two ways of proving
 * that nothing was written are used: comparing file stamps, and counting the renames that end a
 * save. Fingerprints tie the parts together, since a revision rises when the stored one no longer
 * fits the meeting. The last tests cover the links that quote a meeting.
 */
#include "varn/meetings/AgentShareStore.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "varn/platform/Files.h"
#include "varn/testing/MeetingFixtures.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

namespace fs = std::filesystem;
using testing::bareMeeting;
using testing::kMarchFirst;
using testing::readFile;
using testing::segment;
using testing::writeFile;

class AgentShareStoreTest : public testing::SandboxTest {
protected:
    // Just works out the paths and creates neither, because several tests check that the folder or
    // the file is still absent after a call.
    void SetUp() override {
        SandboxTest::SetUp();
        folder = dataRoot() / "data" / "meetings";
        file = folder / "agent-shares.json";
    }

    static mode_t modeOf(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        // Drops the file type bits but keeps setuid, setgid and sticky, so a comparison with 0600
        // also fails if one of those is set.
        return st.st_mode & 07777;
    }

    // Equal stamps before and after a call serve as the sign that the call did not write the file.
    std::optional<files::FileStamp> stampOfFile() const { return files::stamp(file); }

    // Unwraps a result that the test expects to succeed. ASSERT macros need a function returning
    // void, so a failure is recorded with ADD_FAILURE and a placeholder share lets the test run on
    // to its end.
    static AgentShare shared(AgentShareStore::ShareResult result) {
        if (!result) {
            ADD_FAILURE() << "share failed with " << static_cast<int>(result.error());
            return AgentShare("", 0, std::nullopt, 0, "");
        }
        return *std::move(result);
    }

    // Holds exactly one note, one segment and one marker, so tests can edit element 0 of each
    // list. Meetings made with different ids have the same content otherwise.
    static Meeting withContent(std::string id = "m1") {
        Meeting meeting = bareMeeting(std::move(id));
        meeting.notes.emplace_back("n1", "Preis klären", 12);
        meeting.segments.push_back(segment("s1", 0, 4.5, "Guten Tag"));
        meeting.markers.emplace_back(TimelineMarker::Kind::highlight, 3, "Wichtig");
        return meeting;
    }

    fs::path folder;
    fs::path file;
};

// Counts the times a file is moved into place in its folder (every save of the shares file
// ends in such a rename) while it watches.
class ReplacementCounter {
public:
    // The folder must exist by now, so a test shares something first. The watch is on the folder,
    // not the file, because a rename puts a new inode under the name and a watch on the old file
    // would not follow it.
    explicit ReplacementCounter(const fs::path& file)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(file.filename().string()) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(::inotify_add_watch(fd_, file.parent_path().c_str(), IN_MOVED_TO), 0);
    }
    ~ReplacementCounter() { ::close(fd_); }
    ReplacementCounter(const ReplacementCounter&) = delete;
    ReplacementCounter& operator=(const ReplacementCounter&) = delete;

    // The replacements since the last call.
    int take() {
        int count = 0;
        // The alignment lets the bytes be read in place as inotify_event structures; one read may
        // return several of them.
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            // The descriptor does not block, so once the queue is empty read returns -1 and the
            // count is complete. Events queued since the last call are consumed, which makes the
            // next call start from zero.
            if (n <= 0) return count;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // The kernel pads the name with null bytes, and comparing it as a C string stops
                // at the first one. Renames of other files in the folder do not count.
                if (event->len > 0 && name_ == event->name) ++count;
                // Events vary in length: the fixed header is followed by len bytes of name, and
                // both must be skipped to reach the next one.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int fd_;
    std::string name_;
};

// Pins the exact output. Stored fingerprints are compared with fresh ones, so a different
// algorithm or field order would make unchanged meetings look edited and raise their revisions.
TEST_F(AgentShareStoreTest, FingerprintMatchesTheKnownValues) {
    Meeting meeting = bareMeeting("m1");
    meeting.title = "Test";
    EXPECT_EQ(AgentShareStore::fingerprint(meeting), "959b9e018f05fdf8cce293ac");

    meeting.notes.emplace_back("note1", "Hallo", 0);
    meeting.segments.push_back(segment("seg1", 0, 2.5, "Guten Tag"));
    meeting.markers.emplace_back(TimelineMarker::Kind::highlight, 1, "Wichtig");
    // The title is unchanged here, so the new value comes from the added note, segment and marker.
    EXPECT_EQ(AgentShareStore::fingerprint(meeting), "5c274d4b8a4e8e932a553d10");
}

// Fields that may change without touching a quote, such as speaker, flags, confidence or profile,
// must leave the fingerprint alone; title, texts, segment times and marker data must alter it.
TEST_F(AgentShareStoreTest, FingerprintCoversQuotableContentOnly) {
    const Meeting base = withContent();
    const std::string print = AgentShareStore::fingerprint(base);

    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*change)(Meeting&);
        bool changes;
    };
    const Case cases[] = {
        {"note typed time", [](Meeting& m) { m.notes[0].typedAtOffset = 99; }, false},
        {"note edited", [](Meeting& m) { m.notes[0].editedAtOffset = 13; }, false},
        {"segment speaker", [](Meeting& m) { m.segments[0].attribution.speakerId = "x"; }, false},
        {"segment flag",
         [](Meeting& m) {
             m.segments[0].flags.push_back(TranscriptSegment::Flag::suspectedEcho("s0"));
         },
         false},
        {"segment confidence", [](Meeting& m) { m.segments[0].confidence = 0.1f; }, false},
        {"profile", [](Meeting& m) { m.profile = MeetingPrivacyProfile::mireth; }, false},
        {"end time", [](Meeting& m) { m.endedAt = kMarchFirst + 60; }, false},
        {"title", [](Meeting& m) { m.title = "Anders"; }, true},
        {"note text", [](Meeting& m) { m.notes[0].text = "Preis klar"; }, true},
        {"segment text", [](Meeting& m) { m.segments[0].text = "Guten Morgen"; }, true},
        {"segment end", [](Meeting& m) { m.segments[0].t1 = 4.75; }, true},
        {"marker detail", [](Meeting& m) { m.markers[0].detail = "Sehr wichtig"; }, true},
        {"marker kind", [](Meeting& m) { m.markers[0].kind = TimelineMarker::Kind::gap; }, true},
        {"tiny marker time", [](Meeting& m) { m.markers[0].t = 0.00001; }, true},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that one row's edit cannot hide or cause the result of
        // the next.
        Meeting changed = base;
        c.change(changed);
        const std::string other = AgentShareStore::fingerprint(changed);
        // Checks both directions: a row marked false fails if the fingerprint moves, a row marked
        // true fails if it stays.
        EXPECT_EQ(other != print, c.changes) << c.name;
        EXPECT_EQ(other.size(), 24u);
    }
}

// Follows the store from no file at all to the first share, and pins the file format, the
// permissions and the folder's contents.
TEST_F(AgentShareStoreTest, NoFileMeansNothingSharedUntilTheFirstShare) {
    AgentShareStore store(file);
    EXPECT_TRUE(store.all().empty());
    EXPECT_EQ(store.state("m1"), AgentShareState::never());
    EXPECT_FALSE(store.revision(bareMeeting("m1")));
    // The three queries above must not create the file; asking is no reason to write.
    EXPECT_FALSE(fs::exists(file));

    const Meeting meeting = bareMeeting("m1");
    const AgentShare share = shared(store.share(meeting, kMarchFirst));
    EXPECT_EQ(share, AgentShare("m1", kMarchFirst, std::nullopt, 1,
                                AgentShareStore::fingerprint(meeting)));
    // Compared byte for byte: keys in alphabetical order, no spaces, times in UTC, and no
    // revokedAt key while the share is active.
    EXPECT_EQ(readFile(file), "{\"schema\":1,\"shares\":[{\"fingerprint\":\"" + share.fingerprint +
                                  "\",\"meetingID\":\"m1\",\"revision\":1,\"sharedAt\":\"2025-03-"
                                  "01T09:30:00Z\"}]}");
    // File and lock are readable and writable by the owner alone, and the folder is closed to
    // everyone else.
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(store.lockURL(), folder / ".agent-shares.lock");
    EXPECT_EQ(modeOf(store.lockURL()), 0600u);
    EXPECT_EQ(store.state("m1"), AgentShareState::shared(share));
    EXPECT_TRUE(store.isShared("m1"));
    EXPECT_EQ(store.revision(meeting), 1);
    // Only the shares file and the lock file: no temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".agent-shares.lock", "agent-shares.json"}));
}

// The lock's name depends on the folder and not on the file, so stores for two files in one folder
// would use the same lock.
TEST_F(AgentShareStoreTest, LockFileNameIsFixedWhateverTheFileIsCalled) {
    EXPECT_EQ(AgentShareStore(root() / "x" / "other.json").lockURL(),
              root() / "x" / ".agent-shares.lock");
    EXPECT_EQ(AgentShareStore::defaultURL().filename(), "agent-shares.json");
    EXPECT_EQ(AgentShareStore::defaultURL().parent_path().filename(), "meetings");
}

// The profile is checked twice, when sharing and again when showing, since it may change in
// between. An entry in the file therefore does not suffice to make a protected meeting visible.
TEST_F(AgentShareStoreTest, ProtectedMeetingsAreNeverSharedButCanBeShownOnRequest) {
    AgentShareStore store(file);
    for (const auto profile : {MeetingPrivacyProfile::plenth, MeetingPrivacyProfile::kunde}) {
        const Meeting meeting = bareMeeting("p1", kMarchFirst, profile);
        EXPECT_FALSE(AgentShareStore::canShare(meeting));
        const auto result = store.share(meeting, kMarchFirst);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), AgentShareError::protectedProfile);
    }
    EXPECT_FALSE(fs::exists(folder));  // decided before any file access

    // A file written elsewhere lists the meeting (the profile changed after sharing).
    fs::create_directories(folder);
    // The fingerprint "x" fits no meeting here, yet the entry counts below: visibility asks for an
    // active share, not for matching content.
    writeFile(file, R"({"schema":1,"shares":[{"fingerprint":"x","meetingID":"p1","revision":1,)"
                    R"("sharedAt":"2025-03-01T09:30:00Z"}]})");
    const Meeting kunde = bareMeeting("p1", kMarchFirst, MeetingPrivacyProfile::kunde);
    // Same id and same entry in the three checks that follow; the outcome depends on the profile
    // of the meeting passed in and on the caller's choice about protected content.
    EXPECT_FALSE(store.isVisible(kunde, ProtectedContent::withheld));
    EXPECT_TRUE(store.isVisible(kunde, ProtectedContent::included));
    const Meeting privat = bareMeeting("p1", kMarchFirst, MeetingPrivacyProfile::privat);
    EXPECT_TRUE(AgentShareStore::canShare(privat));
    EXPECT_TRUE(store.isVisible(privat, ProtectedContent::withheld));
    // Including protected content lifts the profile rule alone; a meeting without an entry stays
    // hidden.
    EXPECT_FALSE(store.isVisible(bareMeeting("other"), ProtectedContent::included));
}

TEST_F(AgentShareStoreTest, SharingAgainKeepsTheDateAndRaisesTheRevisionOnlyForChanges) {
    AgentShareStore store(file);
    Meeting meeting = withContent();
    const AgentShare first = shared(store.share(meeting, kMarchFirst));
    // Sharing an active, unchanged meeting again is harmless: the later time is ignored and the
    // revision stays 1.
    const AgentShare again = shared(store.share(meeting, kMarchFirst + 60));
    EXPECT_EQ(again.sharedAt, kMarchFirst);
    EXPECT_EQ(again.revision, 1);

    meeting.notes[0].text = "Preis klar";
    const AgentShare changed = shared(store.share(meeting, kMarchFirst + 120));
    // One edited note takes the revision from 1 to 2, while the date remains that of the first
    // share.
    EXPECT_EQ(changed.revision, 2);
    EXPECT_EQ(changed.sharedAt, kMarchFirst);
    EXPECT_NE(changed.fingerprint, first.fingerprint);

    // Revoked and shared again without a change: a new date, the same revision.
    EXPECT_TRUE(store.revoke("m1", kMarchFirst + 180));
    EXPECT_EQ(store.state("m1"), AgentShareState::revoked(kMarchFirst + 180));
    EXPECT_FALSE(store.isVisible(meeting, ProtectedContent::included));
    const AgentShare back = shared(store.share(meeting, kMarchFirst + 240));
    // The entry survives revocation with its revision and fingerprint, so the count goes on at 2
    // instead of restarting at 1, and links made earlier keep their meaning.
    EXPECT_EQ(back, AgentShare("m1", kMarchFirst + 240, std::nullopt, 2, changed.fingerprint));
    EXPECT_EQ(store.state("m1"), AgentShareState::shared(back));
}

TEST_F(AgentShareStoreTest, RevokingWithNothingToRevokeWritesNothing) {
    AgentShareStore store(file);
    // True means that the meeting is not shared afterwards, which already holds for an unknown id.
    EXPECT_TRUE(store.revoke("never", kMarchFirst));
    EXPECT_FALSE(fs::exists(file));

    shared(store.share(bareMeeting("m1"), kMarchFirst));
    EXPECT_TRUE(store.revoke("m1", kMarchFirst + 10));
    // Taken after the first revocation, so it is the second one and the unknown id that must leave
    // the file untouched.
    const auto before = stampOfFile();
    const std::string bytes = readFile(file);
    EXPECT_TRUE(store.revoke("m1", kMarchFirst + 20));
    EXPECT_TRUE(store.revoke("never", kMarchFirst + 20));
    EXPECT_EQ(stampOfFile(), before);
    EXPECT_EQ(readFile(file), bytes);
    // The date of the first revocation stands; the attempt ten seconds later does not move it.
    EXPECT_EQ(store.state("m1"), AgentShareState::revoked(kMarchFirst + 10));
}

// Asking for a revision can itself write: if the meeting no longer fits the stored fingerprint,
// the call raises the number and saves the new fingerprint.
TEST_F(AgentShareStoreTest, RevisionRisesOnceAfterAChangeAndWritesOnce) {
    AgentShareStore store(file);
    Meeting meeting = withContent();
    shared(store.share(meeting, kMarchFirst));
    const auto unchanged = stampOfFile();
    EXPECT_EQ(store.revision(meeting), 1);
    EXPECT_EQ(stampOfFile(), unchanged);

    meeting.segments[0].text = "Guten Morgen";
    EXPECT_EQ(store.revision(meeting), 2);
    const auto written = stampOfFile();
    EXPECT_NE(written, unchanged);
    // The fingerprint saved by the previous call now matches, so the same question gives 2 again
    // without another write.
    EXPECT_EQ(store.revision(meeting), 2);
    EXPECT_EQ(stampOfFile(), written);
    EXPECT_EQ(store.state("m1").share()->fingerprint, AgentShareStore::fingerprint(meeting));

    // A revoked share has no revision and is not brought up to date.
    EXPECT_TRUE(store.revoke("m1", kMarchFirst + 5));
    const auto revoked = stampOfFile();
    meeting.segments[0].text = "Guten Abend";
    // The edit above would raise an active share to 3; for a revoked one the answer is empty and
    // the file keeps its stamp.
    EXPECT_FALSE(store.revision(meeting));
    EXPECT_EQ(stampOfFile(), revoked);
}

TEST_F(AgentShareStoreTest, RevisionsOfManyMeetingsShareOneReadAndOneWrite) {
    AgentShareStore store(file);
    Meeting a = withContent("a");
    Meeting b = withContent("b");
    const Meeting c = withContent("c");
    const Meeting never = withContent("never");
    shared(store.share(a, kMarchFirst));
    shared(store.share(b, kMarchFirst));
    shared(store.share(c, kMarchFirst));
    EXPECT_TRUE(store.revoke("c", kMarchFirst + 1));
    // Created after the set-up, so the four saves above are not counted and the watched folder
    // exists.
    ReplacementCounter saves(file);

    // Unchanged: the answers of revision(), nothing written.
    EXPECT_EQ(store.revisions({&a, &b, &c, &never}),
              (std::vector<std::optional<std::int64_t>>{1, 1, std::nullopt, std::nullopt}));
    EXPECT_EQ(saves.take(), 0);

    // Two changed meetings (one named twice): both raised once, one write for all of them.
    a.title = "Neu";
    b.segments[0].text = "Guten Morgen";
    // a stands first and last in the list, but goes from 1 to 2 once, and both places report 2.
    EXPECT_EQ(store.revisions({&a, &c, &b, &a}),
              (std::vector<std::optional<std::int64_t>>{2, std::nullopt, 2, 2}));
    EXPECT_EQ(saves.take(), 1);
    EXPECT_EQ(store.state("a").share()->fingerprint, AgentShareStore::fingerprint(a));
    EXPECT_EQ(store.state("b").share()->fingerprint, AgentShareStore::fingerprint(b));
    // Order swapped and nothing edited: the saved fingerprints fit, so no further write follows.
    EXPECT_EQ(store.revisions({&b, &a}), (std::vector<std::optional<std::int64_t>>{2, 2}));
    EXPECT_EQ(saves.take(), 0);

    // revision() is the one-meeting case.
    b.title = "Anders";
    // b was raised to 2 by the batch, so this new title makes it 3, again with one save.
    EXPECT_EQ(store.revision(b), 3);
    EXPECT_EQ(saves.take(), 1);
}

TEST_F(AgentShareStoreTest, RevisionsWithoutMeetingsOrWithoutAReadableFile) {
    // No meeting asked: not even the folder is made.
    AgentShareStore store(file);
    EXPECT_TRUE(store.revisions({}).empty());
    EXPECT_FALSE(fs::exists(folder));

    fs::create_directories(folder);
    writeFile(file, "{not json");
    const Meeting a = withContent("a");
    // One answer for each meeting asked about, even if it is named twice and the file cannot be
    // read.
    EXPECT_EQ(store.revisions({&a, &a}),
              (std::vector<std::optional<std::int64_t>>{std::nullopt, std::nullopt}));
    EXPECT_EQ(readFile(file), "{not json");

    AgentShareStore unlockable(root() / "plain" / "agent-shares.json");
    writeFile(root() / "plain", "a file, not a folder");
    // The parent of the shares file is itself a plain file, so the folder cannot be made and no
    // lock can be taken. The result still has one entry, an empty one.
    EXPECT_EQ(unlockable.revisions({&a}), (std::vector<std::optional<std::int64_t>>{std::nullopt}));
}

TEST_F(AgentShareStoreTest, StatesOfManyMeetingsFromOneRead) {
    AgentShareStore store(file);
    EXPECT_EQ(store.states({"a"}), (std::vector<AgentShareState>{AgentShareState::never()}));
    const AgentShare a = shared(store.share(bareMeeting("a"), kMarchFirst));
    shared(store.share(bareMeeting("b"), kMarchFirst));
    EXPECT_TRUE(store.revoke("b", kMarchFirst + 2));
    // The answers follow the question: b is listed twice and answered twice, and the unknown x
    // counts as never shared rather than being left out.
    EXPECT_EQ(store.states({"b", "x", "a", "b"}),
              (std::vector<AgentShareState>{AgentShareState::revoked(kMarchFirst + 2),
                                            AgentShareState::never(), AgentShareState::shared(a),
                                            AgentShareState::revoked(kMarchFirst + 2)}));

    // The visibility rule on a known state.
    const auto visible = [](const AgentShareState& state, MeetingPrivacyProfile profile,
                            ProtectedContent content) {
        // This overload takes a state already at hand, so a caller with many meetings can fetch
        // the states once and apply the rule to each.
        return AgentShareStore::isVisible(state, profile, content);
    };
    EXPECT_TRUE(visible(AgentShareState::shared(a), MeetingPrivacyProfile::privat,
                        ProtectedContent::withheld));
    EXPECT_FALSE(visible(AgentShareState::shared(a), MeetingPrivacyProfile::kunde,
                         ProtectedContent::withheld));
    EXPECT_TRUE(visible(AgentShareState::shared(a), MeetingPrivacyProfile::plenth,
                        ProtectedContent::included));
    EXPECT_FALSE(visible(AgentShareState::revoked(1), MeetingPrivacyProfile::mireth,
                         ProtectedContent::included));
    EXPECT_FALSE(visible(AgentShareState::never(), MeetingPrivacyProfile::privat,
                         ProtectedContent::included));

    writeFile(file, "{not json");
    // The same store answered from a good file just before; once the file is damaged, those
    // earlier states must not be given out any more.
    EXPECT_EQ(store.states({"a", "b"}),
              (std::vector<AgentShareState>{AgentShareState::never(), AgentShareState::never()}));
}

// Two orders are at work. With dates of +10 for b, +20 for c and +30 for a, all() gives b, c, a,
// while the file sorts by id. Revoking c at +40 neither removes it from the list nor moves it.
TEST_F(AgentShareStoreTest, AllListsRevokedEntriesBySharedDate) {
    AgentShareStore store(file);
    shared(store.share(bareMeeting("c"), kMarchFirst + 20));
    shared(store.share(bareMeeting("a"), kMarchFirst + 30));
    shared(store.share(bareMeeting("b"), kMarchFirst + 10));
    EXPECT_TRUE(store.revoke("c", kMarchFirst + 40));
    std::vector<std::string> ids;
    for (const AgentShare& share : store.all())
        ids.push_back(share.meetingID);
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "a"}));
    // The file orders entries by meeting id.
    const std::string bytes = readFile(file);
    EXPECT_LT(bytes.find("\"a\""), bytes.find("\"b\""));
    EXPECT_LT(bytes.find("\"b\""), bytes.find("\"c\""));
}

TEST_F(AgentShareStoreTest, LaterDuplicateEntryWinsAndTheNextWriteKeepsOne) {
    fs::create_directories(folder);
    // Reading is lenient about another schema number, an unknown key and a null revokedAt, and of
    // two entries for one meeting it takes the later.
    writeFile(
        file,
        R"({"schema":7,"shares":[)"
        R"({"fingerprint":"aa","meetingID":"m1","revision":1,"sharedAt":"2025-03-01T09:30:00Z"},)"
        R"({"fingerprint":"bb","meetingID":"m1","revision":5,"sharedAt":"2025-03-01T09:31:00Z",)"
        R"("revokedAt":null,"extra":true}]})");
    AgentShareStore store(file);
    ASSERT_EQ(store.all().size(), 1u);
    // 09:31 is 60 seconds after kMarchFirst, which proves that date, revision and fingerprint all
    // come from the second entry.
    EXPECT_EQ(store.all()[0], AgentShare("m1", kMarchFirst + 60, std::nullopt, 5, "bb"));
    // "bb" is not this meeting's fingerprint, so the revision goes from 5 to 6 and the file is
    // written anew.
    EXPECT_EQ(store.revision(bareMeeting("m1")), 6);
    const std::string bytes = readFile(file);
    // First and last occurrence coincide, so exactly one entry is left.
    EXPECT_EQ(bytes.find("meetingID"), bytes.rfind("meetingID"));
    EXPECT_NE(bytes.find("\"schema\":1,"), std::string::npos);
}

// A file that cannot be understood is treated as sharing nothing, and writes are refused too:
// saving over it would destroy entries that someone might still recover.
TEST_F(AgentShareStoreTest, UnreadableFileHidesEverythingAndStaysByteIdentical) {
    // In turn: not JSON, no schema, an entry without a fingerprint, and an entry whose date cannot
    // be parsed.
    const char* contents[] = {
        "{not json",
        R"({"shares":[]})",
        R"({"schema":1,"shares":[{"meetingID":"m1","revision":1,"sharedAt":"2025-03-01T09:30:00Z"}]})",
        R"({"schema":1,"shares":[{"fingerprint":"x","meetingID":"m1","revision":1,"sharedAt":"gestern"}]})",
    };
    for (const char* content : contents) {
        fs::create_directories(folder);
        writeFile(file, content);
        AgentShareStore store(file);
        const Meeting meeting = bareMeeting("m1");
        EXPECT_TRUE(store.all().empty()) << content;
        EXPECT_EQ(store.state("m1"), AgentShareState::never());
        EXPECT_FALSE(store.isVisible(meeting, ProtectedContent::included));
        const auto result = store.share(meeting, kMarchFirst);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), AgentShareError::saveFailed);
        // False here, unlike revoking an unknown id in a readable file, because the store cannot
        // tell whether the meeting is shared.
        EXPECT_FALSE(store.revoke("m1", kMarchFirst));
        EXPECT_FALSE(store.revision(meeting));
        EXPECT_EQ(readFile(file), content);
    }
    // Neither hangs nor reads without end, and nothing replaces such a file.
    for (const testing::HostileFile kind : testing::kHostileFiles) {
        testing::makeHostileFile(file, kind);
        AgentShareStore store(file);
        EXPECT_TRUE(store.all().empty()) << testing::describe(kind);
        EXPECT_FALSE(store.isShared("m1"));
        EXPECT_FALSE(store.share(bareMeeting("m1"), 1).has_value());
        // Tested in both directions: the link must still be a link after the refused share, and
        // the other kinds must not have become one.
        EXPECT_EQ(fs::symlink_status(file).type() == fs::file_type::symlink,
                  kind == testing::HostileFile::deviceLink);
    }
}

TEST_F(AgentShareStoreTest, FolderThatCannotBeMadeFailsEveryWriteAndSkipsTheBody) {
    writeFile(root() / "plain", "a file, not a folder");
    AgentShareStore store(root() / "plain" / "agent-shares.json");
    bool ran = false;
    // The empty result tells the caller that the lock was not obtained; the body must not run
    // then, as it would work on the file unprotected.
    EXPECT_FALSE(store.withFileLock([&] {
        ran = true;
        return 1;
    }));
    EXPECT_FALSE(ran);
    const auto result = store.share(bareMeeting("m1"), kMarchFirst);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), AgentShareError::saveFailed);
    EXPECT_FALSE(store.revoke("m1", kMarchFirst));
    EXPECT_FALSE(store.revision(bareMeeting("m1")));
}

// revokeLocked takes no lock of its own and relies on the caller holding it, which lets a cleanup
// do further work under the same lock.
TEST_F(AgentShareStoreTest, CleanupRevokesUnderTheFileLockAlone) {
    AgentShareStore store(file);
    shared(store.share(bareMeeting("m1"), kMarchFirst));
    const auto result =
        store.withFileLock([&] { return store.revokeLocked("m1", kMarchFirst + 1); });
    // The outer optional says that the lock was obtained, the inner bool that the revocation
    // succeeded.
    EXPECT_EQ(result, std::optional<bool>(true));
    EXPECT_EQ(store.state("m1"), AgentShareState::revoked(kMarchFirst + 1));
}

TEST_F(AgentShareStoreTest, QuoteLinkEscapesIdentifiers) {
    // The slash inside an id becomes %2F; left as it is, it would split the id into two path parts
    // when the link is read.
    EXPECT_EQ(AgentShareStore::quoteLink("m 1", "s/2", 3), "varn://meeting/m%201/s%2F2?rev=3");
    // These characters are allowed in a URL path part and stay as they are; the question mark
    // added after them starts the query.
    EXPECT_EQ(AgentShareStore::quoteLink("a-b_c.d~e", "x!$&'()*+,;=:@y", 12),
              "varn://meeting/a-b_c.d~e/x!$&'()*+,;=:@y?rev=12");
    // Escaping works on UTF-8 bytes, so the one letter ä becomes two escapes, %C3%A4.
    EXPECT_EQ(AgentShareStore::quoteLink("ä?#%", "s", 1), "varn://meeting/%C3%A4%3F%23%25/s?rev=1");
    // What quoteLink makes, parse reads back.
    EXPECT_EQ(AgentShareStore::parse(AgentShareStore::quoteLink("m 1", "s/2", 3)),
              (AgentShareStore::Link{"m 1", "s/2", 3}));
}

TEST_F(AgentShareStoreTest, ParseReadsPlaybackAddresses) {
    using Link = AgentShareStore::Link;
    struct Case {
        const char* url;
        // Empty means that the address is refused as a whole. A link without a segment or revision
        // is still a link, with those fields empty.
        std::optional<Link> expected;
    };
    // Scheme and host must match in lower case, empty path parts are skipped and parts after the
    // segment ignored. The first rev decides even if it is no number, so "rev=x&rev=5" gives no
    // revision rather than 5; one sign is accepted, and a number too large for the type counts as
    // none. An escape that does not decode to valid text, such as %FF, is kept as written.
    const Case cases[] = {
        {"varn://meeting/abc/s1?rev=3", Link{"abc", "s1", 3}},
        {"varn://meeting/abc", Link{"abc", std::nullopt, std::nullopt}},
        {"varn://meeting/abc/s1/x", Link{"abc", "s1", std::nullopt}},
        {"varn://meeting//abc//s1", Link{"abc", "s1", std::nullopt}},
        {"varn://meeting/abc/s1?rev=+7", Link{"abc", "s1", 7}},
        {"varn://meeting/abc/s1?rev=-2", Link{"abc", "s1", -2}},
        {"varn://meeting/abc/s1?rev=x", Link{"abc", "s1", std::nullopt}},
        {"varn://meeting/abc/s1?rev=", Link{"abc", "s1", std::nullopt}},
        {"varn://meeting/abc/s1?rev", Link{"abc", "s1", std::nullopt}},
        {"varn://meeting/abc/s1?rev=+-7", Link{"abc", "s1", std::nullopt}},
        {"varn://meeting/abc/s1?rev=99999999999999999999", Link{"abc", "s1", std::nullopt}},
        {"varn://meeting/abc/s1?a=1&rev=4&rev=5", Link{"abc", "s1", 4}},
        {"varn://meeting/abc/s1?rev=x&rev=5", Link{"abc", "s1", std::nullopt}},
        {"varn://meeting/m%201/s%2F2?rev=3", Link{"m 1", "s/2", 3}},
        {"varn://meeting/%FF/s", Link{"%FF", "s", std::nullopt}},
        {"varn://meeting/", std::nullopt},
        {"varn://meeting", std::nullopt},
        {"varn://clip/abc", std::nullopt},
        {"VARN://meeting/abc", std::nullopt},
        {"varn://Meeting/abc", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AgentShareStore::parse(c.url), c.expected) << c.url;
    }
}

}  // namespace
}  // namespace varn
