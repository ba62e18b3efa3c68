#include "varn/dictation/ContentGuard.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

TEST(ContentGuard, NegationWordsAreTheFifteenLowerCaseWords) {
    const auto& negations = ContentGuard::negations();
    EXPECT_EQ(negations.size(), 15u);
    for (const char* word : {"nicht", "kein", "keine", "keinen", "keinem", "keiner", "nie",
                             "niemals", "ohne", "never", "not", "no", "don't", "dont", "nothing"}) {
        EXPECT_TRUE(negations.contains(word)) << word;
    }
    for (const char* word : {"Nicht", "don\u2019t", "nichts", "none"}) {
        EXPECT_FALSE(negations.contains(word)) << word;
    }
}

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
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(text.utf8(found[0].range), "Nein");
    EXPECT_EQ(found[0].group(1), found[0].range);
}

}  // namespace
}  // namespace varn
