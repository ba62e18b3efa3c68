/*
 * Checks how a hand-corrected dictation text is turned into pairs of heard and written words. The
 * rows for extract combine rules that the other tests take one at a time: how text splits into
 * tokens, which phrases pass as terms, which words are too common, and which sound alike. Phrases
 * in the rows are German, so capitals carry little weight: nouns have them anyway.
 */
#include "varn/dictation/CorrectionLearning.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

using Mapping = CorrectionLearning::Mapping;
using Mappings = std::vector<Mapping>;
using Strings = std::vector<std::string>;
using Placement = CorrectionLearning::Placement;

// Marks at the edges of a word fall away, except a full stop behind it: "oder?" gives "oder" but
// "Ende." keeps its stop. Digits and fractions of other scripts count as word characters.
TEST(CorrectionLearning, TokensKeepHyphensAndStopsInsideWords) {
    EXPECT_EQ(CorrectionLearning::tokens("Das ist z.B. ein E-Mail-Test, oder?"),
              (Strings{"Das", "ist", "z.B.", "ein", "E-Mail-Test", "oder"}));
    EXPECT_EQ(CorrectionLearning::tokens("-x foo_bar 3.5"), (Strings{"x", "foo_bar", "3.5"}));
    EXPECT_EQ(CorrectionLearning::tokens("„Größe“ Ende. ٣½ (…)"),
              (Strings{"Größe", "Ende.", "٣½"}));
    EXPECT_EQ(CorrectionLearning::tokens(" ,.- "), Strings{});
}

TEST(CorrectionLearning, ExtractFindsTermsAndSoundAlikeWords) {
    // The last member of a mapping is true for a term and false for a weak pair that rests on
    // sound alone. Rows with an empty list are corrections from which nothing may be learned.
    const struct {
        const char* raw;
        const char* corrected;
        Mappings mappings;
    } cases[] = {
        {"ich nutze i phone", "Ich nutze iPhone", {{"i phone", "iPhone", true}}},
        {"wir fahren nach san galen",
         "Wir fahren nach Sankt Gallen",
         {{"san galen", "Sankt Gallen", true}}},
        // Capitals at the very start are no sign of a term; two words never go the weak way.
        {"san galen ist schön", "Sankt Gallen ist schön", {}},
        // An added stop and a change of case are no change.
        {"ich heiße max", "Ich heiße Max.", {}},
        {"e mail", "E-Mail", {}},
        // A weak pair: one capitalised word that sounds like what was heard.
        {"wir nutzen kubernetis heute",
         "Wir nutzen Kubernetes heute.",
         {{"kubernetis", "Kubernetes", false}}},
        {"das ist ein hallo", "Das ist ein Zebra", {}},  // does not sound alike
        {"ist die sache", "Ist das Sache", {}},          // a stop word, lower case
        {"er kam mid", "Er kam Mit", {}},                // a capitalised stop word
        {"wir zählen drei", "Wir zählen 3", {{"drei", "3", true}}},
        {"schreib mal email", "Schreib mal e-mail", {{"email", "e-mail", true}}},
        {"wir senden ein pi ti ef heute", "Wir senden ein PDF heute", {{"pi ti ef", "PDF", true}}},
        // Five raw words are examined, six are not.
        {"heute eins zwei drei vier fünf",
         "Heute Sankt Gallen,",
         {{"eins zwei drei vier fünf", "Sankt Gallen", true}}},
        {"heute eins zwei drei vier fünf sechs", "Heute Sankt Gallen", {}},
        {"", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CorrectionLearning::extract(c.raw, c.corrected), c.mappings) << c.corrected;
    }
}

TEST(CorrectionLearning, TermTest) {
    // One word needs a capital after its first letter, a digit or a lower-case start with a
    // hyphen, as in "xÖ", "3" and "e-mail". Several words need a capital each and number at most
    // four. At the start of a text "Sankt Gallen" fails, because its first capital proves nothing
    // there.
    const struct {
        const char* phrase;
        Placement placement;
        bool term;
    } cases[] = {
        {"iPhone", Placement::textStart, true},
        {"macOS", Placement::later, true},
        {"API", Placement::later, true},
        {"A", Placement::later, false},
        {"ÄÖÜ", Placement::later, true},
        {"e-mail", Placement::textStart, true},
        {"3", Placement::later, true},
        {"٣", Placement::later, true},
        {"Das", Placement::later, false},
        {"Kubernetes", Placement::later, false},
        {"Sankt Gallen", Placement::later, true},
        {"Sankt Gallen", Placement::textStart, false},
        {"Sankt gallen", Placement::later, false},
        {"A B C D", Placement::later, true},
        {"A B C D E", Placement::later, false},
        {"", Placement::later, false},
        {"ßtraße Öl", Placement::later, false},
        {"xÖ", Placement::later, true},
        {"xß", Placement::later, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CorrectionLearning::looksLikeTerm(c.phrase, c.placement), c.term) << c.phrase;
    }
    // The list holds lower-case forms and the lookup is exact, so a word must be lowercased before
    // it is looked up.
    EXPECT_TRUE(CorrectionLearning::stopWords().contains("für"));
    EXPECT_FALSE(CorrectionLearning::stopWords().contains("Für"));
}

TEST(CorrectionLearning, SoundsAlikeComparesPhoneticKeys) {
    EXPECT_TRUE(CorrectionLearning::soundsAlike("", "", 0.6));
    // A threshold of 1.0 still passes, so the two spellings must share the same key.
    EXPECT_TRUE(CorrectionLearning::soundsAlike("Meier", "Mayer", 1.0));
    EXPECT_TRUE(CorrectionLearning::soundsAlike("kubernetis", "Kubernetes", 0.6));
    EXPECT_FALSE(CorrectionLearning::soundsAlike("hallo", "Zebra", 0.6));
}

TEST(CorrectionLearning, ChangedWordsAreTheReplacedAndInsertedPieces) {
    using Set = std::set<std::string>;
    EXPECT_EQ(CorrectionLearning::changedWords("Wir nutzen Helm", "Wir nutzen Helm und Argo"),
              (Set{"und", "argo"}));
    EXPECT_EQ(CorrectionLearning::changedWords("Ich nutze iPhone", "Ich nutze iPhone"), Set{});
    // Unlike tokens, this splits at hyphens and lowercases. "mail" is reported although it was
    // said before, because the whole word "Mail." was replaced.
    EXPECT_EQ(CorrectionLearning::changedWords("Wir senden Mail.", "Wir senden E-Mail-Test."),
              (Set{"e", "mail", "test"}));
    EXPECT_EQ(CorrectionLearning::changedWords("eins zwei", "eins"), Set{});  // a deletion
}

}  // namespace
}  // namespace varn
