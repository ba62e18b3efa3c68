/*
 * Exercises an enricher that turns one typed note and its transcript segments into claims backed
 * by quotes, by prompting a language model. A run splits the evidence into chunks, makes one map
 * call per chunk, reduces the collected drafts to a few, locates and reviews each quote, and
 * builds the claims. When there is no model, a call throws or a stop is requested, the result has
 * to equal that of ExtractiveEnricher. Scripted callbacks stand in for the model, so the tests can
 * count calls and compare prompts word for word; the static steps are also tested alone with
 * tables of German sentences.
 */
#include "varn/notes/FoundationModelsEnricher.h"

#include <gtest/gtest.h>

#include "varn/notes/SyntheticMeeting.h"
#include "varn/platform/Text.h"
#include "varn/testing/MeetingFixtures.h"
#include "varn/testing/ScriptedLanguageModel.h"

namespace varn {
namespace {

using Draft = FoundationModelsEnricher::Draft;
using EnricherPhase = FoundationModelsEnricher::Phase;
using Kind = EvidencedClaim::Kind;

// Builds a model answer from rows of text, kind, segment ID and quote, in that order. All four are
// strings, so swapping two of them compiles and only shows up as a wrong draft.
Json claimsJson(std::vector<std::array<std::string, 4>> claims) {
    Json list = Json::array();
    for (const auto& [text, kind, segment, quote] : claims)
        list.push_back({{"text", text}, {"kind", kind}, {"segmentId", segment}, {"quote", quote}});
    return Json{{"claims", list}};
}

// With no generator at all the enricher takes on the identity of the rule-based one: its name, no
// endpoint, and the same claims. The name matters because it tells a reader of the notes which
// method produced them.
TEST(FoundationModelsEnricher, WithoutAModelTheRuleBasedEnricherServes) {
    const FoundationModelsEnricher enricher;
    EXPECT_EQ(enricher.name(), "extractive-v1");
    EXPECT_FALSE(enricher.endpoint().has_value());
    const Meeting meeting = SyntheticMeeting::make(MeetingPrivacyProfile::privat, 0);
    const std::vector<TranscriptSegment> evidence{*meeting.segment("s02")};
    EXPECT_EQ(enricher.enrich(meeting.notes[0], evidence, meeting),
              ExtractiveEnricher().enrich(meeting.notes[0], evidence, meeting));
}

// One segment makes one chunk, so the run ends after a single map call without a reduce call. The
// decision survives review as a decision because its quote contains "beschlossen".
TEST(FoundationModelsEnricher, SendsTheMapPromptToTheModel) {
    auto model = std::make_shared<testing::ScriptedLanguageModel>();
    model->script(claimsJson({{"Beschluss: 50 Euro pro Stunde für den Kurs", "Decision", "s02",
                               "wir haben dann 50 Euro pro Stunde beschlossen."}}));
    const FoundationModelsEnricher enricher(FoundationModelsEnricher::systemModelGeneration(model));
    EXPECT_EQ(enricher.name(), "foundation-models-v1");
    const Meeting meeting = SyntheticMeeting::make(MeetingPrivacyProfile::privat, 0);
    const std::vector<TranscriptSegment> evidence{*meeting.segment("s02")};
    const auto claims = enricher.enrich(meeting.notes[0], evidence, meeting);

    const auto calls = model->calls();
    // Stops the test here if the count is off, since the next lines index into the calls.
    ASSERT_EQ(calls.size(), 1u);
    // Pins the whole prompt: the note's text, a header naming the columns, then a line per segment
    // with its ID in brackets, the speaker and the text. PostenModel further down relies on the
    // same bracketed ID to see which segment a prompt shows.
    EXPECT_EQ(calls[0].prompt,
              "Notiz: Budget Yoga-Kurs\nTranskript-Ausschnitt (ID, Sprecher, Text):\n[s02] Sam "
              "Beispiel: Ich hatte für den Kurs ursprünglich 15 Euro pro Stunde geplant, aber wir "
              "haben dann 50 Euro pro Stunde beschlossen.");
    EXPECT_EQ(calls[0].instructions, FoundationModelsEnricher::instructions(EnricherPhase::map));
    // These sizes are byte counts, so a change to the instruction texts that alters their length
    // fails here and has to be made on purpose. An umlaut counts as two bytes in UTF-8.
    EXPECT_EQ(FoundationModelsEnricher::instructions(EnricherPhase::map).size(), 605u);
    EXPECT_EQ(FoundationModelsEnricher::instructions(EnricherPhase::reduce).size(), 649u);
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].kind, Kind::decision);
    EXPECT_EQ(claims[0].text, "Beschluss: 50 Euro pro Stunde für den Kurs");
    // The scripted quote ends with a full stop and the stored one does not: the closing mark is
    // trimmed when the quote is located.
    EXPECT_EQ(claims[0].evidence[0].quote, "wir haben dann 50 Euro pro Stunde beschlossen");
    // A decision carries no speaker. BuildsClaimsFromDrafts shows the contrast, a to-do that takes
    // the speaker of its quoted segment.
    EXPECT_FALSE(claims[0].speakerId.has_value());
}

TEST(FoundationModelsEnricher, ChunksAndFallsBackOnAnyModelError) {
    std::vector<TranscriptSegment> evidence;
    // Each segment has 990 + 8 = 998 characters. Six of them are 5988, and with the note's 100
    // characters that passes 6000, so a prompt holds at most five and 14 segments need at least
    // three prompts.
    for (int i = 0; i < 14; ++i)
        evidence.push_back(testing::segment("s" + std::to_string(i), i, i + 1,
                                            std::string(990, 'a') + " Budget."));
    const std::string note(100, 'n');
    int calls = 0;
    const FoundationModelsEnricher enricher(
        FoundationModelsEnricher::Generate([&](EnricherPhase, const std::string&, std::stop_token) {
            // The first chunk is answered and the second fails, so the test covers an error in the
            // middle of a run, after some work has already succeeded.
            if (++calls == 2) throw std::runtime_error("model failed");
            return std::vector<Draft>{};
        }));
    const Meeting meeting = testing::bareMeeting();
    const MeetingNote typed("n1", note, 0);
    // One failed chunk discards the whole model run. The result is the complete rule-based one,
    // not a mix of both.
    EXPECT_EQ(enricher.enrich(typed, evidence, meeting),
              ExtractiveEnricher().enrich(typed, evidence, meeting));
    // The count stays at two: the failed call is not repeated and the remaining chunk is not sent.
    EXPECT_EQ(calls, 2);

    int chunks = 0;
    const FoundationModelsEnricher counting(FoundationModelsEnricher::Generate(
        [&](EnricherPhase, const std::string& prompt, std::stop_token) {
            // The limit applies to the whole prompt, with note and header, and counts user-visible
            // characters rather than bytes.
            EXPECT_LE(text::graphemeCount(prompt), 6000u);
            ++chunks;
            return std::vector<Draft>{};
        }));
    // An empty answer is a valid answer. When the model finds nothing, the note gets no claims;
    // the fallback is for errors and stops, not for silence.
    EXPECT_TRUE(counting.enrich(typed, evidence, meeting).empty());
    EXPECT_GE(chunks, 3);
}

TEST(FoundationModelsEnricher, ReadsKindWords) {
    auto model = std::make_shared<testing::ScriptedLanguageModel>();
    model->script(claimsJson({{"a", "Decision", "s1", "q"},
                              {"b", "TODO", "s1", "q"},
                              {"c", "entscheidung", "s1", "q"}}));
    const auto drafts =
        FoundationModelsEnricher::systemModelGeneration(model)(EnricherPhase::map, "p", {});
    ASSERT_EQ(drafts.size(), 3u);
    EXPECT_EQ(drafts[0].kind, Kind::decision);
    EXPECT_EQ(drafts[1].kind, Kind::todo);
    EXPECT_EQ(drafts[2].kind, Kind::fact);
    // This claim has a text but no kind, segment ID or quote. Missing fields are treated as a
    // failed answer and throw, unlike an unknown kind word, which is tolerated.
    model->script(Json{{"claims", Json::array({Json{{"text", "a"}}})}});
    EXPECT_THROW(
        FoundationModelsEnricher::systemModelGeneration(model)(EnricherPhase::map, "p", {}),
        LanguageModel::Failure);
}

// A system-audio segment of five seconds spoken by "guest". Later expectations depend on these
// defaults: the end time 85 for a start at 80, the speaker ID of a to-do, and the label "Sam
// Beispiel" that backs a name in a claim.
TranscriptSegment said(std::string id, std::string text, double t0 = 0) {
    return testing::spoken(
        std::move(id), AudioSource::system("call"),
        SpeakerAttribution("guest", "Sam Beispiel", SpeakerAttribution::Status::candidate, "call"),
        t0, t0 + 5, std::move(text));
}

// A quote is first looked for literally, ignoring case and runs of white space, and then by shared
// words. The segment named in the draft is only a hint, as other segments are searched too.
TEST(FoundationModelsEnricher, LocatesQuotes) {
    const std::vector<TranscriptSegment> evidence{
        said("a1", "Das Budget steht fest. Wir sind fertig?! Danach 12. Termin."),
        said("a2", "Die Halle ist gebucht. Sonst nichts."),
        said("a3", "Die Flyer kommen vom Team im März.")};
    struct Case {
        std::string name;
        std::string segmentId;
        std::string quote;
        // Index into the evidence list, not a segment ID, together with the quote as it will be
        // stored; nullopt when the quote cannot be located.
        std::optional<std::pair<std::size_t, std::string>> expected;
    };
    using Found = std::pair<std::size_t, std::string>;
    // A literal hit keeps the draft's own spelling, with blanks collapsed and closing marks
    // removed; a hit by words returns the segment's sentence including its mark. "Die Halle wurde
    // gestern gebucht" shares three of its five words with "Die Halle ist gebucht." and is found,
    // while the variant with "reserviert" shares two and is not. The point in "12." stays because
    // it belongs to the number, and a lone "." stays because trimming it would leave nothing.
    const std::vector<Case> cases{
        {"empty", "a1", "", std::nullopt},
        {"white space only", "a1", " \n\t", std::nullopt},
        {"named segment", "a2", "die Halle ist gebucht.", Found{1, "die Halle ist gebucht"}},
        {"a later segment holds it", "a1", "Die Flyer kommen vom Team",
         Found{2, "Die Flyer kommen vom Team"}},
        {"case, blanks and line breaks", "a3", "die  FLYER\nkommen vom team.",
         Found{2, "die FLYER kommen vom team"}},
        {"several marks", "a1", "Wir sind fertig?!", Found{0, "Wir sind fertig"}},
        {"a number keeps its point", "a1", "12.", Found{0, "12."}},
        {"a lone point stays", "a2", ".", Found{1, "."}},
        {"one word, not literal", "a3", "Flyern", std::nullopt},
        {"three of five words in an unnamed segment", "a1", "Die Halle wurde gestern gebucht",
         Found{1, "Die Halle ist gebucht."}},
        {"two of five in the named segment", "a2", "Die Halle wurde gestern reserviert",
         std::nullopt},
    };
    // The trace puts the row's name into a failure message, which otherwise would show just the
    // compared values.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FoundationModelsEnricher::locateQuote(
                      Draft{"x", Kind::fact, c.segmentId, c.quote}, evidence),
                  c.expected);
    }
}

// Review has three outcomes. Unresolved means the quote was not located, rejected means it was
// located but does not support the claim, and accepted returns a draft that may differ from the
// input in text, kind, segment and quote.
TEST(FoundationModelsEnricher, ReviewsDrafts) {
    using Review = FoundationModelsEnricher::DraftReview;
    using Chunking = FoundationModelsEnricher::Chunking;
    // The segments are built in near pairs. The question in a2 has an extra word, so it can only
    // be found by its words; a5 has the same statement with and without "kaum"; a4 and a7 put a
    // negation and a number into one sentence.
    const std::vector<TranscriptSegment> evidence{
        said("a1", "Sie hat zugesagt? Gut. Kommen alle? Ja."),
        said("a2", "Kommen wirklich alle Gäste morgen? Ja."),
        said("a3", "Die Halle ist gebucht. Wir haben das Budget für den Kurs beschlossen."),
        said("a4", "Die Hallenmiete steigt nicht, sie bleibt bei 300 Euro im Monat."),
        said("a5", "Die Miete steigt. Die Miete steigt kaum."),
        said("a6", "Die Flyer kommen von den Teams. Wir planen einen Workshop."),
        said("a7", "Zur Miete: sie steigt nicht, sie bleibt bei 300 Euro.")};
    struct Case {
        std::string name;
        Draft draft;
        std::string note;
        // Relevance to the note is tested only with several chunks. The same draft about the
        // "Hallenmiete" is accepted for a single chunk and rejected for multiple ones, as it
        // shares no word with "Budget Yoga-Kurs".
        Chunking chunking;
        Review expected;
    };
    // Builds the expected draft in full, so a row also shows what review rewrites. A draft naming
    // a1 with a quote found in a3 comes back with a3, and "beschluss:" with two blanks comes back
    // as "Beschluss:" with one.
    const auto accepted = [](std::string text, Kind kind, std::string segment, std::string quote) {
        return Review::accepted(Draft{std::move(text), kind, std::move(segment), std::move(quote)});
    };
    const std::string note = "Budget Yoga-Kurs";
    // A quote taken from a question is rejected even if the mark was left out, since the
    // surrounding sentence decides. A decision or to-do whose quote has no matching cue loses its
    // label and becomes a fact. A claim must agree with its quote on negation, in both directions,
    // though a negated quote can still back "300 Euro". Names need support: "Berlin" appears
    // nowhere and fails, "Flyers" is backed by "Flyer", and "Sam Beispiel" by the speaker label.
    const std::vector<Case> cases{
        {"not located",
         {"Halle ist gebucht", Kind::fact, "a3", ""},
         note,
         Chunking::single,
         Review::unresolved()},
        {"a question quoted with its mark",
         {"Zusage ist da", Kind::fact, "a1", "Sie hat zugesagt?"},
         note,
         Chunking::single,
         Review::rejected()},
        {"a question quoted without its mark",
         {"Alle kommen mit", Kind::fact, "a1", "kommen alle"},
         note,
         Chunking::single,
         Review::rejected()},
        {"a question found by its words",
         {"Alle Gäste kommen", Kind::fact, "a2", "kommen alle Gäste"},
         note,
         Chunking::single,
         Review::rejected()},
        {"a decision without a cue becomes a fact",
         {"Beschluss: Halle ist gebucht", Kind::decision, "a3", "Die Halle ist gebucht"},
         note,
         Chunking::single,
         accepted("Halle ist gebucht", Kind::fact, "a3", "Die Halle ist gebucht")},
        {"a decision with its cue",
         {"beschluss:  Budget für den Kurs", Kind::decision, "a1",
          "Wir haben das Budget für den Kurs beschlossen."},
         note,
         Chunking::single,
         accepted("Beschluss: Budget für den Kurs", Kind::decision, "a3",
                  "Wir haben das Budget für den Kurs beschlossen")},
        {"a to-do without a cue becomes a fact",
         {"Todo: Halle ist gebucht", Kind::todo, "a3", "Die Halle ist gebucht"},
         note,
         Chunking::single,
         accepted("Halle ist gebucht", Kind::fact, "a3", "Die Halle ist gebucht")},
        {"too short", {"Ja.", Kind::fact, "a1", "Gut"}, note, Chunking::single, Review::rejected()},
        {"too short after the label",
         {"Offen: Passt.", Kind::fact, "a1", "Gut"},
         note,
         Chunking::single,
         Review::rejected()},
        {"short with a number",
         {"300 Euro", Kind::fact, "a4", "sie bleibt bei 300 Euro"},
         note,
         Chunking::single,
         accepted("300 Euro", Kind::fact, "a4", "sie bleibt bei 300 Euro")},
        {"one chunk: relevance not asked",
         {"Hallenmiete bleibt bei 300 Euro", Kind::fact, "a4",
          "Die Hallenmiete steigt nicht, sie bleibt bei 300 Euro"},
         note,
         Chunking::single,
         accepted("Hallenmiete bleibt bei 300 Euro", Kind::fact, "a4",
                  "Die Hallenmiete steigt nicht, sie bleibt bei 300 Euro")},
        {"several chunks: off the note",
         {"Hallenmiete bleibt bei 300 Euro", Kind::fact, "a4",
          "Die Hallenmiete steigt nicht, sie bleibt bei 300 Euro"},
         note,
         Chunking::multiple,
         Review::rejected()},
        {"several chunks: a shared four-letter start",
         {"Budgetrahmen für den Kurs steht", Kind::fact, "a3",
          "Wir haben das Budget für den Kurs beschlossen"},
         "Budgetplanung",
         Chunking::multiple,
         accepted("Budgetrahmen für den Kurs steht", Kind::fact, "a3",
                  "Wir haben das Budget für den Kurs beschlossen")},
        {"a negation the quote lacks",
         {"Die Miete steigt nicht", Kind::fact, "a5", "die Miete steigt"},
         note,
         Chunking::single,
         Review::rejected()},
        {"kaum in the quote only",
         {"Die Miete steigt", Kind::fact, "a5", "die Miete steigt kaum"},
         note,
         Chunking::single,
         Review::rejected()},
        {"a negated quote and a number",
         {"Miete bleibt bei 300 Euro", Kind::fact, "a7",
          "sie steigt nicht, sie bleibt bei 300 Euro"},
         "Miete",
         Chunking::single,
         accepted("Miete bleibt bei 300 Euro", Kind::fact, "a7",
                  "sie steigt nicht, sie bleibt bei 300 Euro")},
        {"a name nothing backs",
         {"Workshop in Berlin geplant", Kind::fact, "a6", "Wir planen einen Workshop"},
         note,
         Chunking::single,
         Review::rejected()},
        {"names backed by near words",
         {"Heute Flyers vom Team", Kind::fact, "a6", "Die Flyer kommen von den Teams"},
         note,
         Chunking::single,
         accepted("Heute Flyers vom Team", Kind::fact, "a6", "Die Flyer kommen von den Teams")},
        {"a name backed by the speaker label",
         {"Sam Beispiel plant einen Workshop", Kind::fact, "a6", "Wir planen einen Workshop"},
         note,
         Chunking::single,
         accepted("Sam Beispiel plant einen Workshop", Kind::fact, "a6",
                  "Wir planen einen Workshop")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The note's text is passed per row because the relevance rows need different ones:
        // "Budgetplanung" and "Budgetrahmen" count as related through their common start.
        EXPECT_EQ(FoundationModelsEnricher::reviewDraft(c.draft, c.note, evidence, c.chunking),
                  c.expected);
    }
}

TEST(FoundationModelsEnricher, ReviewHelpers) {
    EXPECT_EQ(FoundationModelsEnricher::cleanClaimText("Beschluss: Todo: Flyer drucken"),
              "Flyer drucken");
    // Leading blanks and tabs, upper case and the hyphenated spelling do not protect a label.
    EXPECT_EQ(FoundationModelsEnricher::cleanClaimText(" \tTO-DO:  offen: Halle "), "Halle");
    // A line break is not trimmed, unlike a blank or tab. The label then no longer stands at the
    // start, and the text comes back unchanged.
    EXPECT_EQ(FoundationModelsEnricher::cleanClaimText("\nBeschluss: Halle"), "\nBeschluss: Halle");

    EXPECT_TRUE(FoundationModelsEnricher::isNegated("Die Miete steigt nicht"));
    // The full stop directly after the word must not hide it.
    EXPECT_TRUE(FoundationModelsEnricher::isNegated("Die Miete steigt kaum."));
    // Negations match as whole words. "Kaumlich" merely begins with "kaum" and does not count.
    EXPECT_FALSE(FoundationModelsEnricher::isNegated("Kaumlich steigt die Miete"));

    using Tokens = std::vector<std::string>;
    // Capitalised words are candidates for names, but common openers such as "Heute" are left out,
    // and so is the three-letter "Sam".
    EXPECT_EQ(FoundationModelsEnricher::nameTokens("Heute kommt Berlin, dann Sam."),
              (Tokens{"Berlin"}));
    // A hyphenated word yields its parts separately, and "Ä" counts as a capital although it lies
    // outside ASCII.
    EXPECT_EQ(FoundationModelsEnricher::nameTokens("Dann Flyer-Entwurf vom Team, Aktuell Ärzte"),
              (Tokens{"Flyer", "Entwurf", "Team", "Ärzte"}));
    // "Diese" is dropped in the middle of the sentence as well, so it is the word that excludes it
    // and not its position.
    EXPECT_EQ(FoundationModelsEnricher::nameTokens("Eine Halle für Diese Gäste"),
              (Tokens{"Halle", "Gäste"}));
}

// Three "Budget Posten" sentences ahead of a tail of `tailSentences` filler sentences; long
// tails put every segment into a chunk of its own.
std::vector<TranscriptSegment> postenSegments(int count, int tailSentences) {
    std::vector<TranscriptSegment> out;
    std::string tail;
    // Each filler sentence has 37 characters. A tail of 90 gives 3330, so two segments together
    // pass the 6000 of a prompt while one fits; a tail of 20 gives 740 and needs a lowered limit
    // to be split.
    for (int i = 0; i < tailSentences; ++i)
        tail += " Das Wetter ist heute schön und mild.";
    // Numbering starts at 1 to match the IDs, and segment n starts at 10 * n seconds. That lets a
    // test recognise the segment behind a claim by its time, for example 20 for s2.
    for (int i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        out.push_back(said("s" + n,
                           "Budget Posten x" + n + "a steht. Budget Posten x" + n +
                               "b steht. Budget Posten x" + n + "c steht." + tail,
                           10.0 * i));
    }
    return out;
}

// The draft quoting sentence `part` ("a", "b", "c") of segment "s<segment>" word for word.
Draft posten(int segment, const std::string& part) {
    const std::string line = "Budget Posten x" + std::to_string(segment) + part + " steht";
    // Text and quote are the same line, which occurs literally in the segment, so review has no
    // reason to change or reject the draft.
    return Draft{line, Kind::fact, "s" + std::to_string(segment), line};
}

// Answers the n-th map call with the first mapCounts[n] (default 3) drafts of the segment its
// prompt shows and each reduce call with the next scripted list; records every call.
struct PostenModel {
    std::vector<std::size_t> mapCounts;
    std::vector<std::vector<Draft>> reduceAnswers;
    std::vector<std::pair<EnricherPhase, std::string>> calls;
    std::size_t mapCalls = 0;

    FoundationModelsEnricher::Generate generate() {
        // The callback holds a pointer to this model. The model therefore has to outlive the
        // enricher and must not be moved after this call.
        return [this](EnricherPhase phase, const std::string& prompt, std::stop_token) {
            calls.emplace_back(phase, prompt);
            std::vector<Draft> out;
            if (phase == EnricherPhase::reduce) {
                // Once the scripted answers are used up, a reduce call gets an empty list.
                if (reduceAnswers.empty()) return out;
                out = reduceAnswers.front();
                reduceAnswers.erase(reduceAnswers.begin());
                return out;
            }
            // Calls beyond the end of mapCounts get all three drafts of a segment.
            const std::size_t limit = mapCalls < mapCounts.size() ? mapCounts[mapCalls] : 3;
            ++mapCalls;
            for (int segment = 1; segment <= 9; ++segment) {
                // The brackets are part of the search text, so "[s1]" is not found inside a longer
                // ID such as "[s10]".
                if (prompt.find("[s" + std::to_string(segment) + "]") == std::string::npos)
                    continue;
                for (const char* part : {"a", "b", "c"}) {
                    // The limit counts drafts over the whole call, not per segment.
                    if (out.size() < limit) out.push_back(posten(segment, part));
                }
            }
            return out;
        };
    }
};

std::vector<std::string> textsOf(const std::vector<EvidencedClaim>& claims) {
    std::vector<std::string> out;
    for (const auto& claim : claims)
        out.push_back(claim.text);
    return out;
}

TEST(FoundationModelsEnricher, ReducesCollectedDrafts) {
    using Texts = std::vector<std::string>;
    const Meeting meeting = testing::bareMeeting();
    const MeetingNote note("n1", "Budget", 0);

    // Nine drafts from three chunks fit one reduce batch; the kept drafts of that call end the
    // pass.
    PostenModel model;
    // The model picks four drafts, one more than the three claims kept for a note, so this also
    // shows that the cut takes the first ones.
    model.reduceAnswers = {{posten(2, "b"), posten(3, "c"), posten(1, "a"), posten(2, "a")}};
    const FoundationModelsEnricher enricher(model.generate());
    const auto claims = enricher.enrich(note, postenSegments(3, 90), meeting);
    // Three map calls, one per segment, and one reduce call.
    ASSERT_EQ(model.calls.size(), 4u);
    EXPECT_EQ(model.calls[3].first, EnricherPhase::reduce);
    // The reduce prompt lists the drafts in the order of the chunks, from x1a to x3c, with kind,
    // segment ID, quote and claim in each line.
    EXPECT_TRUE(model.calls[3].second.starts_with(
        "Notiz: Budget\nVorschläge (Art, Segment-ID, Zitat, Aussage):\n- fact | s1 | „Budget "
        "Posten x1a steht“ | Budget Posten x1a steht\n- fact | s1 |"));
    EXPECT_TRUE(model.calls[3].second.ends_with(
        "\n- fact | s3 | „Budget Posten x3c steht“ | Budget Posten x3c steht"));
    // The claims follow the order of the reduce answer, not of the transcript, and the fourth pick
    // x2a is gone.
    EXPECT_EQ(textsOf(claims), (Texts{"Budget Posten x2b steht", "Budget Posten x3c steht",
                                      "Budget Posten x1a steht"}));
    EXPECT_EQ(claims[0].evidence[0].t0, 20);

    // Five drafts (3 + 2) go out in two batches, [4] and [1]; the model answers the small batch
    // with more than it got, so the iteration is not shorter and its first three drafts end the
    // pass.
    PostenModel generous;
    // The first map call yields x1a, x1b and x1c, the second x2a and x2b. Together these are the
    // five drafts to be split into batches.
    generous.mapCounts = {3, 2};
    generous.reduceAnswers = {{posten(1, "a"), posten(2, "a"), posten(1, "c")},
                              {posten(2, "b"), posten(1, "b"), posten(2, "a")}};
    FoundationModelsEnricher batched(generous.generate());
    const std::vector<Draft> firstFour{posten(1, "a"), posten(1, "b"), posten(1, "c"),
                                       posten(2, "a")};
    // The limit is the length of a prompt with four drafts plus one, 323 + 1 = 324 characters. A
    // fifth line would add 66, so it has to go into the next batch.
    batched.chunkCharacters = static_cast<std::int64_t>(text::graphemeCount(
                                  FoundationModelsEnricher::reducePrompt("Budget", firstFour))) +
                              1;
    const auto chosen = batched.enrich(note, postenSegments(2, 20), meeting);
    ASSERT_EQ(generous.calls.size(), 4u);
    EXPECT_EQ(generous.calls[2].first, EnricherPhase::reduce);
    // The first batch ends with x2a, the fourth draft, which shows that x2b was left for the
    // second one.
    EXPECT_TRUE(generous.calls[2].second.ends_with("| Budget Posten x2a steht"));
    EXPECT_EQ(generous.calls[3].first, EnricherPhase::reduce);
    // The two batches return 3 + 3 = 6 drafts for the 5 sent. The first three in answer order are
    // all from the first batch, so nothing of the second reaches the claims.
    EXPECT_EQ(textsOf(chosen), (Texts{"Budget Posten x1a steht", "Budget Posten x2a steht",
                                      "Budget Posten x1c steht"}));
}

TEST(FoundationModelsEnricher, StopRequestsSendTheNoteToTheFallback) {
    const Meeting meeting = testing::bareMeeting();
    const MeetingNote note("n1", "Budget", 0);
    const auto evidence = postenSegments(2, 20);
    const auto fallback = ExtractiveEnricher().enrich(note, evidence, meeting);
    // Without this check the comparisons below would also pass if both sides were simply empty.
    ASSERT_FALSE(fallback.empty());

    struct Case {
        std::string name;
        std::size_t stopAfterCalls;  // 0: before the first map call
        std::size_t expectedCalls;
    };
    // Tested before each map call and before the reduce iteration, not inside a call.
    const std::vector<Case> cases{
        {"before the first map call", 0, 0},
        {"before the second map call", 1, 1},
        {"before the reduce iteration", 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PostenModel model;
        model.reduceAnswers = {{posten(1, "a")}};
        std::stop_source source;
        // With no calls expected the callback never runs, so the stop has to be requested before
        // the run begins.
        if (c.stopAfterCalls == 0) source.request_stop();
        FoundationModelsEnricher enricher(FoundationModelsEnricher::Generate(
            [&, inner = model.generate()](EnricherPhase phase, const std::string& prompt,
                                          std::stop_token stop) {
                auto drafts = inner(phase, prompt, stop);
                // The stop arrives while the call is still finishing, and its drafts are returned
                // normally. The enricher can only notice it at its next check, which is what the
                // expected counts measure.
                if (model.calls.size() == c.stopAfterCalls) source.request_stop();
                return drafts;
            }));
        // Each segment has more than 740 characters, so the two cannot share a prompt of 400. A
        // segment longer than the limit still gets its one call, hence two map calls in the last
        // row.
        enricher.chunkCharacters = 400;
        // Even when both map calls have succeeded, a stop before the reduce step discards their
        // drafts and the note gets the rule-based claims.
        EXPECT_EQ(enricher.enrich(note, evidence, meeting, source.get_token()), fallback);
        EXPECT_EQ(model.calls.size(), c.expectedCalls);
    }
}

TEST(FoundationModelsEnricher, BuildsClaimsFromDrafts) {
    const Meeting meeting = testing::bareMeeting();
    const std::vector<TranscriptSegment> evidence{
        said("a1", "Ich schicke dir bis Freitag den Entwurf für den Flyer.", 80)};
    // The second draft names a segment that does not exist and quotes words spoken nowhere, so it
    // stays unresolved. The first and third quote a1 literally.
    std::vector<Draft> answer{
        {"Entwurf für den Flyer bis Freitag", Kind::todo, "a1",
         "Ich schicke dir bis Freitag den Entwurf"},
        {"Flyer kommt vom Entwurf", Kind::todo, "zz", "ganz andere Worte hier"},
        {"Entwurf für den Flyer steht", Kind::fact, "a1", "den Entwurf für den Flyer"},
        {"Flyer als vierter Vorschlag", Kind::fact, "a1", "den Flyer"}};
    // The callback captures the answer by reference. Clearing it further down therefore changes
    // what the same enricher receives on its next run.
    const auto generate = FoundationModelsEnricher::Generate(
        [&](EnricherPhase, const std::string&, std::stop_token) { return answer; });
    FoundationModelsEnricher enricher(generate);
    const auto claims = enricher.enrich(MeetingNote("n3", "Flyer", 90), evidence, meeting);
    ASSERT_EQ(claims.size(), 3u);
    // Accepted drafts first, then the unresolved one as the model gave it.
    EXPECT_EQ(claims[0].kind, Kind::todo);
    // The quote belongs to the person who makes the promise, so a to-do takes over that segment's
    // speaker. The fact after it, from the same segment, has none.
    EXPECT_EQ(claims[0].speakerId, "guest");
    EXPECT_EQ(claims[0].evidence[0],
              Evidence("a1", "Ich schicke dir bis Freitag den Entwurf", 80, 85, "guest"));
    EXPECT_EQ(claims[1].text, "Entwurf für den Flyer steht");
    EXPECT_FALSE(claims[1].speakerId.has_value());
    EXPECT_EQ(claims[2].text, "Flyer kommt vom Entwurf");
    // An unresolved claim has an empty speaker ID, which is not the same as an unset one. Its
    // evidence keeps the segment ID and quote as given, with both times at 0, as there is no
    // segment to take them from.
    EXPECT_EQ(claims[2].speakerId, "");
    EXPECT_EQ(claims[2].evidence[0], Evidence("zz", "ganz andere Worte hier", 0, 0, ""));
    EXPECT_EQ(claims[2].origin, EvidencedClaim::Origin::transcript());

    // A negative maximum is stored as 0 instead of being refused, and with 0 the note gets no
    // claims.
    enricher.setMaxPerNote(-2);
    EXPECT_EQ(enricher.maxPerNote(), 0);
    EXPECT_TRUE(enricher.enrich(MeetingNote("n3", "Flyer", 90), evidence, meeting).empty());

    answer.clear();
    enricher.setMaxPerNote(3);
    // Empty drafts give no claims with a single chunk either, although the rule-based enricher
    // could be asked instead.
    EXPECT_TRUE(enricher.enrich(MeetingNote("n3", "Flyer", 90), evidence, meeting).empty());

    int calls = 0;
    const FoundationModelsEnricher counting(
        FoundationModelsEnricher::Generate([&](EnricherPhase, const std::string&, std::stop_token) {
            ++calls;
            return std::vector<Draft>{};
        }));
    EXPECT_EQ(counting.name(), "foundation-models-v1");
    EXPECT_TRUE(counting.enrich(MeetingNote("n3", "Flyer", 90), {}, meeting).empty());
    // Without evidence there is nothing to quote, so the model is not asked at all.
    EXPECT_EQ(calls, 0);
    // A missing generator passed explicitly behaves like the default constructor.
    EXPECT_EQ(FoundationModelsEnricher(std::nullopt).name(), "extractive-v1");
}

TEST(FoundationModelsEnricher, Phases) {
    EXPECT_EQ(FoundationModelsEnricher::phaseFromRaw("map"), EnricherPhase::map);
    EXPECT_EQ(FoundationModelsEnricher::phaseFromRaw("reduce"), EnricherPhase::reduce);
    // Phase names are matched exactly, unlike the kind words of a model answer, where case does
    // not matter.
    EXPECT_EQ(FoundationModelsEnricher::phaseFromRaw("Map"), std::nullopt);
    EXPECT_EQ(FoundationModelsEnricher::rawValue(EnricherPhase::reduce), "reduce");
}

}  // namespace
}  // namespace varn
