/*
 * Fixes the rules by which a model's rewriting of dictated text is accepted or turned down. A
 * check returns no value when the output passes, or a short reason string when it does not. The
 * polish check works through blank output, added markup, preambles, lost negations, lost numbers
 * and length, and reports the first that applies. The helpers tested alongside supply its parts:
 * correction markers, the text left after a spoken correction, the digit groups and the length
 * allowance. Rewriting by instruction has a check of its own, which looks for new numbers instead
 * of lost ones.
 */
#include "varn/dictation/ContentGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace varn {
namespace {

// The size and the list together prove the exact set: fifteen entries, each of them found.
TEST(ContentGuard, NegationWordsAreTheFifteenLowerCaseWords) {
    const auto& negations = ContentGuard::negations();
    EXPECT_EQ(negations.size(), 15u);
    for (const char* word : {"nicht", "kein", "keine", "keinen", "keinem", "keiner", "nie",
                             "niemals", "ohne", "never", "not", "no", "don't", "dont", "nothing"}) {
        EXPECT_TRUE(negations.contains(word)) << word;
    }
    // Lookup is by exact bytes. A caller has to lower the case and turn the curly apostrophe
    // U+2019 into a plain one before asking, or "Nicht" and "don’t" are missed.
    for (const char* word : {"Nicht", "don\u2019t", "nichts", "none"}) {
        EXPECT_FALSE(negations.contains(word)) << word;
    }
}

// Whole words matter on both sides: "Schnee" contains "nee" and "neinsager" starts with "nein",
// yet neither is a marker. Phrases of two words follow the same rule, so "kommando zurücknehmen"
// does not count. An invalid byte before a marker does not hide it.
TEST(ContentGuard, SelfCorrectionMarkersMatchWholeWordsInAnyCase) {
    struct Case {
        const char* text;
        bool marker;
    } cases[] = {
        {"um zehn, nein, um elf", true},
        {"Nein", true},
        {"Schnee", false},
        {"nee", true},
        {"WARTE mal", true},
        {"Sorry, pardon", true},
        {"Korrektur: elf", true},
        {"so ein Quatsch", true},
        {"vergiss das", true},
        {"ach ne", true},
        {"ach nee, Freitag", true},
        {"oder besser Freitag", true},
        {"oder lieber", true},
        {"oder nein", true},
        {"Kommando zurück", true},
        {"kommando zurücknehmen", false},
        {"wobei nein", true},
        {"neinsager", false},
        {"wartet", false},
        {"oderbesser", false},
        {"", false},
        {"\xFF nein", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContentGuard::hasSelfCorrection(c.text), c.marker) << c.text;
    }
    const UTF16Text text("um zehn, Nein, um elf");
    const auto found = ContentGuard::correctionMarkers().matches(text);
    // Stops the test here if the count is wrong, because the next lines read the first element.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(text.utf8(found[0].range), "Nein");
    // Group 1 spans the whole match, with no neighbouring comma or blank in it.
    EXPECT_EQ(found[0].group(1), found[0].range);
}

// The order shows where one case breaks several rules: the blank output also loses its 5 but
// reports "leer", and "Sure, es kostet Euro." reports the preamble before the number. A fence, tag
// or preamble counts against the output only if the input did not have it, since the speaker may
// have dictated it.
TEST(ContentGuard, ValidatePolishReportsTheFirstReasonInOrder) {
    struct Case {
        const char* name;
        std::string raw;
        std::string polished;
        // More negations than before pass; fewer do not. Numbers are compared as digits, so
        // "1.000" equals "1000" while "tausend" or "fünf" counts as a loss. In "10 nein um 11" the
        // 10 was taken back and need not survive.
        ContentGuard::Reason reason;
    } cases[] = {
        {"blank output", "es kostet 5 Euro", " \n\t ", "leer"},
        {"code fence", "hallo", "```\nHallo\n```", "codeblock"},
        {"code fence in the input too", "```hallo```", "```Hallo```", std::nullopt},
        {"prompt tag", "hallo", "<transcript>Hallo</transcript>", "markup"},
        {"tag with attributes", "hallo", "<Selection id=1>Hallo", "markup"},
        {"prompt tag in the input", "<TRANSCRIPT>hallo", "<transcript>Hallo", std::nullopt},
        {"preamble", "hallo", "Hier ist der bereinigte Text: Hallo", "einleitung"},
        {"dictated preamble", "hier ist der Plan für morgen", "Hier ist der Plan für morgen.",
         std::nullopt},
        {"dictated after a hesitation", "ähm, gerne komme ich morgen", "Gerne komme ich morgen.",
         std::nullopt},
        {"prefix without a word end", "das ist gut", "Gernegroß ist das gut.", "einleitung"},
        {"preamble before a lost number", "es kostet 5 Euro", "Sure, es kostet Euro.",
         "einleitung"},
        {"negation lost", "das ist nicht gut", "das ist gut", "negation"},
        {"more negations", "das ist nicht gut", "Das ist nicht und nie gut.", std::nullopt},
        {"apostrophe negation", "I don't know", "I know.", "negation"},
        {"number lost", "es kostet 5 Euro", "Es kostet fünf Euro.", "number"},
        {"number changed", "Zimmer 12 und 14", "Zimmer 12 und 15.", "number"},
        {"corrected span", "Treffen um 10 nein um 11", "Treffen um 11", std::nullopt},
        {"forget", "vergiss das, schreib 5 Äpfel", "Schreib 5 Äpfel.", std::nullopt},
        {"thousands separator", "Es kostet 1.000 Euro", "Es kostet 1000 Euro", std::nullopt},
        {"number word", "Es kostet 1.000 Euro", "Es kostet tausend Euro", "number"},
        {"much longer", "das ist gut",
         "Das ist gut, und außerdem möchte ich noch viele weitere Worte dazu sagen.", "length+"},
        {"much shorter", "wir treffen uns morgen früh um acht am alten Bahnhof in der Stadt",
         "Wir treffen uns.", "length"},
        {"fillers only", "ähm ja also", "Okay.", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContentGuard::validatePolish(c.raw, c.polished), c.reason) << c.name;
}

// Said were only fillers: never too short, but a polish may not put words or numbers in the
// speaker's mouth.
TEST(ContentGuard, APolishOfFillersOnlySaysNothingNew) {
    const std::pair<std::string, ContentGuard::Reason> cases[] = {
        {"Ja.", std::nullopt},
        {"", "leer"},
        {"Ähm, ja, also okay, genau, halt, eben, naja.", std::nullopt},
        {"Ja, das passt so.", std::nullopt},  // three words beyond the fillers
        {"Ja, das passt so gut.", "length+"},
        {"Ja, ich überweise morgen 500 Euro an Herrn Meier.", "number"},
        {"Ja, 5.", "number"},
        {"Ja, ich überweise morgen Geld an Herrn Meier.", "length+"},
    };
    // The input stays the same, two fillers, so the input side demands nothing and each verdict
    // comes from what the output adds. Three new words pass and four do not. A number is refused
    // at any length, and is reported before the length.
    for (const auto& [polished, reason] : cases)
        EXPECT_EQ(ContentGuard::validatePolish("ähm ja", polished), reason) << polished;
    // An empty input gets the same allowance of three new words as one made of fillers.
    EXPECT_EQ(ContentGuard::lengthViolation("", "Das sind vier Wörter", 0.35), "length+");
    EXPECT_EQ(ContentGuard::lengthViolation("äh, hm", "Drei neue Wörter", 0.35), std::nullopt);
}

// A marker removes itself and up to six words before it: of the seven words before "nein" in the
// first case, "Wir" remains. "vergiss" reaches further and drops everything before it, nine words
// in the third case. Text without a marker comes back unchanged, double blanks and line breaks
// included.
TEST(ContentGuard, ProtectedTextDropsTheTakenBackWording) {
    const std::pair<std::string, std::string> cases[] = {
        {"Wir treffen uns am Montag um zehn nein um elf Uhr", "Wir um elf Uhr"},
        {"vergiss das, schreib 5 Äpfel", "das, schreib 5 Äpfel"},
        {"Erst 1 2 3 4 5 6 7 8 vergiss 9 und 10", "9 und 10"},
        {"a b c d e f g h nein x warte y z", "a b y z"},  // everything between the markers goes
        {"Zeile eins\nZeile  zwei", "Zeile eins\nZeile  zwei"},  // no marker: unchanged
        {"um zehn,\tnein,\n um elf", "um elf"},
        {"nein", ""},
        {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ContentGuard::protectedText(text), expected) << text;
}

// A dot joins digits when exactly three follow it. "1.000.000" becomes one number, while "1.5" and
// "1.0000" fall apart at the dot; a comma never joins.
TEST(ContentGuard, NumbersJoinThousandsOnly) {
    using Strings = std::vector<std::string>;
    EXPECT_EQ(ContentGuard::numbers("1.000.000 und 1.5 und 1.0000 und 3,5"),
              (Strings{"1000000", "1", "5", "1", "0000", "3", "5"}));
    // Repeats are kept and order is preserved. Digits of other scripts count too and come back in
    // their own script.
    EXPECT_EQ(ContentGuard::numbers("7 Äpfel, 7 Birnen, ٣ Feigen"), (Strings{"7", "7", "٣"}));
    EXPECT_EQ(ContentGuard::numbers("drei"), Strings{});
}

TEST(ContentGuard, LengthAllowance) {
    // Each word ends in a blank, so a marker can be appended directly and still be a word of its
    // own. Without that blank, raw + "nein" would end in "wort19nein" and no correction would be
    // seen.
    auto words = [](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += "wort" + std::to_string(i) + " ";
        return text;
    };
    const std::string raw = words(20);
    // A loss of 0.35 of 20 words is 7, so 13 words are the fewest that pass.
    EXPECT_EQ(ContentGuard::lengthViolation(raw, words(13), 0.35), std::nullopt);
    EXPECT_EQ(ContentGuard::lengthViolation(raw, words(12), 0.35), "length");
    // The upper bound is 30 words for 20, one and a half times the input, and it is inclusive.
    EXPECT_EQ(ContentGuard::lengthViolation(raw, words(30), 0.35), std::nullopt);
    EXPECT_EQ(ContentGuard::lengthViolation(raw, words(31), 0.35), "length+");
    // Fillers do not count in the input, but every word of the output counts.
    EXPECT_EQ(ContentGuard::lengthViolation("ähm ja " + raw, words(13), 0.35), std::nullopt);
    // One correction allows four more lost words, up to half the input; two allow eight.
    EXPECT_EQ(ContentGuard::lengthViolation(raw + "nein", words(11), 0.35), std::nullopt);
    // The marker counts as an input word, which makes 21. The allowed loss of 7.35 + 4 is capped
    // at half, 10.5, so 11 words pass and 10 do not.
    EXPECT_EQ(ContentGuard::lengthViolation(raw + "nein", words(10), 0.35), "length");
    // With 41 words the cap of 20.5 is out of reach: 14.35 + 4 = 18.35 may go, which leaves 22.65,
    // so 23 is the fewest.
    EXPECT_EQ(ContentGuard::lengthViolation(words(40) + "nein", words(23), 0.35), std::nullopt);
    EXPECT_EQ(ContentGuard::lengthViolation(words(40) + "nein", words(22), 0.35), "length");
    // Two markers among 42 words would allow 14.7 + 8 = 22.7, but half is 21, so the cap decides
    // and 21 words are needed.
    EXPECT_EQ(ContentGuard::lengthViolation(words(40) + "nein sorry", words(21), 0.35),
              std::nullopt);
    EXPECT_EQ(ContentGuard::lengthViolation(words(40) + "nein sorry", words(20), 0.35), "length");
    // "vergiss" gives up half at once; a larger maxLoss wins over the halves.
    EXPECT_EQ(ContentGuard::lengthViolation("Vergiss " + raw, words(11), 0.35), std::nullopt);
    // The half is a cap on the correction bonus and not on the caller's own limit: 0.8 of 20
    // allows 16 lost words, and 5 remain here.
    EXPECT_EQ(ContentGuard::lengthViolation(raw, words(5), 0.8), std::nullopt);
    EXPECT_EQ(ContentGuard::lengthViolation("", "", 0.35), std::nullopt);
}

// New numbers are those in the output that the source lacks, listed once each in ascending order:
// "9, 9, 12 und 10" against "Punkt 9" gives "10,12". Repeating a known number is fine. An
// instruction to translate lets a lone 3 stand for "drei", but with 3 and 4 both are reported.
// "1.000" turned into "1000" is reported here, though the polish check treats them as equal.
TEST(ContentGuard, RewriteViolation) {
    struct Case {
        const char* source;
        const char* output;
        const char* instruction;
        ContentGuard::Reason reason;
    } cases[] = {
        {"drei Punkte", "3 Punkte", "übersetze ins Englische", std::nullopt},
        {"drei Punkte", "3 Punkte und 4 Fragen", "übersetze ins Englische", "neue Zahlen 3,4"},
        {"drei Punkte", "3 Punkte und 4 Fragen", "mach es kürzer", "neue Zahlen 3,4"},
        {"drei Punkte", "3 Punkte", "mach es kürzer", "neue Zahlen 3"},
        {"drei Punkte", "3 Punkte", "in GERMAN please", std::nullopt},
        {"Punkt 9", "9, 9, 12 und 10", "kürzer", "neue Zahlen 10,12"},
        {"Seite 7", "Seite 7, 7 und 7", "kürzer", std::nullopt},
        {"1.000 Euro", "1000 Euro", "kürzer", "neue Zahlen 1000"},
        {"drei", " \n", "übersetze ins Englische", "leer"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContentGuard::rewriteViolation(c.source, c.output, c.instruction), c.reason)
            << c.source << " -> " << c.output;
    }
}

}  // namespace
}  // namespace varn
