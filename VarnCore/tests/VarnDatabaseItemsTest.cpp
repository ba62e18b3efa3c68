/*
 * Checks the item side of VarnDatabase: storing and listing items, building and running full-text
 * queries, and keeping segments, notes and meetings attached to their item. Most tests write
 * through `db` and read back through its own queries. The outbox of pending changes serves as a
 * second witness, showing which rows a call touched and in what order. The meeting tests save a
 * record, acknowledge its changes, save a variant and check that only the differing parts were
 * written.
 */
#include "StoreTestSupport.h"

namespace varn::testing {
namespace {

using Code = VarnDatabase::Failure::Code;
using Item = VarnDatabase::Item;
using Segment = VarnDatabase::Segment;
using MeetingRecord = VarnDatabase::MeetingRecord;
using Change = VarnDatabase::Change;

// Created is fixed at 1 and the profile, meta and version fields stay empty, so tests differ only
// in id, texts and update time.
Item dictation(std::string id, std::string title, std::string body, double updated = 10) {
    return Item{std::move(id),    "dictation",     1,  updated, {},
                std::move(title), std::move(body), {}, {},      {}};
}

// Keeps the order of the result, so comparisons on it also check sorting and ranking.
std::vector<std::string> ids(const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(item.id);
    return out;
}

class VarnDatabaseItemsTest : public StandardStoreTest {};

TEST_F(VarnDatabaseItemsTest, UpsertKeepsCreatedAndReplacesTheRest) {
    const Item first{"a", "note", 100, 110, "privat", "Titel", "Text", R"({"k":1})", "v1", "v0"};
    db->upsert(first);
    EXPECT_EQ(db->item("a"), first);

    // The optional fields are empty on purpose: an upsert must clear old values instead of keeping
    // them where the new item has none.
    const Item second{"a",   "clip", 500,          510,          std::nullopt,
                      "Neu", "",     std::nullopt, std::nullopt, std::nullopt};
    db->upsert(second);
    Item expected = second;
    // Created is the one field that survives, so the 500 passed in is dropped in favour of the
    // first 100.
    expected.created = 100;
    EXPECT_EQ(db->item("a"), expected);
    EXPECT_FALSE(db->item("missing"));
}

TEST_F(VarnDatabaseItemsTest, InsertIfMissingNeverChangesAnExistingRow) {
    EXPECT_TRUE(db->insertIfMissing(dictation("a", "eins", "x")));
    EXPECT_FALSE(db->insertIfMissing(dictation("a", "zwei", "y", 99)));
    EXPECT_EQ(db->item("a")->title, "eins");
    // Only the insert that took place queued a change; the refused one left no entry.
    EXPECT_EQ(outbox(*db).size(), 1u);
    // A row the schema refuses is a failure, not a silent "already there".
    Item bad = dictation("b", "", "");
    bad.kind = "memo";
    EXPECT_EQ(failureOf([&] { (void)db->insertIfMissing(bad); }).code(), Code::sql);
    // A profile this store does not take has its own failure code and carries the profile's name,
    // unlike the row refused by the schema above.
    EXPECT_EQ(failureOf([&] {
                  Item p = dictation("c", "", "");
                  p.profile = "kunde";
                  (void)db->insertIfMissing(p);
              }),
              failure(Code::protectedProfile, "kunde"));
}

TEST_F(VarnDatabaseItemsTest, ItemsListsNewestFirstWithinKindAndLimit) {
    db->upsert(dictation("old", "", "", 1));
    db->upsert(dictation("new", "", "", 3));
    db->upsert(dictation("mid", "", "", 2));
    // With time 5 this note is newer than the dictations, so it leads the unfiltered list. In the
    // filtered one it must not use up a place of the limit.
    db->upsert({"n", "note", 1, 5, {}, "", "", {}, {}, {}});
    EXPECT_EQ(ids(db->items("dictation", 10)), (std::vector<std::string>{"new", "mid", "old"}));
    EXPECT_EQ(ids(db->items("dictation", 2)), (std::vector<std::string>{"new", "mid"}));
    EXPECT_EQ(ids(db->items(std::nullopt, 2)), (std::vector<std::string>{"n", "new"}));
    db->deleteItem("new");
    EXPECT_EQ(ids(db->items("dictation", 10)), (std::vector<std::string>{"mid", "old"}));
}

TEST_F(VarnDatabaseItemsTest, MatchExpressionQuotesLetterAndNumberRuns) {
    struct Case {
        std::string query;
        std::string expression;
    };
    // Quoting turns FTS5 operators such as NEAR, OR and the column prefix into plain words, and
    // the star after the closing quote makes each word a prefix. Other characters only separate
    // words, so "Q3-2024" gives two. Input without a letter or digit gives an empty expression.
    const Case cases[] = {
        {"Müller Bericht", R"("Müller"* "Bericht"*)"},
        {R"(say "hello world")", R"("say"* "hello"* "world"*)"},
        {R"(a"b)", R"("a"* "b"*)"},
        {"NEAR(alpha beta, 2)", R"("NEAR"* "alpha"* "beta"* "2"*)"},
        {"title:geheim", R"("title"* "geheim"*)"},
        {"alpha* -beta OR gamma", R"("alpha"* "beta"* "OR"* "gamma"*)"},
        {"don't", R"("don"* "t"*)"},
        {"Q3-2024", R"("Q3"* "2024"*)"},
        {"e\xCC\x81t\xC3\xA9", "\"e\xCC\x81t\xC3\xA9\"*"},  // a combining accent stays in its word
        {"", ""},
        {"   ", ""},
        {"*  - \" ( ) : ^ + ,", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VarnDatabase::matchExpression(c.query), c.expression) << c.query;
    }
}

TEST_F(VarnDatabaseItemsTest, SearchMatchesPrefixesOfEveryTermInTitleOrBody) {
    db->upsert(dictation("mueller", "Termin mit Müller", "Quartalsbericht besprechen"));
    db->upsert(dictation("budget", "Budget", "Zahlen für das dritte Quartal"));
    // The title holds the word NEAR because the query "NEAR(alpha beta)" searches for it as a
    // third term. Without it the row would not match.
    db->upsert(dictation("ops", "NEAR title", "alpha OR beta -gamma order"));
    struct Case {
        std::string query;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"muller", {"mueller"}},             // diacritics ignored
        {"MÜLL", {"mueller"}},               // prefix, letter case ignored
        {"quartal", {"budget", "mueller"}},  // both contain a word starting with it (ranked below)
        {"termin quartals", {"mueller"}},    // title and body together
        {"termin budget", {}},               // every term must match
        {"\"Termin mit\"", {"mueller"}},     // a quoted phrase gives separate prefix terms
        {"title:budget", {}},                // no column filter: "title" is a word of its own
        {"NEAR(alpha beta)", {"ops"}},
        {"alpha OR zzz", {}},  // OR is a word, not an operator
        {"-gamma", {"ops"}},
        {"alph*", {"ops"}},
        {"\"", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        auto found = ids(db->search(c.query, 20));
        // This query alone has two hits, and their rank is not the point here, so they are sorted
        // by id before comparing.
        if (c.query == "quartal") std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.expected) << c.query;
    }
}

TEST_F(VarnDatabaseItemsTest, SearchRanksByRelevanceAndHonoursTheLimit) {
    db->upsert(dictation("weak", "",
                         "Ein langer Text über viele Dinge, und einmal Projekt, sonst "
                         "nur Füllwörter ohne Bezug zum Thema hier."));
    // The word stands in the title and twice in a short body, against a single mention in a long
    // text, which makes the expected ranking clear.
    db->upsert(dictation("strong", "Projekt", "Projekt Projekt"));
    db->upsert(dictation("none", "", "nichts"));
    EXPECT_EQ(ids(db->search("projekt", 20)), (std::vector<std::string>{"strong", "weak"}));
    EXPECT_EQ(ids(db->search("projekt", 1)), (std::vector<std::string>{"strong"}));

    // The index follows updates and deletes.
    db->upsert(dictation("strong", "anders", "anders"));
    // The row "strong" still exists, so a hit would mean that its old words had stayed in the
    // index.
    EXPECT_EQ(ids(db->search("projekt", 20)), (std::vector<std::string>{"weak"}));
    db->deleteItem("weak");
    EXPECT_TRUE(db->search("projekt", 20).empty());
}

TEST_F(VarnDatabaseItemsTest, SegmentsAndNotesBelongToTheirItem) {
    db->upsert({"m", "meeting", 1, 1, "privat", "", "", {}, {}, {}});
    // Given in the order 1, 0 and expected back as 0, 1: reading sorts by the segment's index, not
    // by the order of insertion.
    const std::vector<Segment> segments{{1, 2.5, 3.5, "s2", "zwei"},
                                        {0, 0, 2.5, std::nullopt, "eins"}};
    db->setSegments(segments, "m");
    EXPECT_EQ(db->segments("m"), (std::vector<Segment>{segments[1], segments[0]}));

    // A duplicate index fails the whole replacement.
    EXPECT_EQ(failureOf([&] {
                  db->setSegments({{0, 0, 1, {}, "a"}, {0, 1, 2, {}, "b"}}, "m");
              }).code(),
              Code::sql);
    // The two earlier segments are still there, so the removal of the old set was rolled back
    // together with the failed insert.
    EXPECT_EQ(db->segments("m").size(), 2u);

    db->upsertNote("m/n1", "m", "Notiz", 5, "v1", std::nullopt);
    // For an existing note the item argument has no effect. The text is replaced, the note stays
    // with "m", and the unknown item id causes no failure.
    db->upsertNote("m/n1", "other-item-is-ignored", "Notiz 2", 6);
    EXPECT_EQ(db->note("m/n1"), (VarnDatabase::NoteRow{"m", "Notiz 2"}));
    EXPECT_FALSE(db->note("m/none"));
    // A note needs an existing item.
    EXPECT_EQ(failureOf([&] { db->upsertNote("x/n", "x", "t", 1); }).code(), Code::sql);

    // Deleting the item takes its segments and notes along, so the test does not remove them
    // itself.
    db->deleteItem("m");
    EXPECT_TRUE(db->segments("m").empty());
    EXPECT_FALSE(db->note("m/n1"));
    EXPECT_NO_THROW(db->scrub());
}

// --- Meeting rows ---

MeetingRecord sampleMeeting(std::string profile = "privat") {
    // Segments are given as index, start, end, speaker and text. The start time ends in .25, which
    // a double holds exactly, so records can be compared for equality after a round trip.
    return MeetingRecord("meet-1", "Planung", 1'700'000'000.25, std::move(profile), R"({"a":1})",
                         {{0, 0, 4, "me", "Hallo zusammen"}, {1, 4, 9, "them", "Guten Morgen"}},
                         {{"n1", "Erste Notiz"}, {"n2", "Zweite Notiz"}});
}

class MeetingRowsTest : public VarnDatabaseItemsTest {
protected:
    // Counts segment inserts on the store's own connection.
    void watchSegmentInserts() {
        // A TEMP trigger fires only for the connection that created it, so this has to run on `db`
        // and not on a second connection. Call it after the first save, or the inserts of that
        // save are counted too.
        db->exec(
            "CREATE TEMP TABLE segment_inserts (n INTEGER);"
            "CREATE TEMP TRIGGER count_segment_inserts AFTER INSERT ON main.item_segments "
            "BEGIN INSERT INTO segment_inserts VALUES (1); END;");
    }
    int segmentInserts() { return db->scalarInt("SELECT count(*) FROM segment_inserts"); }
};

TEST_F(MeetingRowsTest, SameRecordTwiceIsChangedThenUnchanged) {
    const MeetingRecord record = sampleMeeting();
    EXPECT_TRUE(db->saveMeeting(record, 100));
    const auto afterFirst = outbox(*db);
    // The item comes before its notes, and a note's id is the meeting id, a slash and the note's
    // own id.
    EXPECT_EQ(afterFirst, (std::vector<Change>{{1, "item", "meet-1", "upsert"},
                                               {2, "note", "meet-1/n1", "upsert"},
                                               {3, "note", "meet-1/n2", "upsert"}}));
    // Saving an equal record returns false and writes nothing. The later time 200 is not taken
    // over either, so the row still shows 100 below.
    EXPECT_FALSE(db->saveMeeting(record, 200));
    EXPECT_EQ(outbox(*db), afterFirst);
    EXPECT_EQ(db->meeting("meet-1"), record);

    const Item row = *db->item("meet-1");
    EXPECT_EQ(row.kind, "meeting");
    EXPECT_EQ(row.created, 1'700'000'000.25);
    EXPECT_EQ(row.updated, 100);
    EXPECT_EQ(row.body, "Erste Notiz\nZweite Notiz\nHallo zusammen\nGuten Morgen");
    // "guten" occurs only in a segment, which shows that spoken text is searchable through the
    // item's body.
    EXPECT_EQ(ids(db->search("guten", 5)), std::vector<std::string>{"meet-1"});
}

TEST_F(MeetingRowsTest, OneChangedNoteRewritesItemAndThatNoteOnly) {
    (void)db->saveMeeting(sampleMeeting(), 100);
    db->acknowledgeChanges(1000);
    watchSegmentInserts();

    MeetingRecord changed = sampleMeeting();
    changed.notes[1].text = "Zweite Notiz, ergänzt";
    EXPECT_TRUE(db->saveMeeting(changed, 200));
    const auto changes = outbox(*db);
    // The item is rewritten as well, because its body contains the text of the notes. The
    // unchanged note n1 must not appear.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].entity + " " + changes[0].entityID + " " + changes[0].op,
              "item meet-1 upsert");
    EXPECT_EQ(changes[1].entity + " " + changes[1].entityID + " " + changes[1].op,
              "note meet-1/n2 upsert");
    // Unchanged segments are left alone instead of being replaced along with the note.
    EXPECT_EQ(segmentInserts(), 0);
    EXPECT_EQ(db->item("meet-1")->updated, 200);
    EXPECT_EQ(db->meeting("meet-1"), changed);
}

TEST_F(MeetingRowsTest, RemovedNoteIsDeletedAndTheOthersStay) {
    (void)db->saveMeeting(sampleMeeting(), 100);
    db->acknowledgeChanges(1000);
    MeetingRecord fewer = sampleMeeting();
    // Removes n1, the first note, so the remaining one must keep its id n2 and not be renumbered.
    fewer.notes.erase(fewer.notes.begin());
    EXPECT_TRUE(db->saveMeeting(fewer, 200));
    const auto changes = outbox(*db);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].entity + " " + changes[0].entityID + " " + changes[0].op,
              "item meet-1 upsert");
    // The removal is queued as a delete of its own, after the upsert of the item whose body lost
    // that line.
    EXPECT_EQ(changes[1].entity + " " + changes[1].entityID + " " + changes[1].op,
              "note meet-1/n1 delete");
    EXPECT_FALSE(db->note("meet-1/n1"));
    EXPECT_EQ(db->meeting("meet-1"), fewer);
}

TEST_F(MeetingRowsTest, SegmentTimesAloneReplaceSegmentsButNotTheItem) {
    (void)db->saveMeeting(sampleMeeting(), 100);
    db->acknowledgeChanges(1000);
    watchSegmentInserts();

    MeetingRecord retimed = sampleMeeting();
    retimed.segments[0].end = 4.5;
    retimed.segments[1].start = 4.5;
    // The speaker is no part of the body either, so this changes the segment rows without changing
    // the item.
    retimed.segments[1].speaker = std::nullopt;
    // Returns true although the outbox stays empty: the result tells whether anything was stored,
    // not whether a change was queued.
    EXPECT_TRUE(db->saveMeeting(retimed, 300));
    EXPECT_TRUE(outbox(*db).empty());
    EXPECT_EQ(db->item("meet-1")->updated, 100);
    EXPECT_EQ(segmentInserts(), 2);
    EXPECT_EQ(db->meeting("meet-1"), retimed);
}

TEST_F(MeetingRowsTest, UnsortedInputEqualsTheStoredRecord) {
    (void)db->saveMeeting(sampleMeeting(), 100);
    const MeetingRecord shuffled(
        "meet-1", "Planung", 1'700'000'000.25, "privat", R"({"a":1})",
        {{1, 4, 9, "them", "Guten Morgen"}, {0, 0, 4, "me", "Hallo zusammen"}},
        {{"n2", "Zweite Notiz"}, {"n1", "Erste Notiz"}});
    // The records are equal before the store is involved, so the order of segments and notes
    // passed in does not count.
    EXPECT_EQ(shuffled, sampleMeeting());
    EXPECT_FALSE(db->saveMeeting(shuffled, 200));
}

TEST_F(MeetingRowsTest, NoteIdsLoseTheMeetingIdLengthPlusOne) {
    (void)db->saveMeeting(MeetingRecord("m1", "", 1, "privat", std::nullopt, {}, {}), 1);
    // The cut goes by length and does not look at the prefix. The id "m1" has 2 characters, so 3
    // are dropped and "xx:abc" becomes "abc". The result is ordered by the shortened ids, which
    // puts "abc" before "ok" although "m1/ok" sorts before "xx:abc".
    db->upsertNote("xx:abc", "m1", "fremd", 1);
    db->upsertNote("m1/ok", "m1", "eigen", 1);
    const auto record = db->meeting("m1");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->notes, (std::vector<MeetingRecord::Note>{{"abc", "fremd"}, {"ok", "eigen"}}));
}

TEST_F(MeetingRowsTest, ItemOfAnotherKindIsNoMeetingUntilSavedAsOne) {
    db->upsert(dictation("shared-id", "Diktat", "text"));
    EXPECT_FALSE(db->meeting("shared-id"));
    // The kind is checked before deleting, so a call with the id of a dictation returns false and
    // leaves that row in place.
    EXPECT_FALSE(db->deleteMeeting("shared-id"));
    EXPECT_TRUE(db->item("shared-id"));

    EXPECT_TRUE(db->saveMeeting(
        MeetingRecord("shared-id", "Jetzt Meeting", 1, "privat", std::nullopt, {}, {}), 5));
    // Saving over the dictation turns the existing row into a meeting, and from then on the
    // meeting calls accept it.
    EXPECT_EQ(db->item("shared-id")->kind, "meeting");
    EXPECT_TRUE(db->meeting("shared-id"));
    EXPECT_TRUE(db->deleteMeeting("shared-id"));
    EXPECT_FALSE(db->item("shared-id"));
}

TEST_F(MeetingRowsTest, MeetingsAreListedNewestFirstAndDeletedWithTheirRows) {
    (void)db->saveMeeting(
        MeetingRecord("a", "A", 1, "privat", std::nullopt, {{0, 0, 1, {}, "x"}}, {{"n", "t"}}), 10);
    (void)db->saveMeeting(MeetingRecord("b", "B", 2, "mireth", std::nullopt, {}, {}), 20);
    // This is the newest row, so it would lead the list if meetings() did not filter by kind.
    db->upsert(dictation("d", "", "", 30));
    const auto all = db->meetings();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, "b");
    EXPECT_EQ(all[1].id, "a");

    EXPECT_TRUE(db->deleteMeeting("a"));
    // The second call finds nothing left and returns false, without a failure.
    EXPECT_FALSE(db->deleteMeeting("a"));
    EXPECT_TRUE(db->segments("a").empty());
    EXPECT_FALSE(db->note("a/n"));
    EXPECT_NO_THROW(db->scrub());
    // "x" was the text of the deleted meeting's segment, so a hit would mean that the index had
    // kept its body.
    EXPECT_TRUE(db->search("x", 5).empty());
}

TEST_F(MeetingRowsTest, RefusedProfilesAndFailedSavesWriteNothing) {
    EXPECT_EQ(failureOf([&] { (void)db->saveMeeting(sampleMeeting("kunde"), 1); }),
              failure(Code::protectedProfile, "kunde"));
    auto protectedDB = protectedStore();
    // The protected store has the opposite rule: it takes "kunde" and refuses a meeting without a
    // profile. The failure then carries the label "ohne Etikett", since there is no name to
    // report.
    EXPECT_EQ(failureOf([&] { (void)protectedDB->saveMeeting(sampleMeeting(""), 1); }),
              failure(Code::protectedProfile, "ohne Etikett"));
    EXPECT_TRUE(protectedDB->saveMeeting(sampleMeeting("kunde"), 1));
    // A save into the protected store succeeds without queuing a change.
    EXPECT_TRUE(protectedDB->pendingChanges(0, 10).empty());

    // A duplicate segment index fails inside the transaction: nothing of the meeting remains.
    const MeetingRecord broken("meet-2", "x", 1, "privat", std::nullopt,
                               {{0, 0, 1, {}, "a"}, {0, 1, 2, {}, "b"}}, {{"n", "t"}});
    // The record itself can be built with two segments of index 0; only the save fails.
    EXPECT_EQ(failureOf([&] { (void)db->saveMeeting(broken, 1); }).code(), Code::sql);
    EXPECT_FALSE(db->item("meet-2"));
    EXPECT_TRUE(outbox(*db).empty());
}

TEST_F(MeetingRowsTest, BodyJoinsNotesThenSegments) {
    EXPECT_EQ(MeetingRecord().body(), "");
    // Without notes the body starts directly with the segment text, with no newline in front of
    // it.
    EXPECT_EQ(MeetingRecord("m", "", 0, "", std::nullopt, {{0, 0, 1, {}, "s"}}, {}).body(), "s");
    EXPECT_EQ(sampleMeeting().body(), "Erste Notiz\nZweite Notiz\nHallo zusammen\nGuten Morgen");
}

}  // namespace
}  // namespace varn::testing
