/*
 * Pins down how dictated text is cut into pieces before polishing, put back together, and checked
 * afterwards for sentences that got lost. A piece is a text plus the white space that followed it,
 * so joining the pieces in order must give the input back byte for byte. Cutting goes through
 * sentences first; grouping then packs them toward equal word counts under a limit, and cuts
 * inside a sentence that is too long by itself. Fixed tables cover the named rules, and seeded
 * random texts cover their combinations. The last part compares a common-subsequence marker with a
 * plain table version written here, down to which of several equally long matches is chosen.
 */
#include "varn/dictation/ChunkedPolish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "dictation/CommonSubsequence.h"

namespace varn {
namespace {

using PolishPiece = ChunkedPolish::Piece;
using Pieces = std::vector<PolishPiece>;

// A terminator ends a sentence when white space follows it, closing quotes and brackets included,
// so "Hallo.Welt" stays whole. Digits, single initials and known short forms hold the cut back, as
// in "3. Mai", "K. Müller" and "usw. Und". Before a lower-case word, "gut." does not cut but
// "funktioniert." does, and so does an ellipsis. Line breaks cut without any terminator.
TEST(ChunkedPolishSentences, CutAtTerminatorsLineBreaksAndNotAtNumbersOrAbbreviations) {
    // In each expected pair the second string is the white space after the piece. Leading white
    // space has no text before it and so becomes a piece with an empty first string, while an
    // empty input gives no pieces.
    const struct {
        const char* text;
        Pieces pieces;
    } cases[] = {
        {"Wir treffen uns am 3. Mai um 10 Uhr.", {{"Wir treffen uns am 3. Mai um 10 Uhr.", ""}}},
        {"Siehe z.B. Seite 5.", {{"Siehe z.B. Seite 5.", ""}}},
        {"Herr K. Müller kommt.", {{"Herr K. Müller kommt.", ""}}},
        {"Er kam. Sie ging.", {{"Er kam.", " "}, {"Sie ging.", ""}}},
        {"Das ist gut. dann gehen wir", {{"Das ist gut. dann gehen wir", ""}}},
        {"Das funktioniert. dann gehen wir", {{"Das funktioniert.", " "}, {"dann gehen wir", ""}}},
        {"Hallo.Welt und 3.5 Liter", {{"Hallo.Welt und 3.5 Liter", ""}}},
        {"Was? Nein! Doch…  Gut", {{"Was?", " "}, {"Nein!", " "}, {"Doch…", "  "}, {"Gut", ""}}},
        {"Nummer 5! weiter", {{"Nummer 5! weiter", ""}}},
        {"Er sagte „Gut.“ Dann ging er.", {{"Er sagte „Gut.“", " "}, {"Dann ging er.", ""}}},
        {"(Siehe oben.) Weiter", {{"(Siehe oben.)", " "}, {"Weiter", ""}}},
        {"Wie bitte?!\" Ja", {{"Wie bitte?!\"", " "}, {"Ja", ""}}},
        {"Ende... aus", {{"Ende...", " "}, {"aus", ""}}},
        {"Das usw. Und mehr", {{"Das usw. Und mehr", ""}}},
        {"  Hallo Welt\r\n\r\nZweite Zeile  ",
         {{"", "  "}, {"Hallo Welt", "\r\n\r\n"}, {"Zweite Zeile", "  "}}},
        {"Ja  \n Nein", {{"Ja", "  \n "}, {"Nein", ""}}},
        {" \n\t", {{"", " \n\t"}}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChunkedPolish::sentences(c.text), c.pieces) << c.text;
}

// Unlike the sentence cut, the split keeps leading white space inside the first piece and gives
// one piece even for an empty text, so a caller has at least one piece to work on.
TEST(ChunkedPolishSplit, SmallTextsAreOnePieceWithTheirTrailingWhiteSpace) {
    // A limit of 0 is raised to 8. The text has exactly 8 words and therefore still fits in one
    // piece, although it holds a sentence end.
    EXPECT_EQ(ChunkedPolish::split("  eins zwei. drei vier fünf sechs sieben acht \n", 0),
              (Pieces{{"  eins zwei. drei vier fünf sechs sieben acht", " \n"}}));
    // The limit is inclusive: 10 words under a limit of 10 are not cut.
    EXPECT_EQ(ChunkedPolish::split("a b c d e f g h i j", 10),
              (Pieces{{"a b c d e f g h i j", ""}}));
    EXPECT_EQ(ChunkedPolish::split("", 8), (Pieces{{"", ""}}));
    EXPECT_EQ(ChunkedPolish::split(" \r\n ", 8), (Pieces{{"", " \r\n "}}));
}

// The number of groups follows from the word count and the limit, and the target from that number.
// In the first case 12 words under a limit of 10 need two groups, so 6 words each. Stopping at 4
// and going on to 8 both miss 6 by 2, and the tie closes the group early.
TEST(ChunkedPolishSplit, GroupsSentencesTowardEqualSizes) {
    const struct {
        const char* name;
        const char* text;
        // The limit wins over the planned number of groups: 15 words under 8 would need two, but
        // two sentences of 5 words make 10, so three pieces result. In the blank line case 10
        // words aim at 5 per group; 3 words are 0.6 of that and close at "\n\n". Without the blank
        // line, 6 is nearer to 5 than 3 is, so the second sentence joins.
        std::int64_t maxWords;
        Pieces pieces;
    } cases[] = {
        {"a tie closes the first group",
         "Eins zwei drei vier. Fünf sechs sieben acht. Neun zehn elf zwölf.",
         10,
         {{"Eins zwei drei vier.", " "}, {"Fünf sechs sieben acht. Neun zehn elf zwölf.", ""}}},
        {"no two sentences fit",
         "Aaaa bbbb cccc dddd eeee. Ffff gggg hhhh iiii jjjj. Kkkk llll mmmm nnnn oooo.",
         8,
         {{"Aaaa bbbb cccc dddd eeee.", " "},
          {"Ffff gggg hhhh iiii jjjj.", " "},
          {"Kkkk llll mmmm nnnn oooo.", ""}}},
        {"a blank line closes a group at 0.6 of its target",
         "Eins zwei drei.\n\nVier fünf sechs. Sieben acht neun zehn.",
         8,
         {{"Eins zwei drei.", "\n\n"}, {"Vier fünf sechs. Sieben acht neun zehn.", ""}}},
        {"without the blank line",
         "Eins zwei drei. Vier fünf sechs. Sieben acht neun zehn.",
         8,
         {{"Eins zwei drei. Vier fünf sechs.", " "}, {"Sieben acht neun zehn.", ""}}},
        {"a CR LF blank line is no paragraph break",
         "Eins zwei drei.\r\n\r\nVier fünf sechs. Sieben acht neun zehn.",
         8,
         {{"Eins zwei drei.\r\n\r\nVier fünf sechs.", " "}, {"Sieben acht neun zehn.", ""}}},
        {"leading white space joins the first group",
         "\n Eins zwei drei vier fünf. Sechs sieben acht neun zehn.",
         8,
         {{"\n Eins zwei drei vier fünf.", " "}, {"Sechs sieben acht neun zehn.", ""}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChunkedPolish::split(c.text, c.maxWords), c.pieces) << c.name;
}

// Builds one sentence without an inner terminator, so a cut can come only from the word limit or
// the comma. Counting starts at 1 and the comma sticks to its word, leaving the word count
// unchanged: (3, 2) gives "wort1 wort2, wort3.". A position outside 1 to count adds no comma.
std::string numberedWords(int count, int commaAfter) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
        if (i > 1) text += ' ';
        text += "wort" + std::to_string(i);
        if (i == commaAfter) text += ',';
    }
    return text + ".";
}

// Reduces pieces to their sizes, in order, for cases where the position of the cuts matters and
// the wording does not.
std::vector<std::size_t> wordCounts(const Pieces& pieces) {
    std::vector<std::size_t> counts;
    for (const PolishPiece& piece : pieces)
        counts.push_back(piece.words());
    return counts;
}

TEST(ChunkedPolishSplit, LongSentencesAreCutAtTheLimitOrALateComma) {
    // An early comma: more than 8 / 3 words follow it when the limit is reached.
    const Pieces early = ChunkedPolish::split(numberedWords(30, 4), 8);
    // Four words follow the comma when the limit of 8 is reached, more than 8 / 3 = 2.67, so the
    // comma is passed over. The rest is not evened out: three full pieces and the remaining 6
    // words.
    EXPECT_EQ(wordCounts(early), (std::vector<std::size_t>{8, 8, 8, 6}));
    EXPECT_EQ(early.front(),
              (PolishPiece{"wort1 wort2 wort3 wort4, wort5 wort6 wort7 wort8", " "}));
    // A late comma: the cut moves back to it.
    const Pieces late = ChunkedPolish::split(numberedWords(12, 7), 8);
    // One word follows this comma at the limit, within 2.67, so the piece ends after 7 words. The
    // comma stays in the text and the blank becomes the separator.
    EXPECT_EQ(late.front(), (PolishPiece{"wort1 wort2 wort3 wort4 wort5 wort6 wort7,", " "}));
    EXPECT_EQ(ChunkedPolish::join(late), numberedWords(12, 7));
    // A comma at the limit cuts there.
    EXPECT_EQ(wordCounts(ChunkedPolish::split(numberedWords(16, 8), 8)),
              (std::vector<std::size_t>{8, 8}));
}

// The round trip is what allows pieces to be polished one by one: nothing between them may vanish,
// be doubled or be normalized, whatever the limit.
TEST(ChunkedPolishSplit, JoinGivesEveryTextBackAndNoPieceIsTooLong) {
    // These stress the white space handling: CR LF pairs, runs of line breaks at both ends, a
    // combining accent, and U+2028, a line separator outside ASCII.
    const char* fixed[] = {"",
                           " ",
                           "  Hallo Welt",
                           "a\r\nb\r\n\r\n",
                           "\n\n\nx\n\n",
                           "Ende.\r\n",
                           "e\u0301 . \u2028 x"};
    for (const char* text : fixed) {
        EXPECT_EQ(ChunkedPolish::join(ChunkedPolish::split(text, 8)), text);
        EXPECT_EQ(ChunkedPolish::join(ChunkedPolish::sentences(text)), text);
    }

    // Each part is complete UTF-8, so any sequence of them stays valid. Parts are joined without a
    // blank of their own, which also produces terminators, quotes and abbreviations glued to
    // words.
    const std::vector<std::string> parts{
        "Wort", "Müller", "z.B.", "3.", "K.",   ".",    "!", "?", "…",  ",", ";",
        " ",    "  ",     "\t",   "\n", "\r\n", "\n\n", "«", "»", "\"", ")", "e\u0301"};
    // A fixed seed repeats the same texts on each run with the same standard library, so a failure
    // can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const auto length = std::uniform_int_distribution<int>(0, 120)(random);
        for (int i = 0; i < length; ++i) {
            text += parts[std::uniform_int_distribution<std::size_t>(0, parts.size() - 1)(random)];
        }
        // The range reaches below zero and below 8 on purpose, to cover limits that have to be
        // raised.
        const auto maxWords = std::uniform_int_distribution<std::int64_t>(-3, 20)(random);
        const Pieces pieces = ChunkedPolish::split(text, maxWords);
        ASSERT_EQ(ChunkedPolish::join(pieces), text) << maxWords;
        ASSERT_EQ(ChunkedPolish::join(ChunkedPolish::sentences(text)), text);
        for (const PolishPiece& piece : pieces) {
            // The maximum is taken while the limit is still signed. Casting -3 first would turn it
            // into a huge bound that no piece could exceed.
            ASSERT_LE(piece.words(), static_cast<std::size_t>(std::max<std::int64_t>(maxWords, 8)))
                << text;
        }
    }
}

// A sentence counts as kept when at least half of its words reappear in order. "Alpha Bravo" keeps
// 2 of 4 and passes. The reversed words share a sequence of length 1, too little. "Alpha Alpha
// Alpha Echo Echo" matches 2 of 5, since a repeated word can't be matched twice against one in the
// input.
TEST(ChunkedPolishMissingSentence, ReportsASentenceWhoseWordsWereDropped) {
    const struct {
        const char* name;
        const char* raw;
        const char* polished;
        // No value means that nothing is missing. Wording the speaker took back is not looked for,
        // so the polish may drop Monday and ten o'clock before "nein".
        std::optional<std::string> reason;
    } cases[] = {
        {"all kept", "Wir treffen uns morgen früh. Danach fahren wir gemeinsam zur Messe.",
         "Wir treffen uns morgen früh, danach fahren wir gemeinsam zur Messe.", std::nullopt},
        {"one sentence dropped",
         "Wir treffen uns morgen früh. Danach fahren wir gemeinsam zur Messe.",
         "Wir treffen uns morgen sehr früh am alten Bahnhof.", "satz fehlt"},
        {"a sentence of two content words may go", "Ja genau. Wir treffen uns morgen früh.",
         "Wir treffen uns morgen früh.", std::nullopt},
        {"order counts", "Alpha Bravo Charlie Delta.", "Delta Charlie Bravo Alpha.", "satz fehlt"},
        {"half is enough", "Alpha Bravo Charlie Delta.", "Alpha Bravo.", std::nullopt},
        {"repeats do not help", "Alpha Bravo Charlie Delta Echo.", "Alpha Alpha Alpha Echo Echo.",
         "satz fehlt"},
        {"case and punctuation do not matter", "Alpha, Bravo; Charlie!", "alpha bravo charlie",
         std::nullopt},
        {"taken-back wording is not demanded", "Wir treffen uns am Montag um zehn nein um elf Uhr",
         "Um elf Uhr.", std::nullopt},
        {"empty input", "", "Irgendetwas Neues hier", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChunkedPolish::missingSentence(c.raw, c.polished), c.reason) << c.name;
    }
}

// The marks of the walk over a full table of suffix lengths.
std::vector<bool> markWithTable(const std::vector<std::uint32_t>& a,
                                const std::vector<std::uint32_t>& b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    // t[i][j] is the length of the longest common subsequence of a from i on and b from j on. The
    // extra row and column stay 0 and stand for an exhausted list, which keeps the reads at i + 1
    // and j + 1 in range.
    std::vector<std::vector<std::size_t>> t(n + 1, std::vector<std::size_t>(m + 1, 0));
    // Both loops run downward because each cell needs its right, lower and diagonal neighbours
    // first. Testing before the decrement lets the unsigned index stop at 0 without wrapping.
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            t[i][j] = a[i] == b[j] ? t[i + 1][j + 1] + 1 : std::max(t[i + 1][j], t[i][j + 1]);
        }
    }
    std::vector<bool> marked(n, false);
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j] && t[i][j] == t[i + 1][j + 1] + 1) {
            marked[i] = true;
            ++i;
            ++j;
        } else if (t[i + 1][j] >= t[i][j + 1]) {
            // On a tie the walk skips in a, and this choice decides which positions are marked.
            // For {1, 2, 3, 4} and {4, 3, 2, 1} the lengths tie at 1 three times, i moves to 3,
            // and the 4 is marked.
            ++i;
        } else {
            ++j;
        }
    }
    // Positions the walk never reached, because b ran out first, keep their false.
    return marked;
}

TEST(CommonSubsequence, MarksTheSamePositionsAsTheFullTable) {
    // Any single position would be a longest match here; the expected last one pins the tie rule
    // down.
    EXPECT_EQ(CommonSubsequence::mark({1, 2, 3, 4}, {4, 3, 2, 1}),
              (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(CommonSubsequence::mark({}, {1}), std::vector<bool>{});
    EXPECT_EQ(CommonSubsequence::mark({1, 1}, {}), (std::vector<bool>{false, false}));

    std::mt19937 random(11);
    for (int round = 0; round < 400; ++round) {
        // Values run from 0 to this number, so lists draw on two to seven different values. So few
        // values cause many repeats and ties, where two correct algorithms could otherwise mark
        // different positions.
        const auto alphabet = std::uniform_int_distribution<std::uint32_t>(1, 6)(random);
        const auto draw = [&](std::size_t length) {
            std::vector<std::uint32_t> values(length);
            for (auto& value : values) {
                value = std::uniform_int_distribution<std::uint32_t>(0, alphabet)(random);
            }
            return values;
        };
        const auto a = draw(std::uniform_int_distribution<std::size_t>(0, 150)(random));
        const auto b = draw(std::uniform_int_distribution<std::size_t>(0, 150)(random));
        // Compares the marks themselves, not just how many there are, so a result of the right
        // length with another tie rule fails.
        ASSERT_EQ(CommonSubsequence::mark(a, b), markWithTable(a, b)) << round;
    }
}

}  // namespace
}  // namespace varn
