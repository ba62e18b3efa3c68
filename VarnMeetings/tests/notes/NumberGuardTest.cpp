/*
 * Tests the check that numbers and weekdays of a claim are borne out by its evidence, then the
 * reading steps underneath. verify() gets a claim, the transcript segments and the notes. A claim
 * from the transcript has its quotes compared with the segments in wording, time and speaker, and
 * its numbers looked up in them; a claim from a user note is compared with that note alone. The
 * later tests feed the helpers directly, from quantities and units to clauses and quote context.
 * Positions in their results count UTF-16 units, not bytes.
 */
#include "varn/notes/NumberGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "varn/platform/Regex.h"
#include "varn/testing/MeetingFixtures.h"

namespace varn {
namespace {

using ViolationKind = NumberGuard::Violation::Kind;

// Segments run from 10 s to 20 s and are spoken by "me".
struct Spoken {
    std::string id;
    std::string text;
};

// The default times and speaker equal those of the segments built here, so a row names just the
// value it wants to go wrong.
Evidence quote(std::string segmentId, std::string text, double t0 = 10, double t1 = 20,
               std::string speaker = "me") {
    return Evidence(std::move(segmentId), std::move(text), t0, t1, std::move(speaker));
}

// One claim with what it is checked against. An empty expected list means that the claim passes.
// The two optional members come last with defaults, so that rows can leave them out.
struct VerifyCase {
    std::string name;
    std::string claim;
    std::vector<Spoken> segments;
    std::vector<Evidence> evidence;
    std::vector<std::string> expected;  // descriptions, in order
    std::optional<std::string> claimSpeaker = std::nullopt;
    std::optional<std::string> noteId = std::nullopt;  // a userNote claim when set
};

std::vector<TranscriptSegment> segmentsOf(const VerifyCase& c) {
    std::vector<TranscriptSegment> out;
    for (const auto& s : c.segments)
        out.push_back(testing::segment(s.id, 10, 20, s.text));
    return out;
}

// One shared note, kept for the whole run. Its id is "n1", so rows naming "n9" test a note that is
// not there.
const std::vector<MeetingNote>& notes() {
    static const std::vector<MeetingNote> list{MeetingNote("n1", "Preis 12 € für 3,5 Tage", 30)};
    return list;
}

// A row with a note id becomes a user note claim and keeps its evidence, which lets a row show
// that such evidence is ignored.
EvidencedClaim claimOf(const VerifyCase& c) {
    return EvidencedClaim(c.claim, EvidencedClaim::Kind::fact,
                          c.noteId ? EvidencedClaim::Origin::userNote(*c.noteId)
                                   : EvidencedClaim::Origin::transcript(),
                          c.evidence, c.claimSpeaker);
}

std::vector<std::string> descriptions(const std::vector<NumberGuard::Violation>& violations) {
    std::vector<std::string> out;
    for (const auto& v : violations)
        out.push_back(v.description());
    return out;
}

// The rows depend on their order: another test takes row 22 by index, so a new row belongs behind
// it or that index must change. 0.5 s of slack at either end is still accepted. A time that is not
// a number must fail, although comparisons with it are false and a plain test for "too early"
// would let it pass. A claim speaker found on no entry ends the check, so 900 Euro and Freitag go
// unreported.
const std::vector<VerifyCase>& verifyCases() {
    // A number has to pass several stages, with the unit tested before the negation. The entry
    // that gets furthest decides the message, whatever its position: 800 Dollar fails at the unit,
    // "nicht 800 Euro" at the negation, so the negation is reported. One entry that passes all
    // stages is enough. Text after the quote can take a number back but not supply one. Values
    // compare as normalised text, so 1.000 equals 1000 but 2,5 differs from 2,50.
    static const std::vector<VerifyCase> cases{
        {"no evidence at all", "Budget 500 Euro am Montag", {}, {}, {"kein Beleg"}},
        {"note claim against an unknown note",
         "Wir brauchen 3 Räume für 2 Tage",
         {},
         {},
         {"Zahl 3 Räume steht nicht in der Notiz", "Zahl 2 Tage steht nicht in der Notiz"},
         std::nullopt,
         "n9"},
        {"note claim without numbers ignores broken evidence",
         "Raum buchen",
         {},
         {quote("s9", "", 0, 0, "x")},
         {},
         std::nullopt,
         "n9"},
        {"note claim against its note",
         "12 Euro Preis für 3,5 Tage und 4 Räume",
         {},
         {},
         {"Zahl 4 Räume steht nicht in der Notiz"},
         std::nullopt,
         "n1"},
        {"quote differing in case and white space",
         "Budget 500 Euro",
         {{"s1", "Das Budget   liegt bei 500 EUR"}},
         {quote("s1", "das budget\nliegt bei 500  eur")},
         {}},
        {"quote differing in one comma",
         "Budget",
         {{"s1", "Das Budget liegt bei 500 EUR"}},
         {quote("s1", "Das Budget, liegt")},
         {"Zitat steht nicht wörtlich in s1"}},
        {"empty quote",
         "Budget",
         {{"s1", "Das Budget"}},
         {quote("s1", " \n")},
         {"Zitat steht nicht wörtlich in s1"}},
        {"unknown segment",
         "Budget 500 Euro",
         {{"s1", "Budget 500 Euro"}},
         {quote("s9", "Budget 500 Euro"), quote("s1", "Budget 500 Euro", 9.49, 20)},
         {"Segment s9 fehlt", "Zeit passt nicht zu s1"}},
        {"times exactly 0.5 s outside pass",
         "Budget 500 Euro",
         {{"s1", "Budget 500 Euro"}},
         {quote("s1", "Budget 500 Euro", 9.5, 20.5)},
         {}},
        {"start 0.51 s outside fails",
         "Budget",
         {{"s1", "Budget"}},
         {quote("s1", "Budget", 9.49, 20)},
         {"Zeit passt nicht zu s1"}},
        {"end 0.51 s outside fails",
         "Budget",
         {{"s1", "Budget"}},
         {quote("s1", "Budget", 10, 20.51)},
         {"Zeit passt nicht zu s1"}},
        {"a time that is not a number fails",
         "Budget",
         {{"s1", "Budget"}},
         {quote("s1", "Budget", std::nan(""), 20)},
         {"Zeit passt nicht zu s1"}},
        {"entry speaker differs from the segment's",
         "Budget",
         {{"s1", "Budget"}},
         {quote("s1", "Budget", 10, 20, "them-1")},
         {"Sprecher passt nicht (s1)"}},
        {"claim speaker on no entry suppresses the number checks",
         "Budget 900 Euro am Freitag",
         {{"s1", "Budget 500 Euro"}},
         {quote("s1", "Budget 500 Euro")},
         {"Sprecher passt nicht (anna)"},
         "anna"},
        {"claim speaker carried",
         "Budget 500 Euro",
         {{"s1", "Budget 500 Euro"}},
         {quote("s1", "Budget 500 Euro")},
         {},
         "me"},
        {"same value and unit",
         "Budget 500 Euro",
         {{"s1", "das Budget liegt bei 500 EUR"}},
         {quote("s1", "das Budget liegt bei 500 EUR")},
         {}},
        {"another unit",
         "Budget 500 Euro",
         {{"s1", "das Budget liegt bei 500 Dollar"}},
         {quote("s1", "das Budget liegt bei 500 Dollar")},
         {"Einheit von 500 Euro passt nicht"}},
        {"bound to other subject words",
         "Budget 500 Euro",
         {{"s1", "500 Euro für die Halle, das Budget ist offen"}},
         {quote("s1", "500 Euro für die Halle, das Budget ist offen")},
         {"500 Euro gehört im Beleg zu einer anderen Aussage"}},
        {"negated in the quote",
         "Miete 800 Euro",
         {{"s1", "die Miete ist nicht 800 Euro"}},
         {quote("s1", "die Miete ist nicht 800 Euro")},
         {"Verneinung bei 800 Euro passt nicht"}},
        {"a second entry binds",
         "Miete 800 Euro",
         {{"s1", "die Miete ist nicht 800 Euro"}, {"s2", "die Miete beträgt 800 Euro"}},
         {quote("s1", "die Miete ist nicht 800 Euro"), quote("s2", "die Miete beträgt 800 Euro")},
         {}},
        {"furthest stage over several entries",
         "Miete 800 Euro",
         {{"s1", "Miete 800 Dollar"}, {"s2", "die Miete ist nicht 800 Euro"}},
         {quote("s1", "Miete 800 Dollar"), quote("s2", "die Miete ist nicht 800 Euro")},
         {"Verneinung bei 800 Euro passt nicht"}},
        {"furthest stage is never lowered",
         "Miete 800 Euro",
         {{"s1", "Miete 800 Dollar"}, {"s2", "die Miete ist nicht 800 Euro"}},
         {quote("s2", "die Miete ist nicht 800 Euro"), quote("s1", "Miete 800 Dollar")},
         {"Verneinung bei 800 Euro passt nicht"}},
        {"corrected in the quote",
         "15 Euro pro Stunde",
         {{"s1", "15 Euro pro Stunde, nein, 50 Euro"}},
         {quote("s1", "15 Euro pro Stunde, nein, 50 Euro")},
         {"15 Euro wurde im Beleg korrigiert"}},
        {"corrected in the quote context",
         "15 Euro pro Stunde",
         {{"s1", "15 Euro pro Stunde, nein, 50 Euro"}},
         {quote("s1", "15 Euro pro Stunde")},
         {"15 Euro wurde im Beleg korrigiert"}},
        {"number only in the context after the quote",
         "Miete 800 Euro",
         {{"s1", "Die Miete beträgt 800 Euro"}},
         {quote("s1", "Die Miete")},
         {"Zahl 800 Euro steht nicht im Beleg"}},
        {"thousands dot read as the plain number",
         "Budget 1.000 Euro",
         {{"s1", "das Budget ist 1000 Euro"}},
         {quote("s1", "das Budget ist 1000 Euro")},
         {}},
        {"values compare as text",
         "Budget 2,5 Prozent",
         {{"s1", "das Budget steigt um 2,50 Prozent"}},
         {quote("s1", "das Budget steigt um 2,50 Prozent")},
         {"Zahl 2,5 Prozent steht nicht im Beleg"}},
        {"subject words borrowed across sondern",
         "Budget 500 Euro",
         {{"s1", "das Budget ist nicht 300 sondern 500 Euro"}},
         {quote("s1", "das Budget ist nicht 300 sondern 500 Euro")},
         {}},
        {"subject words borrowed across a bare correction",
         "Miete 800 Euro",
         {{"s1", "die Miete ist 700, nein, 800 Euro"}},
         {quote("s1", "die Miete ist 700, nein, 800 Euro")},
         {}},
        {"the corrected number",
         "Miete 700",
         {{"s1", "die Miete ist 700, nein, 800 Euro"}},
         {quote("s1", "die Miete ist 700, nein, 800 Euro")},
         {"700 wurde im Beleg korrigiert"}},
        {"weekday missing from every quote",
         "Treffen am Montag und Freitag",
         {{"s1", "wir treffen uns am Montag"}},
         {quote("s1", "wir treffen uns am Montag")},
         {"Zahl Freitag steht nicht im Beleg"}},
        {"weekday corrected in the quote",
         "Treffen am Montag",
         {{"s1", "am Montag, nein, am Dienstag"}},
         {quote("s1", "am Montag, nein, am Dienstag")},
         {"Montag wurde im Beleg korrigiert"}},
        {"weekday corrected in the quote context",
         "Treffen am Montag",
         {{"s1", "am Montag, nein, am Dienstag"}},
         {quote("s1", "am Montag")},
         {"Montag wurde im Beleg korrigiert"}},
        {"weekdays sorted, numbers first",
         "Freitag 9 Uhr statt Dienstag",
         {{"s1", "am Mittwoch"}},
         {quote("s1", "am Mittwoch")},
         {"Zahl 9 Uhr steht nicht im Beleg", "Zahl Dienstag steht nicht im Beleg",
          "Zahl Freitag steht nicht im Beleg"}},
        {"weekday confirmed without correction",
         "Treffen am MONTAG um 10 Uhr",
         {{"s1", "Treffen am Montag um 10 Uhr, sorry für die Verspätung"}},
         {quote("s1", "Treffen am Montag um 10 Uhr, sorry für die Verspätung")},
         {}},
        {"ill-formed UTF-8 read as U+FFFD",
         "Budget \xFF 500 Euro",
         {{"s1", "das Budget \xFF liegt bei 500 Euro"}},
         {quote("s1", "Budget \xEF\xBF\xBD liegt bei 500 Euro")},
         {}},
        {"number after an emoji",
         "\xF0\x9F\x98\x80 Budget 15 Euro",
         {{"s1", "\xF0\x9F\x98\x80 das Budget liegt bei 15 Euro"}},
         {quote("s1", "\xF0\x9F\x98\x80 das Budget liegt bei 15 Euro")},
         {}},
    };
    return cases;
}

TEST(NumberGuard, VerifiesClaimsAgainstTheirEvidence) {
    // Weekdays are reported after the numbers and sorted by name, so Dienstag precedes Freitag
    // although the claim has them the other way round. Another weekday after "nein" takes one
    // back, a mere "sorry" does not.
    for (const auto& c : verifyCases()) {
        const auto violations = NumberGuard::verify(claimOf(c), segmentsOf(c), notes());
        EXPECT_EQ(descriptions(violations), c.expected) << c.name;
    }
}

TEST(NumberGuard, ViolationsCarryTheirCaseAndText) {
    // Taken by index; the name check below stops the test if the rows have shifted.
    const VerifyCase& corrected = verifyCases()[22];
    ASSERT_EQ(corrected.name, "corrected in the quote");
    EXPECT_EQ(NumberGuard::verify(claimOf(corrected), segmentsOf(corrected), notes()),
              std::vector{NumberGuard::Violation(ViolationKind::superseded, "15 Euro")});
    struct Row {
        NumberGuard::Violation violation;
        std::string description;
    } rows[] = {
        {{ViolationKind::unknownSegment, "s1"}, "Segment s1 fehlt"},
        {{ViolationKind::quoteNotInSegment, "s1"}, "Zitat steht nicht wörtlich in s1"},
        {{ViolationKind::quoteOutsideSegmentTime, "s1"}, "Zeit passt nicht zu s1"},
        {{ViolationKind::speakerMismatch, "me"}, "Sprecher passt nicht (me)"},
        {{ViolationKind::numberNotInEvidence, "3,5 %"}, "Zahl 3,5 % steht nicht im Beleg"},
        {{ViolationKind::unitMismatch, "12 Teilnehmer"}, "Einheit von 12 Teilnehmer passt nicht"},
        {{ViolationKind::claimBinding, "15 Euro"},
         "15 Euro gehört im Beleg zu einer anderen Aussage"},
        {{ViolationKind::negationMismatch, "15 Euro"}, "Verneinung bei 15 Euro passt nicht"},
        {{ViolationKind::superseded, "Freitag"}, "Freitag wurde im Beleg korrigiert"},
        {{ViolationKind::numberNotInNote, "3"}, "Zahl 3 steht nicht in der Notiz"},
        {NumberGuard::Violation::missingEvidence(), "kein Beleg"},
        {NumberGuard::Violation::unverifiable(), "Zahlen nicht prüfbar"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.violation.description(), row.description);
    EXPECT_NE(NumberGuard::Violation(ViolationKind::superseded, "3"),
              NumberGuard::Violation(ViolationKind::numberNotInEvidence, "3"));
}

// A number too long for the pattern engine's backtracking stack: the guard cannot read it, and
// must not take the text for one without numbers.
TEST(NumberGuard, ANumberItCannotReadMakesTheClaimUnverifiable) {
    // The evidence below is ordinary, so in the first two checks the claim alone is unreadable.
    const std::string budget = "Budget " + std::string(150000, '9') + " Euro";
    const std::vector<TranscriptSegment> segments{
        testing::segment("s1", 10, 20, "das Budget liegt bei 500 Euro")};
    const EvidencedClaim fromTranscript(budget, EvidencedClaim::Kind::fact,
                                        EvidencedClaim::Origin::transcript(),
                                        {quote("s1", "das Budget liegt bei 500 Euro")});
    const EvidencedClaim fromNote(budget, EvidencedClaim::Kind::fact,
                                  EvidencedClaim::Origin::userNote("n1"), {});
    const std::vector expected{NumberGuard::Violation::unverifiable()};
    EXPECT_EQ(NumberGuard::verify(fromTranscript, segments, notes()), expected);
    EXPECT_EQ(NumberGuard::verify(fromNote, segments, notes()), expected);

    // In the evidence: the number the speaker corrected the 500 to cannot be read.
    const std::string said = "Budget 500 Euro, nein, " + std::string(150000, '9') + " Euro";
    // The 500 can be read and stands in the quote, so if the unreadable part were skipped, the
    // claim would pass despite being corrected.
    const EvidencedClaim small("Budget 500 Euro", EvidencedClaim::Kind::fact,
                               EvidencedClaim::Origin::transcript(), {quote("s1", said)});
    EXPECT_EQ(NumberGuard::verify(small, {testing::segment("s1", 10, 20, said)}, notes()),
              expected);

    // The helper itself throws, while verify() reports a violation instead. Whoever calls
    // quantities() directly has to handle the exception. The cast to void shows that the result is
    // dropped on purpose.
    EXPECT_THROW((void)NumberGuard::quantities(budget), Regex::Failure);
}

TEST(NumberGuard, ReadsQuantities) {
    // value is normalised to a decimal point, while raw keeps the spelling of the text together
    // with the word behind the number, even one that is no unit.
    struct Case {
        std::string text;
        std::string value;
        std::optional<std::string> unit;
        std::string raw;
        // Where raw begins, in UTF-16 units: the emoji takes 2 and the blank 1, so "15 Euro" after
        // them begins at 3. An ill-formed byte counts as 1.
        std::size_t location;
    } cases[] = {
        {"1.250,50", "1250.50", std::nullopt, "1.250,50", 0},
        {"1.250", "1250", std::nullopt, "1.250", 0},
        {"3.141", "3141", std::nullopt, "3.141", 0},
        {"3.14", "3.14", std::nullopt, "3.14", 0},
        {"1,234", "1.234", std::nullopt, "1,234", 0},
        {"2,5 Stunden", "2.5", "h", "2,5 Stunden", 0},
        {"um 2.5 Uhr", "2.5", "UHR", "2.5 Uhr", 3},
        {"15 Euro", "15", "EUR", "15 Euro", 0},
        {"\xE2\x82\xAC 15", "15", "EUR", "\xE2\x82\xAC 15", 0},
        {"\xE2\x82\xAC"
         "15 Budget",
         "15", "EUR",
         "\xE2\x82\xAC"
         "15 Budget",
         0},
        {"3,5 %", "3.5", "%", "3,5 %", 0},
        {"12 Teilnehmer", "12", "pers", "12 Teilnehmer", 0},
        {"15 \xC3\x84pfel", "15", std::nullopt, "15 \xC3\x84pfel", 0},
        {"\xF0\x9F\x98\x80 15 Euro", "15", "EUR", "15 Euro", 3},
        {"\xFF"
         "15",
         "15", std::nullopt, "15", 1},
        {"Q3 und 7", "7", std::nullopt, "7", 7},
    };
    // A dot before three digits groups thousands, so 1.250 is 1250, while 3.14 has a decimal dot.
    // A comma is decimal even before three digits: 1,234 is 1.234. A € in front sets the unit
    // although another word follows, and the digit in Q3 is no quantity as it hangs on a letter.
    for (const auto& c : cases) {
        const auto found = NumberGuard::quantities(c.text);
        ASSERT_EQ(found.size(), 1u) << c.text;
        EXPECT_EQ(found[0], (NumberGuard::Quantity{c.value, c.unit, c.raw, c.location})) << c.text;
    }
    EXPECT_TRUE(NumberGuard::quantities("").empty());
    EXPECT_TRUE(NumberGuard::quantities("keine Zahl").empty());
    const auto two = NumberGuard::quantities("von 9 bis 17 Uhr");
    ASSERT_EQ(two.size(), 2u);
    // "bis" is carried in raw without being a unit, so a range comes out as two quantities, and
    // the unit behind 17 is not given to 9.
    EXPECT_EQ(two[0].raw, "9 bis");
    EXPECT_EQ(two[0].unit, std::nullopt);
    EXPECT_EQ(two[1].raw, "17 Uhr");
}

TEST(NumberGuard, NormalisesUnitsByTheTable) {
    // Long forms are recognised by their beginning and regardless of case, umlauts included, so
    // "Minimum" gives min just as "Minuten" does. "km" needs the whole word, which is why "kms"
    // has no unit.
    struct Case {
        std::string word;
        std::optional<std::string> unit;
    } cases[] = {
        {"Stunden", "h"},
        {"Std", "h"},
        {"Euros", "EUR"},
        {"EUR", "EUR"},
        {"\xE2\x82\xAC", "EUR"},
        {"Prozent", "%"},
        {"%", "%"},
        {"Teilnehmende", "pers"},
        {"Minimum", "min"},
        {"Minuten", "min"},
        {"Tagung", "d"},
        {"Europa", "EUR"},
        {"km", "km"},
        {"kms", std::nullopt},
        {"kg", "kg"},
        {"STÜCK", "stk"},
        {"Mal", "x"},
        {"Kunden", "pers"},
        {"Termine", "termin"},
        {"Äpfel", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberGuard::normalizedUnit(c.word), c.unit) << c.word;
}

TEST(NumberGuard, FindsNumberSpans) {
    struct Case {
        std::string text;
        // Holds number, unit, start, length and raw text. A span covers a unit but not another
        // noun: "15 Äpfel" has length 2 here, where quantities() takes the noun into raw. With a €
        // in front the following word is covered all the same, giving 1 + 2 + 1 + 6 = 10 for "€15
        // Budget".
        NumberGuard::NumberSpan span;
    } cases[] = {
        {"15 Euro", {"15", "EUR", 0, 7, "15 Euro"}},
        {"15 \xC3\x84pfel", {"15", std::nullopt, 0, 2, "15"}},
        {"\xE2\x82\xAC 15", {"15", "EUR", 0, 4, "\xE2\x82\xAC 15"}},
        {"\xE2\x82\xAC"
         "15 Budget",
         {"15", "EUR", 0, 10,
          "\xE2\x82\xAC"
          "15 Budget"}},
        {"plus 2,5 % mehr", {"2.5", "%", 5, 5, "2,5 %"}},
        {"\xF0\x9F\x98\x80 1.000 Leute", {"1000", "pers", 3, 11, "1.000 Leute"}},
    };
    for (const auto& c : cases) {
        const auto spans = NumberGuard::numberSpans(c.text);
        ASSERT_EQ(spans.size(), 1u) << c.text;
        EXPECT_EQ(spans[0], c.span) << c.text;
        // Equal spans must hash alike, or lookups in an unordered container would miss them.
        EXPECT_EQ(std::hash<NumberGuard::NumberSpan>{}(spans[0]),
                  std::hash<NumberGuard::NumberSpan>{}(c.span));
    }
    EXPECT_TRUE(NumberGuard::numberSpans("").empty());
}

TEST(NumberGuard, CutsClauses) {
    using Rule = NumberGuard::ClauseRule;
    using C = NumberGuard::Clause;
    // A clause holds its text, its start and the position behind its end. A dot after a number is
    // no cut when a month or "mal" follows, as in "am 3. März", but is one in "Punkt 3. Danach"
    // and after A3, where the digit hangs on a letter. A colon and "stattdessen" cut under the
    // quote rule alone. Empty pieces and a lone blank are left out, a lone line break is kept.
    struct Case {
        std::string text;
        Rule rule;
        std::vector<C> clauses;
    } cases[] = {
        {"am 3. März, danach", Rule::claim, {{"am 3. März", 0, 10}, {" danach", 11, 18}}},
        {"Punkt 3. Danach", Rule::claim, {{"Punkt 3", 0, 7}, {" Danach", 8, 15}}},
        {"Seite 120. Dann", Rule::claim, {{"Seite 120", 0, 9}, {" Dann", 10, 15}}},
        {"zum 2. mal", Rule::claim, {{"zum 2. mal", 0, 10}}},
        {"Punkt A3. mai", Rule::claim, {{"Punkt A3", 0, 8}, {" mai", 9, 13}}},
        {"am 3.", Rule::claim, {{"am 3", 0, 4}}},
        {"1,5 und 2.000", Rule::claim, {{"1,5 und 2.000", 0, 13}}},
        {"teuer aber gut", Rule::claim, {{"teuer", 0, 5}, {"gut", 11, 14}}},
        {"Plan: morgen", Rule::claim, {{"Plan: morgen", 0, 12}}},
        {"Plan: morgen", Rule::quote, {{"Plan", 0, 4}, {" morgen", 5, 12}}},
        {"a stattdessen b", Rule::claim, {{"a stattdessen b", 0, 15}}},
        {"a STATTDESSEN b", Rule::quote, {{"a", 0, 1}, {"b", 14, 15}}},
        {"a,\n,b", Rule::claim, {{"a", 0, 1}, {"\n", 2, 3}, {"b", 4, 5}}},
        {",, ;", Rule::claim, {}},
        {"", Rule::claim, {}},
        {"ohne Bruch", Rule::quote, {{"ohne Bruch", 0, 10}}},
    };
    // "aber" takes its blanks with it, so "teuer" ends at 5 and "gut" starts at 11, while a comma
    // leaves the blank to the next clause.
    for (const auto& c : cases)
        EXPECT_EQ(NumberGuard::clauses(c.text, c.rule), c.clauses) << c.text;
}

TEST(NumberGuard, NegationByWholeWords) {
    // Whole words decide, so "Nichts" is not taken for "nicht". "dont" counts, but the spelling
    // with an apostrophe does not.
    struct Case {
        std::string text;
        bool negated;
    } cases[] = {
        {"Don't", false},  {"dont", true},   {"das ist NICHT gut", true},
        {"Nichts", false}, {"no way", true}, {"ohne Budget", true},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberGuard::hasNegation(c.text), c.negated) << c.text;
}

TEST(NumberGuard, QuoteContextFollowsTheQuote) {
    std::string longTail;
    for (int i = 0; i < 300; ++i)
        longTail += "\xC3\xA4";
    const std::vector<TranscriptSegment> segments{
        testing::segment("s1", 10, 20, "Die  MIETE\nbeträgt 800 Euro"),
        testing::segment("s2", 10, 20, "Anfang " + longTail),
    };
    // The quote is found despite its case and the doubled blank, and the line break comes back as
    // a single blank. The context starts right behind the match.
    EXPECT_EQ(NumberGuard::quoteContext(quote("s1", "die miete"), segments), " beträgt 800 Euro");
    // The limit is 200 characters: the blank and 199 umlauts. These take 2 * 199 = 398 bytes, so a
    // limit counted in bytes would fail here.
    EXPECT_EQ(NumberGuard::quoteContext(quote("s2", "Anfang"), segments),
              " " + longTail.substr(0, 2 * 199));
    // An unknown segment, a quote that is not found and an empty one all yield no context, without
    // an error.
    EXPECT_EQ(NumberGuard::quoteContext(quote("s9", "Die"), segments), "");
    EXPECT_EQ(NumberGuard::quoteContext(quote("s1", "fehlt"), segments), "");
    EXPECT_EQ(NumberGuard::quoteContext(quote("s1", ""), segments), "");
}

TEST(NumberGuard, BindingWordsLeaveOutUnits) {
    // Leaves the lower-cased subject words that tie a number to its statement. If Euro or Stunden
    // stayed, two amounts in the same unit would seem to share a subject.
    EXPECT_EQ(NumberGuard::bindingWords("Das Budget von 500 Euro für 12 Stunden Miete"),
              (std::vector<std::string>{"budget", "miete"}));
    EXPECT_TRUE(NumberGuard::bindingWords("").empty());
}

TEST(NumberGuard, WeekdayAndMonthNames) {
    EXPECT_EQ(NumberGuard::weekdayNames().size(), 7u);
    // Monday comes first and the name is in lower case, so text must be lowered before a
    // comparison.
    EXPECT_EQ(NumberGuard::weekdayNames().front(), "montag");
    EXPECT_EQ(NumberGuard::monthNames().size(), 12u);
    EXPECT_EQ(NumberGuard::monthNames()[2], "m\xC3\xA4rz");
}

TEST(NumberGuard, ManyThreadsGiveTheSerialResults) {
    // The threads start before anything else of this test touches the guard, so the one-time
    // construction of its patterns and tables is raced on too.
    const auto& cases = verifyCases();
    // All 8 slots exist from the start and a thread appends to its own slot alone, so no lock is
    // needed and no slot moves.
    std::vector<std::vector<std::vector<std::string>>> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        // t is captured by value because the loop changes it while the thread runs; the rest
        // outlives the threads and is taken by reference.
        threads.emplace_back([&, t] {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                // Thread t starts with row t, so different rows tend to run at the same time, and
                // it still covers the whole table once.
                const auto& c = cases[(i + t) % cases.size()];
                results[t].push_back(
                    descriptions(NumberGuard::verify(claimOf(c), segmentsOf(c), notes())));
            }
        });
    }
    // Results may be read once all threads have ended. Destroying a thread that was not joined
    // would end the program.
    for (auto& thread : threads)
        thread.join();
    for (std::size_t t = 0; t < results.size(); ++t) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // Uses the same shift as the threads did, since result i of thread t belongs to row i
            // + t, wrapped around.
            const auto& c = cases[(i + t) % cases.size()];
            EXPECT_EQ(results[t][i], c.expected) << c.name;
        }
    }
}

}  // namespace
}  // namespace varn
