/*
 * Checks how claims, their evidence and whole summaries are written to JSON, read back and
 * compared. Small builders supply a quote and a claim with two quotes, and a shared helper asserts
 * where and why decoding fails. The tests go from the innermost value outwards, so the later ones
 * rely on paths and equality rules that the earlier ones pin down. Required keys fail when missing
 * or null, optional ones read as absent, and unknown keys are ignored.
 */
#include "varn/meetings/MeetingSummary.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "varn/meetings/MeetingJSONCoder.h"
#include "varn/testing/MeetingFixtures.h"

namespace varn {
namespace {

using Kind = EvidencedClaim::Kind;
using Origin = EvidencedClaim::Origin;
using testing::segment;

// The times and the speaker are fixed, so two quotes built here differ by segment id and text
// alone.
Evidence claimQuote(std::string segmentId = "s1", std::string text = "Wir liefern am Montag") {
    return Evidence(std::move(segmentId), std::move(text), 1.5, 4.25, "system-1");
}

// Two differing quotes are needed: one test swaps them to show that order counts, another damages
// the second to check the index in the error path.
EvidencedClaim transcriptClaim() {
    return EvidencedClaim("Prüfung am Montag", Kind::decision, Origin::transcript(),
                          {claimQuote("s1"), claimQuote("s2", "am Montag")}, "system-1");
}

// Decoding must fail, with `reason` in the message and the failing value at `path`.
template <typename Read>
void expectDecodingError(Read read, const std::string& path, const std::string& reason) {
    // The path must match exactly, the reason only in part, so wording around it may change. An
    // exception of another type is not caught here and fails the test through the framework.
    try {
        read();
        ADD_FAILURE() << "read did not fail; expected " << reason << " at " << path;
    } catch (const MeetingJSONCoder::DecodingError& error) {
        EXPECT_EQ(error.path(), path);
        EXPECT_NE(error.reason().find(reason), std::string::npos) << error.reason();
    }
}

TEST(EvidenceTest, JsonFormAndConstructionFromASegment) {
    const Evidence evidence = claimQuote();
    EXPECT_EQ(evidence.toJson(), Json::parse(R"({"segmentId":"s1","quote":"Wir liefern am Montag",
                                                 "t0":1.5,"t1":4.25,"speakerId":"system-1"})"));
    EXPECT_EQ(Evidence::fromJson(evidence.toJson()), evidence);
    // Takes the five keys one at a time on a fresh copy, so one failure cannot hide another. A
    // missing key and a null one give different reasons but the same path.
    for (const char* key : {"segmentId", "quote", "t0", "t1", "speakerId"}) {
        Json missing = evidence.toJson();
        missing.erase(key);
        expectDecodingError([&] { Evidence::fromJson(missing); }, key, "No value");
        Json null = evidence.toJson();
        null[key] = nullptr;
        expectDecodingError([&] { Evidence::fromJson(null); }, key, "Expected to decode");
    }

    // The quote need not occur in the segment; the number guard reports that later.
    const TranscriptSegment seg = segment("s9", 2, 3.5, "Guten Tag");
    // Id, times and speaker come from the segment, here 2 to 3.5 and \"me\", while the quote is
    // taken from the argument as it stands.
    EXPECT_EQ(Evidence(seg, "etwas anderes"), Evidence("s9", "etwas anderes", 2, 3.5, "me"));
}

TEST(EvidencedClaimTest, JsonFormOfClaimsAndOrigins) {
    const EvidencedClaim claim = transcriptClaim();
    const Json json = claim.toJson();
    EXPECT_EQ(json["kind"], "decision");
    // The case name is the key and its values sit in the object below it; a case without values
    // still writes an empty object.
    EXPECT_EQ(json["origin"], Json::parse(R"({"transcript":{}})"));
    EXPECT_EQ(json["speakerId"], "system-1");
    EXPECT_EQ(EvidencedClaim::fromJson(json), claim);

    // No speaker: no key; a null key reads as absent.
    const EvidencedClaim note("Angebot schicken", Kind::todo, Origin::userNote("n1"), {});
    Json noteJson = note.toJson();
    EXPECT_FALSE(noteJson.contains("speakerId"));
    EXPECT_EQ(noteJson["evidence"], Json::array());
    EXPECT_EQ(noteJson["origin"], Json::parse(R"({"userNote":{"noteId":"n1"}})"));
    // Adds a null optional and an unknown key to valid JSON; the result must equal the claim that
    // had neither.
    noteJson["speakerId"] = nullptr;
    noteJson["unknown"] = 1;
    EXPECT_EQ(EvidencedClaim::fromJson(noteJson), note);

    const EvidencedClaim bare("x", Kind::fact, Origin::transcript(), {});
    EXPECT_EQ(EvidencedClaim::fromJson(bare.toJson()), bare);
}

TEST(EvidencedClaimTest, OriginNeedsExactlyOneKnownCase) {
    const std::string invalid(json::kInvalidNumberOfKeys);
    // Two known cases at once are as wrong as none. The path is empty because the origin is itself
    // the root of what is read.
    expectDecodingError(
        [] { Origin::fromJson(Json::parse(R"({"userNote":{"noteId":"n"},"transcript":{}})")); }, "",
        invalid);
    expectDecodingError([] { Origin::fromJson(Json::object()); }, "", invalid);
    expectDecodingError([] { Origin::fromJson(Json::parse(R"({"other":{}})")); }, "", invalid);
    // Once the case is chosen, the path includes its name, so a missing value is reported as
    // userNote.noteId and not as noteId.
    expectDecodingError([] { Origin::fromJson(Json::parse(R"({"userNote":{}})")); },
                        "userNote.noteId", "No value");
    expectDecodingError([] { Origin::fromJson(Json::parse(R"({"transcript":1})")); }, "transcript",
                        "Expected to decode");

    // Unknown keys do not count towards the one allowed case: \"other\" beside \"transcript\"
    // passes, while \"other\" alone was refused above.
    EXPECT_EQ(Origin::fromJson(Json::parse(R"({"transcript":{"x":1},"other":{}})")),
              Origin::transcript());
    EXPECT_EQ(Origin::fromJson(Json::parse(R"({"userNote":{"noteId":"n2","x":1}})")),
              Origin::userNote("n2"));
    EXPECT_NE(Origin::userNote("n1"), Origin::userNote("n2"));
    EXPECT_NE(Origin::userNote("n1"), Origin::transcript());

    // Inside a claim the path leads to the origin.
    Json claim = transcriptClaim().toJson();
    // The same empty object gave an empty path when read directly; read as part of a claim, the
    // error gains the key it was found under.
    claim["origin"] = Json::object();
    expectDecodingError([&] { EvidencedClaim::fromJson(claim); }, "origin", invalid);
}

TEST(EvidencedClaimTest, KindIsReadExactly) {
    EXPECT_EQ(fromRawValue<Kind>("todo"), Kind::todo);
    EXPECT_FALSE(fromRawValue<Kind>("Todo"));
    Json claim = transcriptClaim().toJson();
    claim["kind"] = "Todo";
    // The reason must quote the refused value, so a reader of the message can see what was in the
    // file.
    expectDecodingError([&] { EvidencedClaim::fromJson(claim); }, "kind", "Todo");
}

TEST(EvidencedClaimTest, EqualityFollowsEveryFieldAndTheEvidenceOrder) {
    const EvidencedClaim claim = transcriptClaim();
    EvidencedClaim reordered = claim;
    // Same quotes, other order: evidence is compared as a list and not as a set.
    std::swap(reordered.evidence[0], reordered.evidence[1]);
    EXPECT_NE(claim, reordered);
    EvidencedClaim noSpeaker = claim;
    noSpeaker.speakerId.reset();
    EXPECT_NE(claim, noSpeaker);
    EvidencedClaim composed = claim;
    composed.text = "Pru\u0308fung am Montag";  // decomposed ü
    EXPECT_EQ(claim, composed);
    // Equal claims must also hash alike, or the set would keep both spellings. Of three inserted,
    // claim and composed fall together and reordered stays apart, which leaves two.
    const std::unordered_set<EvidencedClaim> set{claim, composed, reordered};
    EXPECT_EQ(set.size(), 2u);
}

TEST(MeetingSummaryTest, EmptySummaryWritesEveryKey) {
    // The guard version is not passed, so this pins the constructor's default along with the
    // written form. Empty lists are written as [] and not left out.
    const MeetingSummary summary({}, {}, {}, {}, "extractive-v1");
    EXPECT_EQ(summary.guardVersion, "numberguard-claim-binding-v1");
    EXPECT_EQ(summary.toJson(), Json::parse(R"({"bullets":[],"gaps":[],"todos":[],"unsure":[],
        "enricher":"extractive-v1","guardVersion":"numberguard-claim-binding-v1"})"));
    const MeetingSummary back = MeetingSummary::fromJson(summary.toJson());
    EXPECT_TRUE(back.bullets.empty() && back.gaps.empty() && back.todos.empty() &&
                back.unsure.empty());
    EXPECT_EQ(back.enricher, "extractive-v1");
    EXPECT_EQ(back.guardVersion, "numberguard-claim-binding-v1");
}

TEST(MeetingSummaryTest, FullSummaryRoundTrips) {
    const GapTopic gap(10, 20.5, {"s3", "s4"}, {"budget", "termin"}, claimQuote("s3"),
                       "Budget offen");
    // A rejected claim carries the whole claim with its reasons, so its round trip also covers the
    // nested evidence.
    const RejectedClaim rejected(transcriptClaim(), {"Zahl fehlt im Beleg", "zu lang"});
    // Values are chosen to differ from defaults where there is one: with guard version \"v0\", a
    // reader that filled in the default instead of reading the key would be caught.
    const MeetingSummary summary(
        {EnrichedBullet("n1", "Liefern Mo", 12.0, NoteAnchoring::Scope::window, {transcriptClaim()},
                        std::vector<Evidence>{claimQuote()})},
        {gap}, {EvidencedClaim("Angebot", Kind::todo, Origin::userNote("n1"), {})}, {rejected},
        "foundation-models-v1", "v0");
    // Goes through dumped text and not just the Json object, so number formatting and string
    // escaping are part of the round trip.
    const MeetingSummary back = MeetingSummary::fromJson(Json::parse(summary.toJson().dump()));
    ASSERT_EQ(back.bullets.size(), 1u);
    EXPECT_EQ(back.bullets[0].noteId, "n1");
    EXPECT_EQ(back.bullets[0].original, "Liefern Mo");
    EXPECT_EQ(back.bullets[0].typedAtOffset, 12.0);
    EXPECT_EQ(back.bullets[0].scope, NoteAnchoring::Scope::window);
    EXPECT_EQ(back.bullets[0].claims, summary.bullets[0].claims);
    EXPECT_EQ(back.bullets[0].sources, summary.bullets[0].sources);
    EXPECT_EQ(back.gaps, std::vector<GapTopic>{gap});
    EXPECT_EQ(back.todos, summary.todos);
    EXPECT_EQ(back.unsure, std::vector<RejectedClaim>{rejected});
    EXPECT_EQ(back.enricher, "foundation-models-v1");
    EXPECT_EQ(back.guardVersion, "v0");
}

TEST(MeetingSummaryTest, OptionalSourcesAndLineAreLeftOutWhenAbsent) {
    EnrichedBullet bullet("n1", "Notiz", 3, NoteAnchoring::Scope::none, {});
    EXPECT_FALSE(bullet.toJson().contains("sources"));
    // An empty list is a value of its own: it is written as [] and comes back as an empty list,
    // whereas an absent one has no key.
    bullet.sources = std::vector<Evidence>{};
    EXPECT_EQ(bullet.toJson()["sources"], Json::array());
    EXPECT_EQ(EnrichedBullet::fromJson(bullet.toJson()).sources, std::vector<Evidence>{});
    Json null = bullet.toJson();
    // Null reads as absent here, unlike the required lists of a summary, where null is an error.
    null["sources"] = nullptr;
    EXPECT_FALSE(EnrichedBullet::fromJson(null).sources);

    const GapTopic gap(1, 2, {"s1"}, {}, claimQuote());
    EXPECT_FALSE(gap.toJson().contains("line"));
    EXPECT_EQ(GapTopic::fromJson(gap.toJson()), gap);
    GapTopic withLine = gap;
    // An empty line differs from no line, so the two must not be folded together when comparing.
    withLine.line = "";
    EXPECT_NE(gap, withLine);
}

TEST(MeetingSummaryTest, ReadingIsStrictAndNamesThePath) {
    Json summary = MeetingSummary({}, {}, {}, {}, "extractive-v1").toJson();
    summary["extra"] = true;
    EXPECT_NO_THROW(MeetingSummary::fromJson(summary));
    // The constructor's default does not stand in when reading: a summary without its guard
    // version is refused. The extra key is still there and does not change the reported error.
    summary.erase("guardVersion");
    expectDecodingError([&] { MeetingSummary::fromJson(summary); }, "guardVersion", "No value");

    EnrichedBullet bullet("n1", "Notiz", 3, NoteAnchoring::Scope::global, {transcriptClaim()});
    Json bulletJson = bullet.toJson();
    bulletJson["scope"] = "Window";
    expectDecodingError([&] { EnrichedBullet::fromJson(bulletJson); }, "scope", "Window");

    Json nested = MeetingSummary({bullet}, {}, {}, {}, "x").toJson();
    // Removes one key four levels down. Indexes in the path count from zero, so the claim's second
    // quote shows up as evidence[1].
    nested["bullets"][0]["claims"][0]["evidence"][1].erase("t1");
    expectDecodingError([&] { MeetingSummary::fromJson(nested); },
                        "bullets[0].claims[0].evidence[1].t1", "No value");
    Json nullList = MeetingSummary({}, {}, {}, {}, "x").toJson();
    nullList["todos"] = nullptr;
    expectDecodingError([&] { MeetingSummary::fromJson(nullList); }, "todos", "Expected");
}

// Swapped reasons make claims unequal, and equal claims must share a hash. The hashes of a and b
// are not compared, since unequal values may collide.
TEST(MeetingSummaryTest, RejectedClaimsCompareReasonsInOrder) {
    const RejectedClaim a(transcriptClaim(), {"eins", "zwei"});
    const RejectedClaim b(transcriptClaim(), {"zwei", "eins"});
    EXPECT_NE(a, b);
    EXPECT_EQ(a, RejectedClaim(transcriptClaim(), {"eins", "zwei"}));
    EXPECT_EQ(std::hash<RejectedClaim>{}(a),
              std::hash<RejectedClaim>{}(RejectedClaim(transcriptClaim(), {"eins", "zwei"})));
}

}  // namespace
}  // namespace varn
