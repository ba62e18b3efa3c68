/*
 * Checks how a claim is shortened to note lines, first from end to end and then step by step.
 * Condensing yields no value when a claim adds nothing to the note, an empty list when no line can
 * be formed, and otherwise the lines. In the step tests compress() rewrites a clause to tokens
 * with an intent and an unsafe mark, and reduce() shortens such tokens by levels from 0 to 4. The
 * last tests cover the word budget and the check of a line against its evidence.
 */
#include "notes/NoteCondenser.h"

#include <gtest/gtest.h>

#include "notes/NoteCondenserSteps.h"

namespace varn {
namespace {

using Lines = std::optional<std::vector<std::string>>;
using Kind = EvidencedClaim::Kind;

// Row for condense(). An absent expected stands for a result without a value, which differs from
// an empty list: the first says that nothing is new, the second that no line came out.
struct CondenseCase {
    std::string text;
    Kind kind;
    std::string evidence;
    Lines expected;  // the whole result, or only its first line (see firstOnly)
    bool firstOnly = false;
};

TEST(NoteCondenser, CondensesClaimsIntoNoteLines) {
    // Facts and decisions lose the speaker and often the verb, as in "Treffen am Montag". To-dos
    // end in the infinitive, with a split verb joined again and the time put behind a comma: "Ich
    // rufe den Kunden bis Freitag an" becomes "Kunden anrufen, bis Freitag". In "bis 3. März" the
    // dot belongs to the date and ends nothing.
    const std::vector<CondenseCase> cases{
        {"Wir rechnen mit 500 Teilnehmern", Kind::fact, "",
         std::vector<std::string>{"500 Teilnehmern erwartet"}, true},
        {"Wir treffen uns am Montag", Kind::fact, "", std::vector<std::string>{"Treffen am Montag"},
         true},
        {"Wir starten im März.", Kind::fact, "", std::vector<std::string>{"Start im März"}, true},
        {"Wir wollen das Angebot überarbeiten", Kind::fact, "",
         std::vector<std::string>{"Angebot geplant"}, true},
        {"Wir müssen die Halle buchen", Kind::fact, "",
         std::vector<std::string>{"Offen: Halle buchen"}, true},
        {"Budget: 10 Prozent mehr pro Woche, vielleicht", Kind::fact, "",
         std::vector<std::string>{"10 % mehr je Woche, evtl."}, true},
        {"Budget 5000 Euro beschlossen, ursprünglich waren 3000 Euro geplant", Kind::decision, "",
         std::vector<std::string>{"Beschluss: Budget 5000 € statt 3000 €"}, true},
        // The decision word stands in a clause without a number: no decision line.
        {"Wir haben beschlossen, die Halle kostet 800 Euro", Kind::decision, "",
         std::vector<std::string>{"Beschluss: Halle kostet 800 €"}, true},
        {"Ich schicke dir morgen das Angebot", Kind::todo, "",
         std::vector<std::string>{"Angebot schicken, morgen"}},
        {"Ich rufe den Kunden bis Freitag an", Kind::todo, "",
         std::vector<std::string>{"Kunden anrufen, bis Freitag"}},
        {"Ich kümmere mich morgen darum", Kind::todo, "",
         std::vector<std::string>{"Darum kümmern, morgen"}},
        {"Ich schicke den Entwurf bis 3. März ab", Kind::todo, "",
         std::vector<std::string>{"Entwurf abschicken, bis 3. März"}},
        {"Ich kläre das nächste Woche", Kind::todo, "",
         std::vector<std::string>{"Klären, nächste Woche"}},
        // Empty list, never absent, for a to-do that gives no line.
        {"Ich kümmere mich", Kind::todo, "", std::vector<std::string>{}},
        {"Ich schicke dir unser Angebot und wir prüfen es", Kind::todo, "",
         std::vector<std::string>{}},
        {"Das Angebot geht raus", Kind::todo, "", std::vector<std::string>{}},
        {"Ich überarbeite das Angebot", Kind::todo, "", std::vector<std::string>{}},
        // Unsafe: "schreibe" is no verb of the table.
        {"Ich schreibe das Konzept", Kind::fact, "", std::vector<std::string>{}},
        {"Das Konzept steht, ich schreibe 5 Seiten", Kind::fact, "", std::vector<std::string>{}},
        // Everything already in the note: nothing new.
        {"Wir rechnen mit 500 Teilnehmern", Kind::fact, "500 Teilnehmer erwartet", std::nullopt},
        {"Heute Thema", Kind::fact, "ganz anders", std::nullopt},
        {"also, ja.", Kind::fact, "", std::nullopt},
        {"Ja, also", Kind::decision, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Lines lines = NoteCondenser::condense(c.text, c.kind, c.evidence);
        if (!c.expected) {
            EXPECT_FALSE(lines.has_value());
            continue;
        }
        ASSERT_TRUE(lines.has_value());
        // With firstOnly further lines may follow the expected one and stay unchecked, so a change
        // to them does not fail the row.
        if (c.firstOnly) {
            ASSERT_FALSE(lines->empty());
            EXPECT_EQ(lines->front(), c.expected->front());
        } else {
            EXPECT_EQ(*lines, *c.expected);
        }
    }
}

TEST(NoteCondenser, CompressRewritesWordsAndUnits) {
    struct Case {
        std::string clause;
        std::vector<std::string> tokens;
    };
    // Some rewrites depend on the neighbours: Euro turns into the sign behind a number but stays a
    // word on its own. Lead-ins such as "es geht um das" vanish whole, and "brauchen" leaves
    // "nötig" at the end, so the need is still told after the verb is gone.
    const std::vector<Case> cases{
        {"10 Prozent", {"10", "%"}},
        {"5 Euro", {"5", "€"}},
        {"pro Woche", {"je", "Woche"}},
        {"vielleicht", {"evtl."}},
        {"Euro", {"Euro"}},
        {"die neue Version", {"die", "neue", "Version"}},
        {"es geht um das Budget", {"Budget"}},
        {"ich glaube das Budget reicht", {"Budget", "reicht"}},
        {"Wir brauchen 3 Räume", {"3", "Räume", "nötig"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clause);
        const auto compressed = condenser::compress(c.clause, condenser::DecisionWords::keep);
        EXPECT_EQ(compressed.tokens, c.tokens);
        EXPECT_FALSE(compressed.unsafe);
    }
    EXPECT_EQ(condenser::compress("Wir wollen 3 Räume", condenser::DecisionWords::keep).intent,
              condenser::Intent::plan);
    EXPECT_EQ(
        condenser::compress("wir wollen, nein, wir müssen", condenser::DecisionWords::keep).intent,
        condenser::Intent::need);
    // The mark goes up for a verb outside the table; in condense() the claims with this verb end
    // in an empty list.
    EXPECT_TRUE(condenser::compress("ich schreibe", condenser::DecisionWords::keep).unsafe);
    EXPECT_EQ(condenser::compress("Budget beschlossen", condenser::DecisionWords::drop).tokens,
              std::vector<std::string>{"Budget"});
    EXPECT_TRUE(condenser::compress("", condenser::DecisionWords::keep).tokens.empty());
}

TEST(NoteCondenser, CleansTokensAndLabels) {
    // A final dot stays directly behind a digit, because "3." may be an ordinal or part of a date,
    // and goes behind a word. Trimming does not start over: in "Ende)." the dot goes and the
    // bracket it uncovers stays, while "(3.)" loses its brackets and keeps the dot. A token of
    // marks alone gives no value.
    const std::vector<std::pair<std::string, std::optional<std::string>>> tokens{
        {"3.", "3."},
        {"12.", "12."},
        {"Ende.", "Ende"},
        {"(3.)", "3."},
        {".", std::nullopt},
        {"Ende).", "Ende)"},
        {"„Budget“,", "Budget"},
        {"”Zitat”", "”Zitat”"},
        {"\"\"", std::nullopt},
        {"a.b.", "a.b"},
    };
    for (const auto& [piece, expected] : tokens)
        EXPECT_EQ(condenser::cleanToken(piece), expected) << piece;

    // A label is what stands before a colon, with five words at most and no digit. "Am 3. Mai" has
    // three words but holds a number, which must not get lost, so the text stays whole.
    const std::vector<std::pair<std::string, std::string>> labels{
        {"Budget: 5000 Euro", "5000 Euro"},
        {"Am 3. Mai: Start", "Am 3. Mai: Start"},
        {"eins zwei drei vier fünf sechs: Text", "eins zwei drei vier fünf sechs: Text"},
        {"eins zwei drei vier fünf: Text", "Text"},
        {": Text ", "Text"},
        {"Kein Doppelpunkt", "Kein Doppelpunkt"},
    };
    for (const auto& [text, expected] : labels)
        EXPECT_EQ(NoteCondenser::dropLabel(text), expected) << text;

    // Joining words such as "aber" and "und dann" go along with the cut, while "dann" right after
    // a comma stays. No empty clause arises between the semicolon and "aber".
    EXPECT_EQ(condenser::clauses("Erst das, dann jenes; aber auch: mehr und dann Schluss"),
              (std::vector<std::string>{"Erst das", "dann jenes", "auch", "mehr", "Schluss"}));
    EXPECT_EQ(condenser::clauses(""), std::vector<std::string>{});
}

TEST(NoteCondenser, ReducesInLevels) {
    const condenser::Compressed part{
        {"Budget", "von", "5000", "€", "eingeplant"}, false, std::nullopt};
    // Level 0 changes nothing. Level 1 takes out "von" before the number, level 2 also the closing
    // "eingeplant".
    EXPECT_EQ(condenser::reduce(part, 0, "").tokens, part.tokens);
    EXPECT_EQ(condenser::reduce(part, 1, "").tokens,
              (std::vector<std::string>{"Budget", "5000", "€", "eingeplant"}));
    EXPECT_EQ(condenser::reduce(part, 2, "").tokens,
              (std::vector<std::string>{"Budget", "5000", "€"}));

    // A leading phrase moves to the end, lower-cased; not when a number follows it directly.
    const condenser::Compressed leading{
        {"Für", "die", "Halle", "rund", "800", "€"}, false, std::nullopt};
    EXPECT_EQ(condenser::reduce(leading, 1, "").tokens,
              (std::vector<std::string>{"rund", "800", "€", "für", "die", "Halle"}));
    const condenser::Compressed numberNext{
        {"für", "die", "Halle", "800", "€"}, false, std::nullopt};
    EXPECT_EQ(condenser::reduce(numberNext, 1, "").tokens, numberNext.tokens);

    // Level 3 leaves out what the note already names.
    const condenser::Compressed known{
        {"Budget", "für", "Catering", "steht", "fest"}, false, std::nullopt};
    // "für" goes together with "Catering", as a preposition without its noun would dangle.
    EXPECT_EQ(condenser::reduce(known, 3, "Catering Budget").tokens,
              (std::vector<std::string>{"steht", "fest"}));
    EXPECT_EQ(condenser::reduce(known, 3, "").tokens, known.tokens);

    // Level 4 keeps the skeleton: numbers, their units and the nouns they count.
    const condenser::Compressed numbers{
        {"rund", "500", "Gäste", "kommen", "je", "Abend", "nach", "Berlin"}, false, std::nullopt};
    // "kommen" is the one token lost; "rund" stays as it qualifies the 500.
    EXPECT_EQ(condenser::reduce(numbers, 4, "").tokens,
              (std::vector<std::string>{"rund", "500", "Gäste", "je", "Abend", "nach", "Berlin"}));
    // Without a number there is no skeleton, so a caller must expect an empty token list.
    EXPECT_TRUE(condenser::reduce(known, 4, "").tokens.empty());
    EXPECT_TRUE(condenser::reduce({{"500", "mal"}, false, std::nullopt}, 4, "").tokens.empty());
}

TEST(NoteCondenser, WordBudgetNeverDropsNumberParts) {
    const std::string words = "Alpha Beta Gamma Delta Epsilon Zeta Eta";
    // Two parts without numbers over the budget of 14: the last one goes.
    auto lines = NoteCondenser::facts(words + ", " + words + ", " + words, "",
                                      NoteCondenser::FactStyle::fact);
    ASSERT_TRUE(lines && !lines->empty());
    // A part has 7 words, so three make 21 and two make exactly 14, which still fits.
    EXPECT_EQ(lines->front(), words + ", " + words);
    // Thirteen words for a decision: two parts of seven are one too many.
    lines = NoteCondenser::facts(words + ", " + words, "", NoteCondenser::FactStyle::decision);
    ASSERT_TRUE(lines && !lines->empty());
    // The prefix takes the fourteenth word, hence 13 for the rest.
    EXPECT_EQ(lines->front(), "Beschluss: " + words);
    lines = NoteCondenser::facts(words + ", " + words, "", NoteCondenser::FactStyle::fact);
    ASSERT_TRUE(lines && !lines->empty());
    EXPECT_EQ(lines->front(), words + ", " + words);
    // Parts holding numbers stay, so the line may exceed the budget.
    const std::string numbered = "1 Alpha Beta Gamma Delta Epsilon Zeta";
    lines = NoteCondenser::facts(numbered + ", " + numbered + ", " + numbered, "",
                                 NoteCondenser::FactStyle::fact);
    ASSERT_TRUE(lines && !lines->empty());
    // All 21 words stay, as dropping a part would lose its number.
    EXPECT_EQ(lines->front(), numbered + ", " + numbered + ", " + numbered);
}

TEST(NoteCondenser, GroundingAndPredicates) {
    // Words match by a common beginning and numbers by value; the unit is not compared, so €
    // against Dollar passes.
    EXPECT_TRUE(NoteCondenser::isGrounded("Budget 500 €", "budgetierung: 500 Dollar"));
    EXPECT_FALSE(NoteCondenser::isGrounded("Budget 600 €", "Budget 500 €"));
    EXPECT_FALSE(NoteCondenser::isGrounded("Halle gebucht", "Budget"));
    EXPECT_TRUE(NoteCondenser::isGrounded("Heute Thema", ""));
    EXPECT_TRUE(NoteCondenser::isGrounded("", ""));
    // A number too long for the pattern engine is not in any evidence.
    EXPECT_FALSE(NoteCondenser::isGrounded("Budget " + std::string(150000, '9') + " Euro",
                                           "Budget 500 Euro"));

    EXPECT_TRUE(condenser::isContentWord("schreibe"));
    EXPECT_FALSE(condenser::isContentWord("Konzept"));
    EXPECT_FALSE(condenser::isContentWord("morgen"));
    EXPECT_FALSE(condenser::isContentWord("q3"));
    EXPECT_TRUE(condenser::isNounLike("Ärger"));
    EXPECT_FALSE(condenser::isNounLike("Q3"));
    // "Budgets" and "budgetierung" share six letters. The four of "Buch" are too few, even though
    // it is the whole beginning of "buche".
    EXPECT_TRUE(condenser::matchesWord("Budgets", {"budgetierung"}));
    EXPECT_FALSE(condenser::matchesWord("Buch", {"buche"}));
    EXPECT_TRUE(condenser::anyStartsWithNumber({"ab", "٣ Tage"}));
    EXPECT_FALSE(condenser::anyStartsWithNumber({"", "ab"}));
    EXPECT_EQ(condenser::unique({"b", "a", "b"}), (std::vector<std::string>{"b", "a"}));

    const auto quantity = NumberGuard::quantities("am 3. März").front();
    EXPECT_EQ(condenser::quantityText(quantity, "am 3. März"), "3. März");
    const auto plain = NumberGuard::quantities("1.250,50 Äpfel").front();
    // A noun that is no known unit is left off; a month after an ordinal and a known unit stay.
    EXPECT_EQ(condenser::quantityText(plain, "1.250,50 Äpfel"), "1.250,50");
    const auto hours = NumberGuard::quantities("3 Stunden").front();
    EXPECT_EQ(condenser::quantityText(hours, "3 Stunden"), "3 Stunden");
    const auto euro = NumberGuard::quantities("€ 40").front();
    // The sign in front moves behind, the same form that compress() gives to "5 Euro".
    EXPECT_EQ(condenser::quantityText(euro, "€ 40"), "40 €");
}

}  // namespace
}  // namespace varn
