/*
 * Pins the text helpers that split text into words, sentences and keywords, compare words and
 * format clock times and capitals. Keywords are words with short ones, stop words and pure numbers
 * taken out, and the overlap count pairs two such lists by equal words or a long shared beginning.
 * Most tests are tables of input and expected output. Many inputs spell an umlaut or accent as two
 * code points, because lengths and comparisons go by whole characters, not bytes or code points.
 */
#include "varn/meetings/WordRoutines.h"

#include "varn/platform/Text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using testing::ElementsAre;
using testing::IsEmpty;

namespace varn {
namespace {

using Words = std::vector<std::string>;

// Punctuation inside a number splits it too: "12,5" gives "12" and "5". Repeated words are kept,
// since later counts depend on them.
TEST(WordRoutinesTest, WordsLowerCaseAndSplitAtEverythingButLettersAndNumbers) {
    struct Case {
        std::string text;
        Words expected;
    };
    const Case cases[] = {
        {"Q3-Budget: 12,5 %!", {"q3", "budget", "12", "5"}},
        {"", {}},
        {"?! -- ... ,", {}},
        {"Budget budget", {"budget", "budget"}},
        {"Straße\r\nMÜLLER", {"straße", "müller"}},
        // Superscripts and fractions are numbers, Roman numerals are letters.
        {"x² ½ Ⅻ", {"x²", "½", "ⅻ"}},
        // A decomposed umlaut stays one character with its letter.
        {"Mu\u0308ller-Plan", {"mu\u0308ller", "plan"}},
        {"über\u00A0alles\u2014gut", {"über", "alles", "gut"}},
        {"日本語 テスト", {"日本語", "テスト"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(words(c.text), c.expected) << c.text;
}

TEST(WordRoutinesTest, LatinTextGivesTheSameWordsAsAnyOtherText) {
    // Text of Latin scalars alone takes a table-driven path; a check mark sends the same text
    // down the general path.
    std::string latin;
    // Covers the code points from the space up to 0x24F; the extra space at every seventh breaks
    // the run into many words.
    for (char32_t c = 0x20; c < 0x250; ++c) {
        text::appendUTF8(latin, c);
        if (c % 7 == 0) latin += ' ';
    }
    for (const std::string& sample :
         {latin, std::string("İstanbul ǅemal Œuvre ĲSSEL ß ª º ¹²³ ¼ µ"), std::string("a\r\nb")}) {
        // The check mark is neither letter nor number, so it adds no word and both calls must
        // return the same list.
        EXPECT_EQ(words(sample), words(sample + " \u2713")) << sample;
    }
}

TEST(WordRoutinesTest, SentencesEndAtTerminatorsBeforeWhitespace) {
    struct Case {
        std::string text;
        Words expected;
    };
    // A full stop after a number does not end a sentence, as it may mark an ordinal like "3.
    // Quartal". A terminator followed by a quote or bracket does not end one either, because no
    // whitespace comes directly after it. Spaces, tabs and no-break spaces are trimmed from the
    // pieces, but a line break stays at the start of the next one.
    const Case cases[] = {
        {"Hallo Welt. Wie geht's?", {"Hallo Welt.", "Wie geht's?"}},
        {"Es kostet 5. Dann gehen wir.", {"Es kostet 5. Dann gehen wir."}},
        {"Wir planen 3. Quartal", {"Wir planen 3. Quartal"}},
        {"Version 2.0 kommt", {"Version 2.0 kommt"}},
        {"Preis ist 5.", {"Preis ist 5."}},
        {"Ende.\nNeu beginnt", {"Ende.", "\nNeu beginnt"}},
        {"Fertig.", {"Fertig."}},
        {"  ", {}},
        {"", {}},
        {"\tA!\t B\u2026 C", {"A!", "B\u2026", "C"}},
        {"Was?! Ja.", {"Was?!", "Ja."}},
        {"Er sagte \"Nein.\" Dann ging er.", {"Er sagte \"Nein.\" Dann ging er."}},
        {"(So.) Gut", {"(So.) Gut"}},
        {"www.example.org ist da. Ok", {"www.example.org ist da.", "Ok"}},
        // A superscript two is a number as well.
        {"Fläche in m². Danach", {"Fläche in m². Danach"}},
        {"Ende.\u00A0Weiter", {"Ende.", "Weiter"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sentences(c.text), c.expected) << c.text;
}

TEST(WordRoutinesTest, KeywordsDropShortWordsStopWordsAndNumbers) {
    // "Q3" falls to the minimum of three characters, "2024" for being a number and the rest as
    // stop words.
    EXPECT_THAT(keywords("Das ist das 2024 Budget für Q3"), ElementsAre("budget"));
    EXPECT_THAT(keywords("Budget budget"), ElementsAre("budget", "budget"));
    EXPECT_THAT(keywords("Über ueber Prozent EUR Uhr okay genau"), IsEmpty());
    // A decomposed stop word is the same text as the composed one.
    EXPECT_THAT(keywords("fu\u0308r Plan"), ElementsAre("plan"));
    // Numbers only means every character; a word that mixes them is kept.
    EXPECT_THAT(keywords("½½½ 3rd 123 abc"), ElementsAre("3rd", "abc"));
    EXPECT_THAT(keywords(""), IsEmpty());
}

TEST(WordRoutinesTest, StopWordsHoldTheFixedList) {
    const auto& stops = stopWords();
    // The exact size guards against silent changes, so adding or removing a stop word means
    // updating this number too.
    EXPECT_EQ(stops.size(), 105u);
    for (const char* word : {"der", "an", "für", "fuer", "über", "i", "uhr", "wo", "this"}) {
        EXPECT_TRUE(stops.contains(word)) << word;
    }
    // Entries are lower case, so a word has to be lowered before it is looked up.
    EXPECT_FALSE(stops.contains("Der"));
    EXPECT_FALSE(stops.contains("budget"));
}

TEST(WordRoutinesTest, OverlapCountsFirstListWordsWithAPartner) {
    // The count runs over the first list, so swapping the arguments can change it: 2 here, 1 in
    // the next line.
    EXPECT_EQ(overlapCount({"budget", "budget"}, {"budget"}), 2u);
    EXPECT_EQ(overlapCount({"budget"}, {"budget", "budget"}), 1u);
    EXPECT_EQ(overlapCount({}, {"budget"}), 0u);
    EXPECT_EQ(overlapCount({"budget"}, {}), 0u);
    // Not equal, but both begin with the seven characters "projekt".
    EXPECT_EQ(overlapCount({"projektplan"}, {"projekte"}), 1u);
    EXPECT_EQ(overlapCount({"plan"}, {"planung"}), 0u);
    // Six characters on both sides are needed for the prefix rule.
    EXPECT_EQ(overlapCount({"projek"}, {"projekt"}), 1u);
    EXPECT_EQ(overlapCount({"proje"}, {"projekt"}), 0u);
    // Characters, not bytes: the first six bytes of both words agree, their sixth characters
    // do not.
    EXPECT_EQ(overlapCount({"äääxyz"}, {"äääxyw"}), 0u);
    EXPECT_EQ(overlapCount({"ääääääx"}, {"ääääääy"}), 1u);
    EXPECT_EQ(overlapCount({"mu\u0308ller"}, {"müller"}), 1u);
    EXPECT_EQ(overlapCount({"a", "b", "c"}, {"c", "a"}), 2u);
}

TEST(WordRoutinesTest, CommonPrefixCountsCharacters) {
    // ß is compared as it stands and not as "ss", so the match ends after "Stra".
    EXPECT_EQ(commonPrefixLength("Straße", "Strasse"), 4u);
    EXPECT_EQ(commonPrefixLength("", "abc"), 0u);
    EXPECT_EQ(commonPrefixLength("abc", "abc"), 3u);
    EXPECT_EQ(commonPrefixLength("abc", "abcd"), 3u);
    // The ü is one code point on the left and two on the right, but counts as one matching
    // character.
    EXPECT_EQ(commonPrefixLength("Müller", "Mu\u0308llerin"), 6u);
    EXPECT_EQ(commonPrefixLength("Abc", "abc"), 0u);
    // "e" and "e" with a combining accent are different characters.
    EXPECT_EQ(commonPrefixLength("Idee", "Ide\u0301e"), 2u);
}

TEST(WordRoutinesTest, ClockTextFormats) {
    struct Case {
        double seconds;
        const char* expected;
    };
    // Seconds are cut off, not rounded, and the hour part appears from 3600 s on, without padding
    // or a limit of two digits. 3661.9 is 3600 + 60 + 1.9 and gives 1:01:01. Infinity is held at
    // the largest signed 64-bit number of seconds, whose remainder after full hours is 1807 s, or
    // 30:07.
    const Case cases[] = {
        {0, "00:00"},
        {-5, "00:00"},
        {59.99, "00:59"},
        {60, "01:00"},
        {3599.5, "59:59"},
        {3600, "1:00:00"},
        {3661.9, "1:01:01"},
        {36000, "10:00:00"},
        {360000, "100:00:00"},
        {std::nan(""), "00:00"},
        {-std::numeric_limits<double>::infinity(), "00:00"},
        {std::numeric_limits<double>::infinity(), "2562047788015215:30:07"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clockText(c.seconds), c.expected) << c.seconds;
}

TEST(WordRoutinesTest, CapitalizedFirstMapsTheFirstCharacterOnly) {
    EXPECT_EQ(capitalizedFirst(""), "");
    // The capital of ß is two letters, so the result can be longer than the input.
    EXPECT_EQ(capitalizedFirst("ßtest"), "SStest");
    EXPECT_EQ(capitalizedFirst("budget steht"), "Budget steht");
    EXPECT_EQ(capitalizedFirst("übrigens ä"), "Übrigens ä");
    // The accent stays a separate code point; only its base letter changes.
    EXPECT_EQ(capitalizedFirst("e\u0301cole"), "E\u0301cole");
    // A first character without a capital form is left alone, and the search does not move on to
    // "punkt".
    EXPECT_EQ(capitalizedFirst("1. punkt"), "1. punkt");
    EXPECT_EQ(capitalizedFirst("ABC"), "ABC");
}

}  // namespace
}  // namespace varn
