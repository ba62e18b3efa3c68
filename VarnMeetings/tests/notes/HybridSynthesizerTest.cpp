/*
 * Checks how a meeting's typed notes and its transcript become a summary. The static helpers are
 * tested on hand-made segments: grouping uncovered talk into gap topics, vetting a claim,
 * recognising and splitting to-dos, linking numbers to evidence. The full path runs through
 * synthesize, which compares the enricher's endpoint with the permit, asks the enricher for claims
 * on notes that have evidence, vets what comes back, and sorts it into bullets, unsure claims,
 * to-dos and gaps. Two stub enrichers stand in at that seam: one records its calls, the other
 * returns prepared claims. Many expected strings are German because notes, transcript and
 * rejection reasons are.
 */
#include "varn/notes/HybridSynthesizer.h"

#include <gtest/gtest.h>

#include <map>

#include "notes/NoteCondenser.h"
#include "notes/StyleIndex.h"
#include "varn/notes/ExtractiveEnricher.h"
#include "varn/notes/NoteStyle.h"
#include "varn/notes/NumberGuard.h"
#include "varn/testing/MeetingFixtures.h"

namespace varn {
namespace {

// Six keywords or more: qualifies for a gap topic.
const std::string kRich = "Messestand Planung Aufbau Beleuchtung Teppich Transport";
// Two keywords: too thin.
const std::string kThin = "Kurze Frage dazu.";

// Reduces topics to their segment ids, so a failed comparison shows the grouping alone, without
// times, keywords or excerpts.
std::vector<std::vector<std::string>> runsOf(const std::vector<GapTopic>& topics) {
    std::vector<std::vector<std::string>> out;
    for (const auto& topic : topics)
        out.push_back(topic.segmentIds);
    return out;
}

TEST(HybridSynthesizer, GapTopicsBreakAtLongPauses) {
    using Runs = std::vector<std::vector<std::string>>;
    // The segments are listed in reverse on purpose: the expected run is a then b, so grouping
    // goes by time and not by input order.
    const std::vector<TranscriptSegment> close{testing::segment("b", 100, 110, kRich),
                                               testing::segment("a", 0, 10, kRich)};
    // From the end of a at 10 to the start of b at 100 is a pause of exactly 90 seconds, which
    // still holds the run together.
    EXPECT_EQ(runsOf(HybridSynthesizer::gapTopics(close, {}, 6)), (Runs{{"a", "b"}}));
    const std::vector<TranscriptSegment> apart{testing::segment("a", 0, 10, kRich),
                                               testing::segment("b", 100.5, 110, kRich)};
    // Half a second more, 100.5 - 10 = 90.5, splits the run. Together with the case above this
    // fixes the limit at 90 seconds, inclusive.
    EXPECT_EQ(runsOf(HybridSynthesizer::gapTopics(apart, {}, 6)), (Runs{{"a"}, {"b"}}));
    // The thin segment neither joins nor breaks the run.
    const std::vector<TranscriptSegment> thin{testing::segment("a", 0, 10, kRich),
                                              testing::segment("t", 20, 30, kThin),
                                              testing::segment("b", 90, 100, kRich)};
    // The pause from a to b is 90 - 10 = 80 seconds, within the limit. The thin segment lies
    // between them in time, yet its id is missing from the run.
    EXPECT_EQ(runsOf(HybridSynthesizer::gapTopics(thin, {}, 6)), (Runs{{"a", "b"}}));
    // The last argument is the least number of keywords a segment needs. Two keywords against a
    // threshold of 6 give no topic.
    EXPECT_EQ(runsOf(HybridSynthesizer::gapTopics({testing::segment("t", 0, 5, kThin)}, {}, 6)),
              Runs{});
    // The same segment qualifies once the threshold is 2, so reaching the number is enough; it
    // need not be exceeded.
    EXPECT_EQ(runsOf(HybridSynthesizer::gapTopics({testing::segment("t", 0, 5, kThin)}, {}, 2)),
              (Runs{{"t"}}));
    EXPECT_TRUE(HybridSynthesizer::gapTopics({}, {}, 6).empty());

    // The input still has b first, so a span taken from the list order would come out as 100 to
    // 10. The topic must start with the earliest segment and end with the latest.
    const auto topic = HybridSynthesizer::gapTopics(close, {}, 6).front();
    EXPECT_EQ(topic.t0, 0);
    EXPECT_EQ(topic.t1, 110);
}

TEST(HybridSynthesizer, GapTopicKeywordsByCountThenAlphabet) {
    const std::vector<TranscriptSegment> run{
        testing::segment("a", 0, 10, "Zelt Zelt Boden Anker Anker Tau Tau Tau Seil Mast"),
        testing::segment("b", 10, 20, "Boden Seil Mast Mast Kai Kai Kai Kai Kai")};
    // Counts add up over the whole run: Mast appears once in a and twice in b. Only three keywords
    // are kept, so of the four words tied at 2 the alphabet lets anker and boden in and leaves
    // seil and zelt out. The result is in lower case.
    const auto topic = HybridSynthesizer::gapTopic(run, {}, run);
    // Mast 3; Anker, Boden, Seil, Zelt 2; the three-letter "tau" and "kai" never count.
    EXPECT_EQ(topic.keywords, (std::vector<std::string>{"mast", "anker", "boden"}));
}

TEST(HybridSynthesizer, GapTopicLineAndExcerpt) {
    // The first sentence condenses to a line that passes: it becomes the excerpt. ("mit" stays:
    // it stands more than two words after the verb.)
    const std::vector<TranscriptSegment> run{testing::segment(
        "s1", 5, 15,
        "Also wir rechnen ehrlich gesagt mit ungefähr 500 Teilnehmern in Berlin. Und sonst "
        "nichts.")};
    const auto topic = HybridSynthesizer::gapTopic(run, run, {});
    ASSERT_TRUE(topic.line.has_value());
    // The filler and the opening verb are gone, and the verb's meaning returns as a closing
    // participle. The number and the place must survive the condensing unchanged.
    EXPECT_EQ(*topic.line, "Mit ungefähr 500 Teilnehmern in Berlin erwartet");
    // The excerpt quotes the sentence as spoken, not the condensed line. Its times are those of
    // the whole segment, 5 to 15, although the sentence is only part of it.
    EXPECT_EQ(
        topic.excerpt,
        Evidence("s1", "Also wir rechnen ehrlich gesagt mit ungefähr 500 Teilnehmern in Berlin.", 5,
                 15, "me"));

    // No sentence gives a line that passes (each is its own copy): the default excerpt, no line.
    const std::vector<TranscriptSegment> copies{
        testing::segment("s2", 30, 40, "Messestand Aufbau Beleuchtung. Teppich Transport Halle."),
        testing::segment("s3", 41, 50, "Noch mehr Worte.")};
    const auto bare = HybridSynthesizer::gapTopic(copies, copies, {});
    EXPECT_FALSE(bare.line.has_value());
    // The default is the first sentence of the first segment, again with the times of its segment
    // and not of the run.
    EXPECT_EQ(bare.excerpt, Evidence("s2", "Messestand Aufbau Beleuchtung.", 30, 40, "me"));
    // A missing line leaves the key out of the JSON altogether, so readers must test for its
    // presence.
    EXPECT_FALSE(bare.toJson().contains("line"));
    // The span runs from the start of the first segment to the end of the last, 30 to 50, and
    // includes the pause between 40 and 41.
    EXPECT_EQ(bare.t0, 30);
    EXPECT_EQ(bare.t1, 50);
    EXPECT_EQ(bare.segmentIds, (std::vector<std::string>{"s2", "s3"}));

    // A segment without sentence marks: its whole text is the excerpt.
    const std::vector<TranscriptSegment> unmarked{testing::segment("s4", 0, 1, "  ")};
    // Text made of blanks alone comes back untrimmed, so the quote still matches the segment's
    // text character for character.
    EXPECT_EQ(HybridSynthesizer::gapTopic(unmarked, unmarked, {}).excerpt.quote, "  ");
}

// The index behind the gap topics' style checks gives NoteStyle::issues exactly.
TEST(HybridSynthesizer, IndexedStyleChecksEqualTheDirectOnes) {
    // The list mixes awkward input: the id s1 twice with different texts, an empty text, a
    // lower-case near copy without punctuation, and a filler with an ellipsis. An index keyed by
    // id alone would lose one of the two s1 texts.
    const std::vector<TranscriptSegment> segments{
        testing::segment("s1", 0, 5, "Die Halle kostet 800 Euro. Das Catering ist offen."),
        testing::segment("s2", 5, 9, "die halle kostet 800 euro pro tag"),
        testing::segment("s3", 9, 12, "Wir treffen uns am Montag!"),
        testing::segment("s4", 12, 14, "Ähm… ja"),
        testing::segment("s5", 14, 15, ""),
        testing::segment("s1", 15, 16, "Halle 800")};
    const StyleIndex index(segments);
    // The kind is varied because it is an input to the style rules. The empty line and the line of
    // fifteen words cover both ends of the length range.
    const std::vector<std::pair<std::string, EvidencedClaim::Kind>> lines{
        {"Halle kostet 800 Euro", EvidencedClaim::Kind::fact},
        {"Die Halle kostet 800 Euro pro Tag", EvidencedClaim::Kind::fact},
        {"Catering offen", EvidencedClaim::Kind::fact},
        {"Treffen am Montag", EvidencedClaim::Kind::fact},
        {"wir treffen uns am Montag", EvidencedClaim::Kind::decision},
        {"Beschluss: Halle 800", EvidencedClaim::Kind::decision},
        {"Ähm ja", EvidencedClaim::Kind::fact},
        {"", EvidencedClaim::Kind::fact},
        {"eins zwei drei vier fünf sechs sieben acht neun zehn elf zwölf dreizehn vierzehn "
         "fünfzehn",
         EvidencedClaim::Kind::todo},
    };
    // No expected issues are written down here; the direct check is the reference. A rule changed
    // in NoteStyle must therefore take effect in StyleIndex as well, or this comparison fails.
    for (const auto& [line, kind] : lines)
        EXPECT_EQ(index.issues(line, kind), NoteStyle::issues(line, kind, segments)) << line;
}

using Kind = EvidencedClaim::Kind;

// Records every call and answers with the rule-based enricher's claims.
class SpyEnricher : public NoteEnricher {
public:
    // Keeps ids instead of whole segments, in the order they were handed over, because the order
    // of the evidence is itself tested.
    struct Call {
        std::string noteId;
        std::vector<std::string> segmentIds;
    };

    // Left empty, the spy has no endpoint and synthesize runs it without a permit. Setting it
    // makes the permit check apply.
    std::optional<Url> address;
    // The recording fields are mutable because enrich is const in the interface.
    mutable std::vector<Call> calls;
    // Number of enrich calls in progress. It must be back at zero when a call ends, by return or
    // by the deliberate throw.
    mutable int running = 0;
    mutable bool overlapped = false;
    bool fail = false;

    std::string name() const override { return "spy"; }
    std::optional<Url> endpoint() const override { return address; }
    std::vector<EvidencedClaim> enrich(const MeetingNote& note,
                                       const std::vector<TranscriptSegment>& evidence,
                                       const Meeting& meeting,
                                       std::stop_token stop) const override {
        // A count above zero on entry means an earlier call has not finished. The flag is only
        // ever raised, so one overlap stays visible after later calls.
        overlapped = overlapped || running > 0;
        ++running;
        Call call{note.id, {}};
        for (const auto& segment : evidence)
            call.segmentIds.push_back(segment.id);
        // Recorded before the failure branch, so a call that throws is listed too.
        calls.push_back(call);
        // The count goes down before the throw, since the decrement at the end of the method is
        // not reached on this path.
        if (fail) {
            --running;
            throw std::runtime_error("spy failed");
        }
        auto claims = ExtractiveEnricher().enrich(note, evidence, meeting, stop);
        --running;
        return claims;
    }
};

// Replaces only notes and segments. The rest, including the privacy profile that the permit test
// expects to be privat, comes from the fixture.
Meeting meetingWith(std::vector<MeetingNote> notes, std::vector<TranscriptSegment> segments) {
    Meeting meeting = testing::bareMeeting();
    meeting.notes = std::move(notes);
    meeting.segments = std::move(segments);
    return meeting;
}

TEST(HybridSynthesizer, CallsTheEnricherOncePerNoteWithEvidence) {
    auto spy = std::make_shared<SpyEnricher>();
    // The notes n1 and n3 share words with segments near them in time. The note n2 is typed at
    // 5000, far after the last segment, and shares no word with any of them.
    const Meeting meeting = meetingWith(
        {MeetingNote("n1", "Budget Halle", 60), MeetingNote("n2", "Quantenphysik", 5000),
         MeetingNote("n3", "Catering Buffet", 300)},
        {testing::segment("s1", 10, 20, "Die Halle kostet 800 Euro."),
         testing::segment("s2", 30, 40, "Das Budget für die Halle steht."),
         testing::segment("s3", 50, 55, "Ganz was anderes."),
         testing::segment("s4", 250, 260, "Das Catering liefert ein Buffet."),
         testing::segment("s5", 262, 270, "Ich schicke dir morgen das Angebot für das Buffet.")});
    const HybridSynthesizer synthesizer(spy, std::nullopt);
    const MeetingSummary summary = synthesizer.synthesize(meeting);

    // Three notes but two calls: a note without evidence never reaches the enricher.
    ASSERT_EQ(spy->calls.size(), 2u);
    EXPECT_EQ(spy->calls[0].noteId, "n1");
    EXPECT_EQ(spy->calls[1].noteId, "n3");
    EXPECT_FALSE(spy->overlapped);
    for (const auto& call : spy->calls)
        EXPECT_LE(call.segmentIds.size(), 3u);
    // The segment s2 shares both Budget and Halle with the note, while s1 shares only Halle, so s2
    // leads although it was spoken later.
    EXPECT_EQ(spy->calls[0].segmentIds.front(), "s2");  // most keywords in common first

    ASSERT_EQ(summary.bullets.size(), 3u);
    // The note without evidence keeps its bullet and its place between the other two, with nothing
    // attached to it.
    EXPECT_EQ(summary.bullets[1].scope, NoteAnchoring::Scope::none);
    EXPECT_TRUE(summary.bullets[1].claims.empty());
    EXPECT_FALSE(summary.bullets[1].sources.has_value());
    EXPECT_EQ(summary.enricher, "spy");
    // The exact version string is pinned, so renaming the guard version means changing this test
    // too.
    EXPECT_EQ(summary.guardVersion, "numberguard-claim-binding-v1");
}

TEST(HybridSynthesizer, ChecksTheEndpointAgainstThePermit) {
    const Meeting meeting = meetingWith({MeetingNote("n1", "Budget", 10)},
                                        {testing::segment("s1", 0, 5, "Das Budget steht.")});
    // The host is written in mixed case while the permits use lower case. The matching case passes
    // only if the comparison ignores the case of the host.
    const auto url = Url::parse("https://API.OpenAI.com/v1");
    struct Case {
        std::string name;
        std::optional<CloudPermit> permit;
        bool allowed;
    };
    // Each refused case breaks one condition: no permit at all, the right host under another
    // profile, the right profile with another host. The last case meets both conditions.
    const std::vector<Case> cases{
        {"none", std::nullopt, false},
        {"other profile",
         cloudPermit(MeetingPrivacyProfile::mireth, "https://api.openai.com/v1",
                     PermitRequest::userClicked),
         false},
        {"other host",
         cloudPermit(MeetingPrivacyProfile::privat, "https://api.anthropic.com/v1",
                     PermitRequest::userClicked),
         false},
        {"matching",
         cloudPermit(MeetingPrivacyProfile::privat, "https://api.openai.com/v1",
                     PermitRequest::userClicked),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new spy for each case, so its list of calls starts empty.
        auto spy = std::make_shared<SpyEnricher>();
        spy->address = url;
        const HybridSynthesizer synthesizer(spy, c.permit);
        if (c.allowed) {
            EXPECT_NO_THROW((void)synthesizer.synthesize(meeting));
            EXPECT_EQ(spy->calls.size(), 1u);
            continue;
        }
        // EXPECT_THROW would show only the type. Catching by hand lets the test compare the
        // contents of the failure, and ADD_FAILURE covers the path where nothing is thrown.
        try {
            (void)synthesizer.synthesize(meeting);
            ADD_FAILURE() << "no failure";
        } catch (const HybridSynthesizer::Failure& failure) {
            // The failure names the endpoint's host in lower case and the profile of the meeting,
            // not that of the permit: even the case with a mireth permit reports privat.
            EXPECT_EQ(failure,
                      HybridSynthesizer::Failure("api.openai.com", MeetingPrivacyProfile::privat));
        }
        // The refusal must come before the first call, so that no note or transcript text has
        // reached the enricher.
        EXPECT_TRUE(spy->calls.empty());
    }
}

TEST(HybridSynthesizer, PassesTheEnricherErrorOn) {
    auto spy = std::make_shared<SpyEnricher>();
    spy->fail = true;
    // The note and the segment share the word Budget, so there is evidence and the enricher is
    // really called. Without a match there would be no call and nothing to throw.
    const Meeting meeting = meetingWith({MeetingNote("n1", "Budget", 10)},
                                        {testing::segment("s1", 0, 5, "Das Budget steht.")});
    EXPECT_THROW((void)HybridSynthesizer(spy, std::nullopt).synthesize(meeting),
                 std::runtime_error);
}

// With neither notes nor segments the result is an empty summary, not an error.
TEST(HybridSynthesizer, NoNotesNoSegments) {
    auto spy = std::make_shared<SpyEnricher>();
    const auto summary = HybridSynthesizer(spy, std::nullopt).synthesize(meetingWith({}, {}));
    EXPECT_TRUE(summary.bullets.empty());
    EXPECT_TRUE(summary.gaps.empty());
    EXPECT_TRUE(summary.todos.empty());
    EXPECT_TRUE(summary.unsure.empty());
}

TEST(HybridSynthesizer, ToDosFromNotesAsTypedAndFromTheTranscript) {
    auto spy = std::make_shared<SpyEnricher>();
    const Meeting withNotes = meetingWith(
        {MeetingNote("n1", "  TODO: Flyer drucken", 10), MeetingNote("n2", "Budget", 20)}, {});
    const auto typed = HybridSynthesizer(spy, std::nullopt).synthesize(withNotes);
    ASSERT_EQ(typed.todos.size(), 1u);
    // The to-do keeps the text exactly as typed, with leading blanks and marker. It points back to
    // its note and carries no evidence, since the user's own words are the source.
    EXPECT_EQ(typed.todos[0],
              EvidencedClaim("  TODO: Flyer drucken", Kind::todo,
                             EvidencedClaim::Origin::userNote("n1"), std::vector<Evidence>{}));
    // Becoming a to-do does not use up the note: it is still listed as a bullet.
    EXPECT_EQ(typed.bullets.size(), 2u);
    EXPECT_TRUE(spy->calls.empty());

    // Without notes every segment is uncovered, and promises still become to-dos.
    const Meeting noNotes = meetingWith(
        {}, {testing::segment("s1", 0, 10, "Ich schicke dir morgen das Angebot."),
             testing::segment("s2", 20, 30,
                              "Messestand Planung Aufbau Beleuchtung Teppich Transport.")});
    const auto found = HybridSynthesizer(spy, std::nullopt).synthesize(noNotes);
    EXPECT_TRUE(found.bullets.empty());
    ASSERT_EQ(found.todos.size(), 1u);
    // This to-do comes from speech, so it has a transcript origin, cites the segment with the
    // promise and takes over its speaker.
    EXPECT_EQ(found.todos[0].origin, EvidencedClaim::Origin::transcript());
    EXPECT_EQ(found.todos[0].evidence[0].segmentId, "s1");
    EXPECT_EQ(found.todos[0].speakerId, "me");
    ASSERT_EQ(found.gaps.size(), 1u);
    // Only 10 seconds separate the two segments, so the pause would not split them. The promise
    // has at most three words of more than three letters, too few keywords to belong to a gap
    // topic.
    EXPECT_EQ(found.gaps[0].segmentIds, std::vector<std::string>{"s2"});
}

TEST(HybridSynthesizer, RefinesClaims) {
    const std::vector<TranscriptSegment> segments{
        testing::segment("s1", 0, 10, "Die Halle kostet 800 Euro pro Tag."),
        testing::segment("s2", 10, 20,
                         "Wir rechnen mit 500 Teilnehmern und brauchen deshalb unbedingt eine "
                         "deutlich größere Halle in der Nähe vom Bahnhof.")};
    const std::vector<MeetingNote> notes{MeetingNote("n1", "Halle 800", 5)};
    // Builds a fact whose evidence quotes one of the two segments; any id other than s1 selects
    // the second.
    const auto transcript = [&](std::string text, std::string segment, std::string quote) {
        const auto& s = segment == "s1" ? segments[0] : segments[1];
        return EvidencedClaim(std::move(text), Kind::fact, EvidencedClaim::Origin::transcript(),
                              {Evidence(s, std::move(quote))});
    };
    using R = HybridSynthesizer::Refined::Kind;
    // Grounded in the note and in good style: nothing new.
    auto r = HybridSynthesizer::refine(transcript("Halle 800", "s1", "Die Halle kostet 800 Euro"),
                                       "Halle 800", segments, notes);
    // The claim says just what the note says, so showing it below the note would add nothing. That
    // is an outcome of its own, apart from keep and reject.
    EXPECT_EQ(r.kind(), R::redundant);
    // Same claim vetted without a note text: kept.
    r = HybridSynthesizer::refine(transcript("Halle 800", "s1", "Die Halle kostet 800 Euro"), "",
                                  segments, notes);
    // An empty note text switches off the comparison with the note, while the other checks still
    // apply.
    EXPECT_EQ(r.kind(), R::keep);
    // A copy of its sentence: condensed.
    r = HybridSynthesizer::refine(transcript(segments[1].text, "s2", segments[1].text), "Notiz",
                                  segments, notes);
    ASSERT_EQ(r.kind(), R::keep);
    // Only a difference from the spoken sentence is required, so the condenser may change its
    // wording without breaking this test.
    EXPECT_NE(r.claim()->text, segments[1].text);
    // A userNote claim with a number its note lacks: the guard alone.
    r = HybridSynthesizer::refine(
        EvidencedClaim("Halle 900 Euro", Kind::fact, EvidencedClaim::Origin::userNote("n1"), {}),
        "Halle 800", segments, notes);
    ASSERT_EQ(r.kind(), R::reject);
    EXPECT_EQ(r.rejected()->reasons,
              std::vector<std::string>{"Zahl 900 Euro steht nicht in der Notiz"});
    // An unsafe to-do: the condenser gives an empty list.
    r = HybridSynthesizer::refine(
        EvidencedClaim("Ich überarbeite das alles", Kind::todo,
                       EvidencedClaim::Origin::transcript(), {Evidence(segments[0], "Die Halle")}),
        "", segments, notes);
    ASSERT_EQ(r.kind(), R::reject);
    // With no candidate line there are no guard or style findings to report, so a fixed reason
    // takes their place.
    EXPECT_EQ(r.rejected()->reasons, std::vector<std::string>{"nicht sicher verdichtet"});
}

TEST(HybridSynthesizer, RejectsWithTheReasonsOfTheLastCondensedLine) {
    const std::vector<TranscriptSegment> segments{
        testing::segment("s1", 0, 10, "Die Miete beträgt 900 Euro pro Monat.")};
    const std::string said =
        "Wir haben gestern lange darüber gesprochen und am Ende die Miete von 950 Euro pro "
        "Monat akzeptiert.";
    // The claim speaks of 950 while its evidence has 900. Condensing shortens the sentence but
    // keeps the wrong number, so no candidate can pass.
    const EvidencedClaim claim(said, Kind::fact, EvidencedClaim::Origin::transcript(),
                               {Evidence(segments[0], "Die Miete beträgt 900 Euro pro Monat")});
    const auto lines = NoteCondenser::condense(said, Kind::fact, "");
    ASSERT_TRUE(lines.has_value());
    // At least two candidates are needed. With a single one, the reasons of the last line could
    // not be told from those of all lines together.
    ASSERT_GE(lines->size(), 2u);
    // Every line fails; the reasons are the last line's alone, without the first reason.
    std::vector<std::string> expected;
    // Only the text is exchanged; origin and evidence stay, so the guard checks the condensed line
    // against the same quote.
    EvidencedClaim last = claim;
    last.text = lines->back();
    // Guard findings come first and style findings after them. The lists are compared element by
    // element, so refine must collect them in this order.
    for (const auto& violation : NumberGuard::verify(last, segments, {}))
        expected.push_back(violation.description());
    for (const auto& issue : NoteStyle::issues(lines->back(), Kind::fact, segments))
        expected.push_back(issue.description());

    const auto refined = HybridSynthesizer::refine(claim, "", segments, {});
    ASSERT_EQ(refined.kind(), HybridSynthesizer::Refined::Kind::reject);
    // The rejected entry holds the claim as it came in, not the condensed line that failed last.
    EXPECT_EQ(refined.rejected()->claim, claim);
    EXPECT_EQ(refined.rejected()->reasons, expected);
    // Written out as well, so that the computed list cannot match by being empty. The euro sign
    // shows that the reason belongs to a condensed line, since the spoken sentence has the word
    // Euro.
    EXPECT_EQ(expected, (std::vector<std::string>{"Zahl 950 € steht nicht im Beleg"}));
}

TEST(HybridSynthesizer, ToDoHelpers) {
    EXPECT_TRUE(HybridSynthesizer::isTodoNote("  TODO: Angebot"));
    // The marker is recognised in any of these spellings and needs no colon or word end after it,
    // so a longer word that begins with it counts too.
    EXPECT_TRUE(HybridSynthesizer::isTodoNote("Todoliste"));
    EXPECT_TRUE(HybridSynthesizer::isTodoNote("→ Halle"));
    // Leading blanks are skipped, but a leading line break is not.
    EXPECT_FALSE(HybridSynthesizer::isTodoNote("\nTODO"));
    EXPECT_FALSE(HybridSynthesizer::isTodoNote("Budget"));
    // Marker and outer blanks go, and the first letter becomes a capital.
    EXPECT_EQ(HybridSynthesizer::cleanTodo("  TODO: angebot schicken "), "Angebot schicken");
    EXPECT_EQ(HybridSynthesizer::cleanTodo("[ ] flyer"), "Flyer");
    // If nothing would remain after the marker, the input comes back untouched, blanks included,
    // so a to-do never ends up with an empty text.
    EXPECT_EQ(HybridSynthesizer::cleanTodo(" TODO: "), " TODO: ");
    using Due = HybridSynthesizer::Due;
    EXPECT_EQ(HybridSynthesizer::splitDue("Angebot schicken, bis Freitag"),
              (Due{"Angebot schicken", "bis Freitag"}));
    // The split is at the last comma. Splitting at the first would tear Anhang away from the task.
    EXPECT_EQ(HybridSynthesizer::splitDue("Bericht, Anhang, morgen früh"),
              (Due{"Bericht, Anhang", "morgen früh"}));
    // The part after the comma is no time phrase, so the whole text stays together and the due
    // part is empty.
    EXPECT_EQ(HybridSynthesizer::splitDue("Budget, Termine"), (Due{"Budget, Termine", {}}));

    // A unit must agree when both sides have one; a missing unit agrees with any.
    const Evidence a("s1", "Die Halle kostet 800 % mehr", 0, 1, "me");
    const Evidence b("s2", "800 Euro für 3 Stunden", 1, 2, "me");
    const Evidence c("s3", "Wir waren 9", 2, 3, "me");
    const auto links =
        HybridSynthesizer::numberLinks("Über 800 € für 3 Tage, 9 Gäste, 4 Räume", {a, b, c});
    // 800 € skips the percentage; 3 Tage and 3 Stunden differ in unit; 4 is nowhere.
    ASSERT_EQ(links.size(), 2u);
    // Start and length count characters, not UTF-8 bytes: the first word and its blank are 5
    // characters but 6 bytes, and the linked text is 5 characters but 7 bytes. The euro sign also
    // has to match the written word Euro in the evidence.
    EXPECT_EQ(links[0], (NumberLink{5, 5, "800 €", b}));
    // The bare 9 in the evidence has no unit, so it supports the 9 Gäste of the text.
    EXPECT_EQ(links[1].evidence, c);
    EXPECT_TRUE(HybridSynthesizer::numberLinks("800 €", {}).empty());
}

// Answers each note with the claims given for its id.
class FixedEnricher : public NoteEnricher {
public:
    // Claims by note id. A test fills this before synthesizing, and enrich only reads it.
    std::map<std::string, std::vector<EvidencedClaim>> claims;

    std::string name() const override { return "fixed"; }
    // No endpoint, so no permit is needed.
    std::optional<Url> endpoint() const override { return std::nullopt; }
    std::vector<EvidencedClaim> enrich(const MeetingNote& note,
                                       const std::vector<TranscriptSegment>& /*evidence*/,
                                       const Meeting& /*meeting*/,
                                       std::stop_token /*stop*/) const override {
        // A note without an entry gets an empty list. The evidence passed in is ignored, so
        // prepared claims may cite segments outside the note's reach.
        const auto found = claims.find(note.id);
        return found == claims.end() ? std::vector<EvidencedClaim>{} : found->second;
    }
};

TEST(HybridSynthesizer, ListsAnUnsureClaimOncePerTextAndFirstSegment) {
    const std::vector<TranscriptSegment> segments{
        testing::segment("s1", 0, 10, "Die Halle kostet 800 Euro pro Tag."),
        testing::segment("s2", 12, 20, "Die Halle kostet 800 Euro pro Tag.")};
    // The text says 900 while the quote says 800, so the guard rejects the claim whichever segment
    // it cites.
    const auto wrong = [&](const TranscriptSegment& segment) {
        return EvidencedClaim("Halle kostet 900 Euro", Kind::fact,
                              EvidencedClaim::Origin::transcript(),
                              {Evidence(segment, "Die Halle kostet 800 Euro pro Tag.")});
    };
    auto enricher = std::make_shared<FixedEnricher>();
    // The notes n1 and n2 return the same claim on s1, and n3 returns the same text on s2.
    enricher->claims = {
        {"n1", {wrong(segments[0])}}, {"n2", {wrong(segments[0])}}, {"n3", {wrong(segments[1])}}};
    const Meeting meeting =
        meetingWith({MeetingNote("n1", "Halle", 11), MeetingNote("n2", "Halle", 15),
                     MeetingNote("n3", "Halle", 21)},
                    segments);
    const auto summary = HybridSynthesizer(enricher, std::nullopt).synthesize(meeting);
    // Three rejections become two entries. The repeat from n2 is dropped, while the claim on s2
    // stays because its first evidence is another segment, even though the text is equal.
    ASSERT_EQ(summary.unsure.size(), 2u);
    EXPECT_EQ(summary.unsure[0].claim.evidence[0].segmentId, "s1");
    EXPECT_EQ(summary.unsure[1].claim.evidence[0].segmentId, "s2");
    EXPECT_EQ(summary.unsure[0].reasons,
              (std::vector<std::string>{"Zahl 900 Euro steht nicht im Beleg"}));
    // A rejected claim is listed as unsure only and must not show up under its note as well.
    for (const auto& bullet : summary.bullets)
        EXPECT_TRUE(bullet.claims.empty());
}

TEST(HybridSynthesizer, KeepsOneOfTwoEqualClaimsButCountsBothAsClaimed) {
    const std::vector<TranscriptSegment> segments{
        testing::segment("s1", 0, 10, "Die Halle kostet 800 Euro pro Tag."),
        testing::segment("s2", 500, 510,
                         "Die Halle kostet 800 Euro pro Tag laut Vertrag mit Vermieter Schulze.")};
    const auto claim = [&](const TranscriptSegment& segment) {
        return EvidencedClaim("Halle kostet 800 Euro", Kind::fact,
                              EvidencedClaim::Origin::transcript(),
                              {Evidence(segment, "Die Halle kostet 800 Euro pro Tag")});
    };
    auto enricher = std::make_shared<FixedEnricher>();
    // Both claims go to the same note with identical text and differ only in the segment they
    // cite, so exactly one of them is a duplicate.
    enricher->claims = {{"n1", {claim(segments[0]), claim(segments[1])}}};
    const Meeting meeting = meetingWith({MeetingNote("n1", "Halle", 11)}, segments);
    const auto summary = HybridSynthesizer(enricher, std::nullopt).synthesize(meeting);
    ASSERT_EQ(summary.bullets.size(), 1u);
    ASSERT_EQ(summary.bullets[0].claims.size(), 1u);
    // The first claim in the enricher's order wins, and its evidence stays as it was.
    EXPECT_EQ(summary.bullets[0].claims[0].evidence[0].segmentId, "s1");
    // s2 lies outside the note's window, but its claim made it covered: no gap topic.
    EXPECT_TRUE(summary.gaps.empty());
}

}  // namespace
}  // namespace varn
