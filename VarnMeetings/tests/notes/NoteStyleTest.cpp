/*
 * Tests the style rules for a note line: its word count, first-person words, the place of the
 * decision prefix and how much it copies from a transcript segment. issues() reports what it finds
 * in this order, and the tests rely on it. Overlap is the share of common words among all words of
 * both texts, taken against the whole segment and against its sentences, with the best value
 * counting.
 */
#include "varn/notes/NoteStyle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varn/testing/MeetingFixtures.h"

namespace varn {
namespace {

using Issue = NoteStyle::Issue;
using Kind = EvidencedClaim::Kind;
using testing::segment;

// Compares by text, so that a failing row shows the messages instead of raw objects.
std::vector<std::string> issueDescriptions(const std::vector<Issue>& issues) {
    std::vector<std::string> out;
    for (const Issue& issue : issues)
        out.push_back(issue.description());
    return out;
}

TEST(NoteStyleTest, Constants) {
    EXPECT_EQ(NoteStyle::maxWords, 14);
    EXPECT_EQ(NoteStyle::maxOverlap, 0.6);
    EXPECT_EQ(NoteStyle::decisionPrefix, "Beschluss:");
    // The set holds lower-case forms, which is why "Wir" is absent: a word has to be lowered
    // before it is looked up.
    EXPECT_EQ(NoteStyle::personal().size(), 32u);
    for (const char* word : {"ich", "wir", "unseres", "eurer", "dein"})
        EXPECT_TRUE(NoteStyle::personal().contains(word)) << word;
    for (const char* word : {"sie", "ihr", "er", "Wir"})
        EXPECT_FALSE(NoteStyle::personal().contains(word)) << word;
}

TEST(NoteStyleTest, WordCountSkipsPiecesWithoutLetterOrDigit) {
    // Pieces are parted by white space, the no-break space included. "Q3-Budget: 12,5 %" gives 2:
    // the hyphenated piece and the number count, the sign does not.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"", 0},
        {"   \n\t ", 0},
        {"-", 0},
        {"•", 0},
        {"eins zwei drei vier fünf sechs sieben acht neun zehn -", 10},
        {"- Punkt – Gedankenstrich", 2},
        {"eins\nzwei\tdrei\u00a0vier", 4},
        {"Q3-Budget: 12,5 %", 2},
        {"(a)", 1},
        {"日本 語", 2},
    };
    for (const auto& [text, count] : cases)
        EXPECT_EQ(NoteStyle::wordCount(text), count) << text;
}

TEST(NoteStyleTest, OverlapIsTheBestOfSegmentAndItsSentences) {
    // 3 shared of 5 words.
    EXPECT_DOUBLE_EQ(NoteStyle::overlap("alpha beta gamma delta", "Alpha, beta; gamma epsilon"),
                     0.6);
    // No words on either side give 0 instead of a division by zero.
    EXPECT_EQ(NoteStyle::overlap("", ""), 0);
    EXPECT_EQ(NoteStyle::overlap("- …", "!"), 0);
    EXPECT_EQ(NoteStyle::overlap("Budget", ""), 0);
    // The line copies the second sentence of a long segment.
    const std::string segmentText =
        "Wir haben lange über das Wetter gesprochen, über Regen und Sonne. Die Lieferung kommt "
        "am Montag! Danach ging es um andere Dinge.";
    // Against the whole segment the other sentences would push the share far below 1; the second
    // sentence alone has the same five words.
    EXPECT_DOUBLE_EQ(NoteStyle::overlap("Die Lieferung kommt am Montag", segmentText), 1.0);
    // Composed and decomposed spellings are the same word.
    EXPECT_DOUBLE_EQ(NoteStyle::overlap("Grüße", "Gru\u0308\u00dfe"), 1.0);
}

TEST(NoteStyleTest, IssuesInOrder) {
    const std::string fourteen =
        "eins zwei drei vier fünf sechs sieben acht neun zehn elf zwölf dreizehn vierzehn";
    const std::vector<TranscriptSegment> none;
    struct Case {
        std::string line;
        Kind kind;
        std::vector<std::string> expected;
    };
    // Just the first personal word is named, in lower case: "UNSER Team und ich" reports "unser".
    // The prefix must match in case and stand at the very start, so one leading blank already
    // breaks it.
    const Case cases[] = {
        {fourteen, Kind::fact, {}},
        {fourteen + " fünfzehn", Kind::fact, {"15 Wörter (höchstens 14)"}},
        {fourteen + " –", Kind::fact, {}},
        {"Wir haben beschlossen",
         Kind::decision,
         {"Ich-Form („wir“)", "Beschluss steht nicht vorn"}},
        {"Wir haben beschlossen", Kind::fact, {"Ich-Form („wir“)"}},
        {"Beschluss: Angebot geht raus", Kind::decision, {}},
        {"beschluss: Angebot geht raus", Kind::decision, {"Beschluss steht nicht vorn"}},
        {" Beschluss: Angebot", Kind::decision, {"Beschluss steht nicht vorn"}},
        {"Beschluss: UNSER Team und ich", Kind::decision, {"Ich-Form („unser“)"}},
        {"Sie prüft das Angebot", Kind::todo, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(issueDescriptions(NoteStyle::issues(c.line, c.kind, none)), c.expected);
    }

    // "Wir" plus fourteen makes 15 words, so all four rules strike at once. s1 shares no word and
    // is passed over, s2 differs in case alone and reaches 1.0.
    const auto issues = NoteStyle::issues(
        "Wir " + fourteen, Kind::decision,
        {segment("s1", 0, 1, "Ganz anders"), segment("s2", 1, 2, "wir " + fourteen)});
    ASSERT_EQ(issues.size(), 4u);
    EXPECT_EQ(issues[0], Issue::tooLong(15));
    EXPECT_EQ(issues[1], Issue::personal("wir"));
    EXPECT_EQ(issues[2], Issue::decisionNotFirst());
    EXPECT_EQ(issues[3], Issue::copied("s2", 1.0));
    EXPECT_EQ(issues[3].segment(), "s2");
    EXPECT_EQ(issues[1].word(), "wir");
    EXPECT_EQ(issues[0].count(), 15);
}

TEST(NoteStyleTest, CopyNeedsMoreThanMaxOverlapAndNamesTheFirstSegment) {
    const std::string line = "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12";
    const std::vector<TranscriptSegment> segments = {
        // 9 shared of 15 words: exactly the limit, no copy.
        segment("s1", 0, 1, "w1 w2 w3 w4 w5 w6 w7 w8 w9 y1 y2 y3"),
        // 11 shared of 18 words: 0.611.
        segment("s3", 1, 2, "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 x1 x2 x3 x4 x5 x6"),
        segment("s4", 2, 3, line),
    };
    EXPECT_TRUE(NoteStyle::issues("alpha beta gamma delta", Kind::fact,
                                  {segment("s1", 0, 1, "alpha beta gamma epsilon")})
                    .empty());
    // s4 is a full copy, yet s3 is named: the first segment above the limit counts, not the
    // closest one.
    const auto issues = NoteStyle::issues(line, Kind::fact, segments);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].kind(), Issue::Kind::copied);
    EXPECT_EQ(issues[0].segment(), "s3");
    EXPECT_DOUBLE_EQ(issues[0].overlap(), 11.0 / 18.0);
    EXPECT_EQ(issues[0].description(), "zu wörtlich aus s3 (61 %)");
}

TEST(NoteStyleTest, CopiedPercentRoundsHalvesAwayFromZero) {
    // 0.125 and 0.375 are exact in binary, so 12.5 and 37.5 are true ties. Rounding to even would
    // give 12 for the first. The tiny negative share must not print as "-0".
    const std::pair<double, const char*> cases[] = {
        {0.61, "zu wörtlich aus s3 (61 %)"},  {0.125, "zu wörtlich aus s3 (13 %)"},
        {0.375, "zu wörtlich aus s3 (38 %)"}, {1.0, "zu wörtlich aus s3 (100 %)"},
        {0.0, "zu wörtlich aus s3 (0 %)"},    {-0.001, "zu wörtlich aus s3 (0 %)"},
    };
    for (const auto& [overlap, text] : cases)
        EXPECT_EQ(Issue::copied("s3", overlap).description(), text) << overlap;
    EXPECT_EQ(Issue::tooLong(40).description(), "40 Wörter (höchstens 14)");
    EXPECT_NE(Issue::copied("s3", 0.6), Issue::copied("s3", 0.61));
    EXPECT_NE(Issue::personal("wir"), Issue::personal("uns"));
    EXPECT_NE(Issue::tooLong(0), Issue::decisionNotFirst());
}

}  // namespace
}  // namespace varn
