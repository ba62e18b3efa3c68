/*
 * Pins how notes are tied to transcript segments by time and by shared keywords. Most tests build
 * notes and segments, run the anchoring and read back one anchor per note. Two steps show through:
 * a segment goes to the nearest note whose window holds it, then the note's keywords pick evidence
 * from that window or, when nothing there matches, from the whole meeting. The scope records which
 * of the two served, or that neither did. The last test covers the JSON form of an anchor and the
 * paths its decoding errors report.
 */
#include "varn/meetings/NoteAnchoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "varn/meetings/MeetingJSONCoder.h"
#include "varn/testing/MeetingFixtures.h"

namespace varn {
namespace {

using Anchor = NoteAnchoring::Anchor;
using Scope = NoteAnchoring::Scope;
using Ids = std::vector<std::string>;
using testing::segment;

// Ordered comparisons with this value are false, so a range check on it fails at both bounds.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A segment whose middle lies exactly at `mid`.
TranscriptSegment at(std::string id, double mid, std::string text = "Budget") {
    // Start and end are equal, so the window check on the middle and the ranking by start both
    // work on the same number.
    return segment(std::move(id), mid, mid, std::move(text));
}

// Uses the default window, so the times in the tests below are chosen around 120 s before and 20 s
// after a note.
std::vector<Anchor> anchor(const std::vector<MeetingNote>& notes,
                           const std::vector<TranscriptSegment>& segments,
                           std::int64_t maxEvidence = 5) {
    return NoteAnchoring::anchor(notes, segments, NoteAnchoring::Window{}, maxEvidence);
}

// The cases depend on the two defaults checked first: 200 - 120 = 80 and 200 + 20 = 220.
TEST(NoteAnchoringTest, WindowDefaultsAndBothBoundsIncluded) {
    const NoteAnchoring::Window window;
    EXPECT_EQ(window.before, 120);
    EXPECT_EQ(window.after, 20);

    struct Case {
        double mid;
        bool inside;
    };
    // The note is typed at 200 s: its window runs from 80 s to 220 s.
    const Case cases[] = {{80, true}, {220, true}, {79.999, false}, {220.001, false}, {200, true}};
    // The segment shares the word "Budget" with the note in each case, so leaving the window
    // changes the scope from window to global but not the evidence.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mid);
        const auto anchors = anchor({MeetingNote("n1", "Budget", 200)}, {at("s1", c.mid)});
        ASSERT_EQ(anchors.size(), 1u);
        EXPECT_EQ(anchors[0].windowSegmentIds, c.inside ? Ids{"s1"} : Ids{});
        EXPECT_EQ(anchors[0].scope, c.inside ? Scope::window : Scope::global);
        EXPECT_EQ(anchors[0].segmentIds, Ids{"s1"});
    }

    // A narrower window given in full.
    const auto narrow = NoteAnchoring::anchor({MeetingNote("n1", "Budget", 200)},
                                              {at("s1", 189), at("s2", 190), at("s3", 206)},
                                              NoteAnchoring::Window{10, 5}, 5);
    // The window runs from 200 - 10 = 190 to 200 + 5 = 205, so 189 and 206 fall outside and 190
    // sits on the included bound.
    EXPECT_EQ(narrow[0].windowSegmentIds, (Ids{"s2"}));
}

// A segment inside several windows belongs to one note only. Distance decides, and speech that
// comes after a note was typed counts twice its distance.
TEST(NoteAnchoringTest, NearestNoteWinsWithSpeechAfterCountingDouble) {
    struct Case {
        double typedA;
        double typedB;
        double mid;
        std::string owner;  // "A", "B"
    };
    const Case cases[] = {
        {100, 84, 90, "A"},  // 10 s before A, 6 s after B: 10 against 12
        {100, 86, 90, "B"},  // 10 s before A, 4 s after B: 10 against 8
        {100, 85, 90, "A"},  // 10 against 10: the earlier note in note order keeps it
        {85, 100, 90, "A"},  // the same tie with the notes the other way round
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner + " " + std::to_string(c.typedB));
        const auto anchors =
            anchor({MeetingNote("A", "Budget", c.typedA), MeetingNote("B", "Budget", c.typedB)},
                   {at("s1", c.mid)});
        // Anchors come back in note order, so index 0 is A even where A was typed later.
        const Anchor& owner = c.owner == "A" ? anchors[0] : anchors[1];
        const Anchor& other = c.owner == "A" ? anchors[1] : anchors[0];
        EXPECT_EQ(owner.windowSegmentIds, Ids{"s1"});
        EXPECT_EQ(owner.scope, Scope::window);
        EXPECT_TRUE(other.windowSegmentIds.empty());
        // The losing note still shares "Budget" with s1 and finds it through the whole meeting;
        // only its window stays empty.
        EXPECT_EQ(other.scope, Scope::global);
    }
}

TEST(NoteAnchoringTest, NotesTypedTogetherLeaveTheLaterOneWithoutWindow) {
    const auto anchors =
        anchor({MeetingNote("n1", "Budget Planung", 50), MeetingNote("n2", "Budget Planung", 50)},
               {at("s1", 40), at("s2", 60, "Planung"), at("s3", 500, "Wetter")});
    ASSERT_EQ(anchors.size(), 2u);
    // For s1 both notes are 10 s away, for s2 both weigh 2 * 10 = 20. Each tie goes to the earlier
    // note in the list, which leaves n2 with nothing.
    EXPECT_EQ(anchors[0].windowSegmentIds, (Ids{"s1", "s2"}));
    EXPECT_EQ(anchors[0].scope, Scope::window);
    EXPECT_TRUE(anchors[1].windowSegmentIds.empty());
    EXPECT_EQ(anchors[1].scope, Scope::global);
    // Both segments match one keyword of n2, so the later start comes first: s2 at 60 before s1 at
    // 40. "Wetter" matches none and s3 is left out.
    EXPECT_EQ(anchors[1].segmentIds, (Ids{"s2", "s1"}));
}

// The note is typed at 100 s, which puts s1 and s2 in its window and s3 at 900 s far outside. Only
// the note's words change between the cases.
TEST(NoteAnchoringTest, ScopeFollowsKeywordOverlap) {
    const std::vector<TranscriptSegment> segments = {
        at("s1", 95, "Wir reden über das Wetter"),
        at("s2", 105, "Sonne und Regen"),
        at("s3", 900, "Das Budget steht"),
    };
    struct Case {
        std::string note;
        Scope scope;
        Ids segmentIds;
    };
    // The third note shares "wir" with s1, so a stop word slipping through as a keyword would turn
    // its scope into window. "Urlaub" is a usable keyword that nobody says, which ends in none as
    // well.
    const Case cases[] = {
        {"Wetter", Scope::window, {"s1"}},
        // The window has no keyword of the note: the whole meeting serves.
        {"Budget", Scope::global, {"s3"}},
        // No keyword of three letters that is neither a stop word nor a number.
        {"123 und 45, wir", Scope::none, {}},
        {"Urlaub", Scope::none, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        const auto anchors = anchor({MeetingNote("n1", c.note, 100)}, segments);
        ASSERT_EQ(anchors.size(), 1u);
        EXPECT_EQ(anchors[0].noteId, "n1");
        EXPECT_EQ(anchors[0].scope, c.scope);
        EXPECT_EQ(anchors[0].segmentIds, c.segmentIds);
        // The window's segments are listed whatever the scope.
        EXPECT_EQ(anchors[0].windowSegmentIds, (Ids{"s1", "s2"}));
    }
}

TEST(NoteAnchoringTest, RankingByScoreThenLaterStartLimitedToMaxEvidence) {
    const std::vector<TranscriptSegment> segments = {
        at("s1", 10), at("s2", 30), at("s3", 20), at("s4", 5, "Budget Planung"), at("s5", 25, "x")};
    const std::vector<MeetingNote> notes = {MeetingNote("n1", "Budget Planung", 30)};
    // s4 matches both keywords and leads although it starts first. The others match one each and
    // follow by later start: 30, 20, 10. s5 lies in the window but shares no keyword, so it is no
    // evidence.
    EXPECT_EQ(anchor(notes, segments)[0].segmentIds, (Ids{"s4", "s2", "s3", "s1"}));
    // The limit cuts the ranked list, so the best two remain, not the first two of the input.
    EXPECT_EQ(anchor(notes, segments, 2)[0].segmentIds, (Ids{"s4", "s2"}));
    // No evidence ids, but the scope still says where the evidence would come from.
    for (const std::int64_t limit : {std::int64_t{0}, std::int64_t{-3}}) {
        const auto anchors = anchor(notes, segments, limit);
        EXPECT_EQ(anchors[0].scope, Scope::window);
        EXPECT_TRUE(anchors[0].segmentIds.empty());
        // Window ids keep the order of the input, unsorted by time (s4 starts at 5 s), and the
        // evidence limit does not shorten them.
        EXPECT_EQ(anchors[0].windowSegmentIds, (Ids{"s1", "s2", "s3", "s4", "s5"}));
    }
}

// Both echoes are placed where they would win if they counted: e1 at the very second n1 was typed
// and with the word three times, farEcho as the latest match for n2.
TEST(NoteAnchoringTest, EchoesAreNeverEvidenceNorWindow) {
    TranscriptSegment echo = at("e1", 100, "Budget Budget Budget");
    echo.flags.push_back(TranscriptSegment::Flag::suspectedEcho("s9"));
    TranscriptSegment farEcho = at("e2", 900, "Budget");
    farEcho.flags.push_back(TranscriptSegment::Flag::suspectedEcho("s9"));
    const auto anchors =
        anchor({MeetingNote("n1", "Budget", 100), MeetingNote("n2", "Budget", 600)},
               {echo, at("s1", 95), farEcho});
    EXPECT_EQ(anchors[0].windowSegmentIds, Ids{"s1"});
    EXPECT_EQ(anchors[0].segmentIds, Ids{"s1"});
    EXPECT_TRUE(anchors[1].windowSegmentIds.empty());
    // The window of n2 runs from 480 s to 620 s and is empty, so the whole meeting serves. The
    // echo at 900 s is passed over there too, leaving s1.
    EXPECT_EQ(anchors[1].segmentIds, Ids{"s1"});
}

TEST(NoteAnchoringTest, EmptyInputsAndTimesThatAreNotNumbers) {
    EXPECT_TRUE(anchor({}, {at("s1", 10)}).empty());

    // Without segments each note still gets its anchor, so the result stays parallel to the notes.
    const auto bare = anchor({MeetingNote("n1", "Budget", 10), MeetingNote("n2", "Plan", 20)}, {});
    ASSERT_EQ(bare.size(), 2u);
    for (const Anchor& a : bare) {
        EXPECT_EQ(a.scope, Scope::none);
        EXPECT_TRUE(a.segmentIds.empty());
        EXPECT_TRUE(a.windowSegmentIds.empty());
    }

    // A segment without a number for a time is in no window, and ranks as the earliest.
    const std::vector<TranscriptSegment> segments = {segment("nan", kNaN, kNaN, "Budget"),
                                                     segment("half", 100, kNaN, "Budget"),
                                                     at("s1", 5), at("s2", 500)};
    const auto anchors = anchor({MeetingNote("n1", "Budget", 300)}, segments);
    EXPECT_EQ(anchors[0].scope, Scope::global);
    EXPECT_TRUE(anchors[0].windowSegmentIds.empty());
    // Ranking goes by start alone, so "half" with its start at 100 s sits between 500 and 5
    // although its middle is not a number. Only "nan" has no usable start and comes last.
    EXPECT_EQ(anchors[0].segmentIds, (Ids{"s2", "half", "s1", "nan"}));

    // A note typed at a time that is not a number has no window.
    const auto untimed = anchor({MeetingNote("n1", "Budget", kNaN)}, {at("s1", 5)});
    // The note can still find evidence by keyword, since the global search needs no typed time.
    EXPECT_EQ(untimed[0].scope, Scope::global);
    EXPECT_TRUE(untimed[0].windowSegmentIds.empty());
}

TEST(NoteAnchoringTest, AnchorJsonRequiresAllFourKeys) {
    const Anchor anchor{.noteId = "n1",
                        .scope = Scope::global,
                        .segmentIds = {"s2", "s1"},
                        .windowSegmentIds = {"s3"}};
    const Json json = anchor.toJson();
    EXPECT_EQ(
        json::dump(json),
        R"({"noteId":"n1","scope":"global","segmentIds":["s2","s1"],"windowSegmentIds":["s3"]})");
    EXPECT_EQ(Anchor::fromJson(json), anchor);
    Anchor bare;
    bare.noteId = "n2";
    // A default anchor has scope none and empty lists; these are written out, not omitted, because
    // decoding insists on the keys.
    EXPECT_EQ(Anchor::fromJson(bare.toJson()), bare);
    EXPECT_EQ(json::dump(bare.toJson()),
              R"({"noteId":"n2","scope":"none","segmentIds":[],"windowSegmentIds":[]})");

    // Checks that decoding throws, with exactly this path and with `reason` somewhere in the
    // message. An empty `reason` is found in any string, so such calls check the path alone.
    const auto failsAt = [](const Json& value, const std::string& path, const std::string& reason) {
        try {
            (void)Anchor::fromJson(value);
            // Reached only when decoding did not throw; without it a value that is wrongly
            // accepted would pass unnoticed.
            ADD_FAILURE() << "decoded; expected " << reason << " at " << path;
        } catch (const MeetingJSONCoder::DecodingError& error) {
            EXPECT_EQ(error.path(), path);
            EXPECT_NE(error.reason().find(reason), std::string::npos) << error.reason();
        }
    };
    for (const char* key : {"noteId", "scope", "segmentIds", "windowSegmentIds"}) {
        SCOPED_TRACE(key);
        // Works on a copy, so each round breaks one key and the other three stay valid.
        Json missing = json;
        missing.erase(key);
        failsAt(missing, key, "No value");
        Json null = json;
        null[key] = nullptr;
        failsAt(null, key, "");
    }
    Json badScope = json;
    // Scope names are case-sensitive: "window" is the accepted spelling, and the message quotes
    // the rejected one.
    badScope["scope"] = "Window";
    failsAt(badScope, "scope", "Window");
    Json badId = json;
    badId["segmentIds"] = Json::array({"s1", 7});
    // The path names the element and not just the list: index 1 is the number 7 among strings.
    failsAt(badId, "segmentIds[1]", "");
    // With the wrong type at the top there is no key to name, so the path is empty.
    failsAt(Json::array(), "", "");
}

}  // namespace
}  // namespace varn
