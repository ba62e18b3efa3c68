/*
 * Checks how a meeting is kept in one of two database files according to its privacy profile, and
 * how it is turned into rows and back. A save writes to the store that fits the profile and clears
 * the copy in the other, while its result speaks of the standard store alone. record() spreads a
 * meeting over plain rows and a JSON meta text, and meeting() joins them again, filling gaps with
 * defaults. Tests look past the class under test through a second connection and by searching the
 * raw bytes of the files.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "varn/meetings/MeetingArchive.h"
#include "varn/meetings/MeetingDatabase.h"
#include "varn/testing/MeetingFixtures.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

namespace fs = std::filesystem;
using StoreKind = VarnDatabase::Kind;
using Meta = MeetingDatabase::Meta;
using MeetingRecord = VarnDatabase::MeetingRecord;
using testing::bareMeeting;
using testing::fullMeeting;
using testing::kMarchFirst;
// Both values describe the standard store only. Unchanged can therefore come back from a save that
// did write to the protected store.
constexpr auto Changed = MeetingDatabase::StandardStore::changed;
constexpr auto Unchanged = MeetingDatabase::StandardStore::unchanged;

// Compares field by field, so a failure names the field that differs. A field added to Meeting
// goes unchecked until it is added here.
void expectSameMeeting(const Meeting& actual, const Meeting& expected) {
    EXPECT_EQ(actual.schemaVersion, expected.schemaVersion);
    EXPECT_EQ(actual.id, expected.id);
    EXPECT_EQ(actual.title, expected.title);
    EXPECT_EQ(actual.startedAt, expected.startedAt);
    EXPECT_EQ(actual.endedAt, expected.endedAt);
    EXPECT_EQ(actual.profile, expected.profile);
    EXPECT_EQ(actual.consent, expected.consent);
    EXPECT_EQ(actual.owner, expected.owner);
    EXPECT_EQ(actual.attendees, expected.attendees);
    EXPECT_EQ(actual.calendarEventTitle, expected.calendarEventTitle);
    EXPECT_EQ(actual.segments, expected.segments);
    EXPECT_EQ(actual.notes, expected.notes);
    EXPECT_EQ(actual.markers, expected.markers);
    EXPECT_EQ(actual.videoFileName, expected.videoFileName);
    EXPECT_EQ(actual.videoRetentionDays, expected.videoRetentionDays);
    EXPECT_EQ(actual.videoExpiresAt, expected.videoExpiresAt);
}

// Whether any byte sequence of the text is left in the store file or its journal.
bool fileHolds(const fs::path& file, const std::string& text) {
    // Text that is gone from the rows can survive in the main file or in the write-ahead log, so
    // both are searched. A log that does not exist is skipped.
    for (const char* suffix : {"", "-wal"}) {
        const fs::path path = file.string() + suffix;
        if (!fs::exists(path)) continue;
        if (testing::readFile(path).find(text) != std::string::npos) return true;
    }
    return false;
}

class MeetingDatabaseTest : public testing::SandboxTest {
protected:
    // The fixture does not create this folder; tests rely on that when they check that reading
    // leaves nothing behind.
    fs::path folder() const { return root() / "db"; }
    fs::path standardFile() const { return folder() / "varn.db"; }
    fs::path protectedFile() const { return folder() / "varn-protected.db"; }

    // A separate connection for looking at a store's rows and outbox.
    std::unique_ptr<VarnDatabase> look(StoreKind kind) {
        return VarnDatabase::open(kind, folder());
    }

    // Works on its own copy of the meeting, so the caller's stays as it was.
    static Meeting withText(Meeting meeting, const std::string& text) {
        meeting.segments.push_back(testing::segment("s1", 0, 3, text));
        return meeting;
    }
};

TEST_F(MeetingDatabaseTest, PrivatMeetingCreatesTheStandardStoreAndSavesOnce) {
    MeetingDatabase db(folder());
    EXPECT_EQ(db.directory(), folder());
    const Meeting meeting = withText(bareMeeting("m1"), "Hallo");
    EXPECT_EQ(db.save(meeting, 100), Changed);
    EXPECT_TRUE(fs::exists(standardFile()));
    EXPECT_FALSE(fs::exists(protectedFile()));
    // Taken between the two saves. An equal count afterwards shows that the second one queued
    // nothing, although it passed a later time.
    const auto outboxSize = look(StoreKind::standard)->pendingChanges(0, 100).size();

    EXPECT_EQ(db.save(meeting, 200), Unchanged);
    EXPECT_EQ(look(StoreKind::standard)->pendingChanges(0, 100).size(), outboxSize);
    EXPECT_TRUE(db.hasStandardCopy("m1"));
    EXPECT_FALSE(db.hasProtectedCopy("m1"));
    EXPECT_FALSE(fs::exists(protectedFile()));
}

TEST_F(MeetingDatabaseTest, ProtectedMeetingLeavesTheStandardStoreScrubbed) {
    MeetingDatabase db(folder());
    Meeting meeting = withText(bareMeeting("m1"), "Zauberwort Geheimsache");
    meeting.notes.push_back(MeetingNote("n1", "Notizgeheimnis", 3));
    ASSERT_EQ(db.save(meeting, 100), Changed);
    // The text has to be in the file at this point, or its absence further down would prove
    // nothing.
    ASSERT_TRUE(fileHolds(standardFile(), "Geheimsache"));

    ASSERT_TRUE(meeting.changeProfile(MeetingPrivacyProfile::kunde));
    EXPECT_EQ(db.save(meeting, 200), Changed);  // the standard store changed
    EXPECT_FALSE(db.hasStandardCopy("m1"));
    EXPECT_TRUE(db.hasProtectedCopy("m1"));
    // The lower-case word is searched too, since a text index may hold folded words apart from the
    // original text.
    for (const std::string word : {"Zauberwort", "Geheimsache", "zauberwort", "Notizgeheimnis"}) {
        EXPECT_FALSE(fileHolds(standardFile(), word)) << word;
    }
    EXPECT_EQ(look(StoreKind::protected_)->meeting("m1")->profile, "kunde");

    EXPECT_EQ(db.save(meeting, 300),
              Unchanged);  // only the protected store would change, and does not
    meeting.title = "Neu";
    EXPECT_EQ(db.save(meeting, 400), Unchanged);  // written to the protected store alone
    EXPECT_EQ(look(StoreKind::protected_)->meeting("m1")->title, "Neu");
}

TEST_F(MeetingDatabaseTest, StandardMeetingLeavesTheProtectedStore) {
    MeetingDatabase db(folder());
    Meeting meeting = bareMeeting("m1", kMarchFirst, MeetingPrivacyProfile::plenth);
    meeting.endedAt = kMarchFirst + 60;
    // The meeting is stored, but in the protected store, so the result is Unchanged and the
    // standard file is not even created.
    EXPECT_EQ(db.save(meeting, 100), Unchanged);
    EXPECT_FALSE(fs::exists(standardFile()));
    ASSERT_TRUE(meeting.releaseToStandard());
    // One save does both halves of the move: the copy appears in the standard store and disappears
    // from the protected one.
    EXPECT_EQ(db.save(meeting, 200), Changed);
    EXPECT_FALSE(db.hasProtectedCopy("m1"));
    EXPECT_TRUE(db.hasStandardCopy("m1"));
    EXPECT_EQ(db.save(meeting, 300), Unchanged);
}

TEST_F(MeetingDatabaseTest, CopiesAndDeletion) {
    MeetingDatabase db(folder());
    EXPECT_FALSE(db.hasProtectedCopy("x"));
    EXPECT_FALSE(db.hasStandardCopy("x"));
    EXPECT_FALSE(db.delete_("x"));
    EXPECT_FALSE(db.meeting("x"));
    // Questions and deletions on an empty place must not create the folder or a store.
    EXPECT_FALSE(fs::exists(folder()));

    (void)db.save(bareMeeting("std"), 1);
    (void)db.save(bareMeeting("prot", kMarchFirst, MeetingPrivacyProfile::kunde), 1);
    EXPECT_FALSE(db.hasStandardCopy("prot"));
    EXPECT_TRUE(db.meeting("prot"));
    EXPECT_EQ(db.meeting("std")->profile, MeetingPrivacyProfile::privat);

    // Returns false because there was nothing to remove in the standard store; the protected copy
    // is left alone.
    EXPECT_FALSE(db.removeStandardCopy("prot"));
    EXPECT_TRUE(db.hasProtectedCopy("prot"));
    EXPECT_FALSE(db.delete_("prot"));  // removed, but not from the standard store
    EXPECT_FALSE(db.hasProtectedCopy("prot"));
    EXPECT_TRUE(db.delete_("std"));
    EXPECT_FALSE(db.hasStandardCopy("std"));
    EXPECT_FALSE(db.removeStandardCopy("std"));

    // An item of another kind is no meeting copy.
    look(StoreKind::standard)->upsert({"dict", "dictation", 1, 1, {}, "", "", {}, {}, {}});
    // The id exists, but as a "dictation" item. Both calls have to look at the kind as well, or
    // removing a meeting copy could delete an item that is something else.
    EXPECT_FALSE(db.hasStandardCopy("dict"));
    EXPECT_FALSE(db.removeStandardCopy("dict"));
}

TEST_F(MeetingDatabaseTest, StoreFailuresPassThrough) {
    fs::create_directories(folder());
    // The bytes carry no database header, so the file exists but cannot be used as a store.
    testing::writeFile(standardFile(), std::string(4096, 'x'));
    MeetingDatabase db(folder());
    try {
        (void)db.save(bareMeeting("m1"), 1);
        ADD_FAILURE() << "no failure";
    } catch (const VarnDatabase::Failure& failure) {
        EXPECT_EQ(failure.code(), VarnDatabase::Failure::Code::sql);
    }
    // Reading looks at the standard store first and meets the same failure.
    EXPECT_THROW(db.meeting("m1"), VarnDatabase::Failure);

    // From here to the end of the test the scope object is alive, and a save that needs the
    // protected store throws. A fresh folder is used so that the broken file above cannot be the
    // cause.
    VarnDatabase::SyncEngineScope sync;
    MeetingDatabase other(root() / "other");
    EXPECT_THROW((void)other.save(bareMeeting("p", kMarchFirst, MeetingPrivacyProfile::plenth), 1),
                 VarnDatabase::Failure);
}

TEST_F(MeetingDatabaseTest, RecordCarriesRowsAndMetaAndRebuildsTheMeeting) {
    const Meeting meeting = fullMeeting("m2");
    const MeetingRecord row = MeetingDatabase::record(meeting);
    EXPECT_EQ(row.id, "m2");
    EXPECT_EQ(row.title, "Angebot Müller");
    EXPECT_EQ(row.started, kMarchFirst);
    EXPECT_EQ(row.profile, "kunde");
    ASSERT_EQ(row.segments.size(), 2u);
    // A segment row holds position, start, end, speaker id and text. What else belongs to the
    // segment travels in the meta.
    EXPECT_EQ(row.segments[0], (VarnDatabase::Segment{0, 0, 4.5, "me", "Guten Tag"}));
    EXPECT_EQ(row.segments[1], (VarnDatabase::Segment{1, 4.5, 9, "them-1", "Guten Tag zurück"}));
    EXPECT_EQ(row.notes, (std::vector<MeetingRecord::Note>{{"n1", "Preis 12 €"}}));
    ASSERT_TRUE(row.meta);

    // Sorted keys, compact, dates as numbers, absent optionals left out.
    const Json meta = *json::parse(*row.meta);
    std::vector<std::string> keys;
    for (const auto& [key, value] : meta.items())
        keys.push_back(key);
    // Id, title, start and profile are absent because the row has its own fields for them. The two
    // lists hold only what their rows lack, as the dumps below show.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"attendees", "calendarEventTitle", "consent", "endedAt",
                                        "markers", "notes", "owner", "schemaVersion", "segments"}));
    EXPECT_EQ(row.meta->find('\n'), std::string::npos);
    EXPECT_TRUE(meta["endedAt"].is_number());
    EXPECT_EQ(meta["endedAt"].get<double>(), kMarchFirst + 3600);
    EXPECT_EQ(meta["consent"]["givenAt"].get<double>(), kMarchFirst - 60);
    EXPECT_EQ(meta["segments"][1].dump(),
              R"({"attribution":{"evidence":"calendar","label":"Frau Müller","speakerId":"them-1",)"
              R"("status":"confirmed"},"confidence":0.75,"flags":[{"suspectedEcho":{"of":"s1"}}],)"
              R"("id":"s2","source":{"system":{"process":"zoom.us"}}})");
    EXPECT_EQ(meta["notes"][0].dump(), R"({"editedAt":42.0,"id":"n1","typedAt":30.5})");
    // bareMeeting has no end, so the key is left out altogether, not written as null.
    EXPECT_FALSE(MeetingDatabase::record(bareMeeting()).meta->find("endedAt") != std::string::npos);

    // The store does not keep the video fields.
    Meeting expected = meeting;
    expected.videoFileName.reset();
    expected.videoRetentionDays.reset();
    expected.videoExpiresAt.reset();
    const auto rebuilt = MeetingDatabase::meeting(row);
    ASSERT_TRUE(rebuilt);
    expectSameMeeting(*rebuilt, expected);
}

TEST_F(MeetingDatabaseTest, RowWithoutMetaGetsTheDefaults) {
    for (const std::optional<std::string>& meta :
         {std::optional<std::string>(), std::optional<std::string>("not json"),
          std::optional<std::string>(R"({"schemaVersion":1})")}) {
        // The meta is missing, not JSON, or JSON without the other fields, and the three cases
        // must give the same meeting. The notes are handed over as b, a and expected as a, b: both
        // fall to time 0, and the id decides.
        const MeetingRecord row("m9", "Sync", kMarchFirst, "mireth", meta,
                                {{0, 0, 2, std::nullopt, "eins"}, {1, 2, 5, "Gast", "zwei"}},
                                {{"b", "B"}, {"a", "A"}});
        const auto rebuilt = MeetingDatabase::meeting(row);
        ASSERT_TRUE(rebuilt);
        const Attendee owner("Ich");
        // Segment ids are made from the position plus one, so position 0 becomes "s001". A row
        // without a speaker becomes "unknown" with the label "Unbekannt", while "Gast" serves as
        // both id and label. The evidence is the meeting's title.
        const Meeting expected{
            .id = "m9",
            .title = "Sync",
            .startedAt = kMarchFirst,
            .profile = MeetingPrivacyProfile::mireth,
            .consent = ConsentRecord::memoryOnly(),
            .owner = owner,
            .attendees = {owner},
            .segments = {TranscriptSegment(
                             "s001", AudioSource::room(),
                             SpeakerAttribution("unknown", "Unbekannt",
                                                SpeakerAttribution::Status::unknown, "Sync"),
                             0, 2, "eins", 1.0f, {}),
                         TranscriptSegment(
                             "s002", AudioSource::room(),
                             SpeakerAttribution("Gast", "Gast", SpeakerAttribution::Status::unknown,
                                                "Sync"),
                             2, 5, "zwei", 1.0f, {})},
            .notes = {MeetingNote("a", "A", 0), MeetingNote("b", "B", 0)}};
        expectSameMeeting(*rebuilt, expected);
    }
}

TEST_F(MeetingDatabaseTest, NotesFollowTheirAnchorsAndSegmentsBeyondTheMetaGetDefaults) {
    Meta meta;
    meta.schemaVersion = 3;
    // Meta segments are matched by the position stored in the row, not by the order of the rows.
    // Three entries cover positions 0 to 2, so the row at 0 takes "x1" and the row at 5 finds
    // none.
    meta.segments = {{"x1",
                      AudioSource::microphone(),
                      SpeakerAttribution("me", "Ich", SpeakerAttribution::Status::confirmed, "m"),
                      0.5f,
                      {}},
                     {"x2",
                      AudioSource::microphone(),
                      SpeakerAttribution("me", "Ich", SpeakerAttribution::Status::confirmed, "m"),
                      0.5f,
                      {}},
                     {"x3",
                      AudioSource::microphone(),
                      SpeakerAttribution("me", "Ich", SpeakerAttribution::Status::confirmed, "m"),
                      0.5f,
                      {}}};
    // The order of these entries carries over to the notes, so b at 20 stays ahead of a at 10.
    // "gone" has no row and is dropped. Note c has a row but no entry, so it goes last and takes
    // 20, the latest time among the notes kept; the dropped 99 has no influence.
    meta.notes = {{"b", 20, 25.0}, {"gone", 99, std::nullopt}, {"a", 10, std::nullopt}};
    const MeetingRecord row("m", "t", kMarchFirst, "privat", meta.encode(),
                            {{0, 0, 1, "me", "eins"}, {5, 9, 10, "fremd", "sechs"}},
                            {{"a", "A"}, {"b", "B"}, {"c", "C"}});
    const auto rebuilt = MeetingDatabase::meeting(row);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->schemaVersion, 3);
    EXPECT_EQ(rebuilt->notes,
              (std::vector<MeetingNote>{MeetingNote("b", "B", 20, 25.0), MeetingNote("a", "A", 10),
                                        MeetingNote("c", "C", 20)}));
    ASSERT_EQ(rebuilt->segments.size(), 2u);
    EXPECT_EQ(rebuilt->segments[0].id, "x1");
    EXPECT_EQ(rebuilt->segments[0].confidence, 0.5f);
    // Position 5 lies beyond the meta, so the id is made as 5 + 1, and the room becomes the
    // source.
    EXPECT_EQ(rebuilt->segments[1].id, "s006");
    EXPECT_EQ(rebuilt->segments[1].attribution.speakerId, "fremd");
    EXPECT_EQ(rebuilt->segments[1].source, AudioSource::room());

    EXPECT_EQ(Meta::decode(*row.meta), meta);
}

TEST_F(MeetingDatabaseTest, UnknownProfileRebuildsToNothingEvenWhenTheOtherStoreHasTheId) {
    // A profile that is not recognised, the empty one included, gives no meeting at all. No
    // default profile is put in its place.
    EXPECT_FALSE(MeetingDatabase::meeting(MeetingRecord("m", "", 0, "Projekt", {}, {}, {})));
    EXPECT_FALSE(MeetingDatabase::meeting(MeetingRecord("m", "", 0, "", {}, {}, {})));

    MeetingDatabase db(folder());
    (void)db.save(bareMeeting("m", kMarchFirst, MeetingPrivacyProfile::kunde), 1);
    (void)look(StoreKind::standard)
        ->saveMeeting(MeetingRecord("m", "", 0, "Projekt", {}, {}, {}), 1);
    EXPECT_TRUE(db.hasProtectedCopy("m"));
    // The standard store is asked first, and its row with the unknown profile ends the search. The
    // readable protected copy is not returned instead.
    EXPECT_FALSE(db.meeting("m"));
}

TEST_F(MeetingDatabaseTest, FractionsOfSecondsNeverCountAsAChange) {
    // In memory the meeting has fractions; its sealed copy keeps whole seconds.
    Meeting live = withText(bareMeeting("m1", kMarchFirst + 0.75), "Hallo");
    live.endedAt = kMarchFirst + 600.5;
    live.consent = ConsentRecord(RecordingMode::consentAudio, kMarchFirst + 0.25,
                                 ConsentRecord::Channel::verbal, std::nullopt);
    const MeetingRecord row = MeetingDatabase::record(live);
    // Fractions are cut off, not rounded: a start at .75 stays in its second, and the end at 600.5
    // becomes 600.
    EXPECT_EQ(row.started, kMarchFirst);
    EXPECT_EQ(Meta::decode(*row.meta)->endedAt, kMarchFirst + 600);
    EXPECT_EQ(Meta::decode(*row.meta)->consent.givenAt, kMarchFirst);

    MeetingDatabase db(folder());
    EXPECT_EQ(db.save(live, 1), Changed);
    const MeetingArchive archive(root() / "archive", testing::freshKey());
    ASSERT_TRUE(archive.save(live));
    const auto sealed = archive.meeting("m1");
    ASSERT_TRUE(sealed);
    const auto outboxSize = look(StoreKind::standard)->pendingChanges(0, 100).size();
    // The copy read back from the archive has lost its fractions and the live one still has them.
    // Both reduce to the same record, so saving them in turn changes nothing and queues nothing.
    EXPECT_EQ(db.save(*sealed, 2), Unchanged);
    EXPECT_EQ(db.save(live, 3), Unchanged);
    EXPECT_EQ(look(StoreKind::standard)->pendingChanges(0, 100).size(), outboxSize);

    // A row written earlier with a fraction in its start keeps it, and still compares equal.
    MeetingRecord older = MeetingDatabase::record(bareMeeting("m2"));
    // Set on the record directly, because record() itself would have cut the fraction off.
    older.started = kMarchFirst + 0.4;
    (void)look(StoreKind::standard)->saveMeeting(older, 1);
    EXPECT_EQ(db.save(bareMeeting("m2"), 2), Unchanged);
    // The fraction is still in the row, which shows that the save compared whole seconds and did
    // not rewrite it.
    EXPECT_EQ(look(StoreKind::standard)->item("m2")->created, kMarchFirst + 0.4);
}

}  // namespace
}  // namespace varn
