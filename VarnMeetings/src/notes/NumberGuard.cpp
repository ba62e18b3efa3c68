/*
 * Checks that the numbers and weekdays of a claim are borne out by its evidence or, for a claim
 * from a user note, that its numbers stand in that note. verify() first tests the evidence itself
 * (segment, quote, time, speaker) and goes on to the content when that gave no violation. A number
 * is proven when a clause of a quote has the same value with a fitting unit, a shared word, the
 * same negation and no later correction. Otherwise the furthest of these tests that was reached is
 * reported. Offsets are in UTF-16 units.
 */
#include "varn/notes/NumberGuard.h"

#include <algorithm>
#include <array>

#include "QuantityUnits.h"
#include "RecordSupport.h"
#include "varn/dictation/ContentGuard.h"
#include "varn/meetings/WordRoutines.h"
#include "varn/platform/Regex.h"
#include "varn/platform/Text.h"
#include "varn/platform/UTF16Text.h"

namespace varn {

namespace {

// Groups of the number pattern.
constexpr std::size_t kEuroGroup = 1;
constexpr std::size_t kIntegerGroup = 2;
constexpr std::size_t kDecimalGroup = 3;
constexpr std::size_t kUnitGroup = 4;
// Aliases shorter than this must match a word whole; longer ones also match its beginning.
constexpr std::size_t kMinPrefixAliasLength = 3;

// The grouped form is tried first, so "1.200" is one integer with a thousands dot, while "3.5"
// falls back to integer 3 and decimals 5. A digit right after a letter, as in "A4", starts no
// number. The last group takes up whatever word follows, unit or not; normalizedUnit() decides
// later.
const Regex& numberPattern() {
    static const Regex pattern(
        "(€\\s*)?(?<![\\p{L}\\p{N}])(\\d{1,3}(?:\\.\\d{3})+|\\d+)(?:[,.](\\d+))?(?![\\p{N}])"
        "(?:\\s*(%|€|[\\p{L}]+))?");
    return pattern;
}

// A conjunction needs white space on both sides and is part of the match, so it ends up in neither
// clause but in the gap between them.
const Regex& claimBreaks() {
    static const Regex pattern("[,;.!?…]|\\s(?:aber|sondern|statt|anstatt|jedoch|but|instead)\\s",
                               Regex::Case::insensitive);
    return pattern;
}

// Unlike a claim, a quote is also cut at a colon and at "stattdessen".
const Regex& quoteBreaks() {
    static const Regex pattern(
        "[,;:.!?…]|\\s(?:aber|sondern|statt|anstatt|stattdessen|jedoch|but|instead)\\s",
        Regex::Case::insensitive);
    return pattern;
}

struct UnitRow {
    std::string_view alias;
    std::string_view unit;
    // Not the same as alias.size(), which counts bytes: "€" takes three bytes in UTF-8 and would
    // then pass as long enough for a prefix match.
    std::size_t aliasLength;  // in characters
};

// Searched in this order; the first row whose alias the word equals, or begins with when the
// alias is long enough, gives the unit.
constexpr std::array<UnitRow, 26> kUnitTable{{
    {"euro", "EUR", 4},      {"eur", "EUR", 3},       {"€", "EUR", 1},         {"%", "%", 1},
    {"prozent", "%", 7},     {"uhr", "UHR", 3},       {"stund", "h", 5},       {"std", "h", 3},
    {"minut", "min", 5},     {"min", "min", 3},       {"sekund", "s", 6},      {"tag", "d", 3},
    {"woch", "w", 4},        {"monat", "mo", 5},      {"jahr", "y", 4},        {"leut", "pers", 4},
    {"person", "pers", 6},   {"mitglied", "pers", 8}, {"teilnehm", "pers", 8}, {"kund", "pers", 4},
    {"stück", "stk", 5},     {"km", "km", 2},         {"kg", "kg", 2},         {"mal", "x", 3},
    {"termin", "termin", 6}, {"kurs", "kurs", 4},
}};

std::string textOf(const UTF16Text& text, std::optional<UTF16Text::Range> range) {
    return range ? text.utf8(*range) : std::string();
}

// Turns "1.200,50 €" into the value "1200.50" with the unit EUR. The value stays text and is
// compared as text, so decimals are kept as written, trailing zeros included.
NumberGuard::Quantity quantityOf(const Regex::Match& match, const UTF16Text& text) {
    NumberGuard::Quantity quantity;
    const std::string integer = textOf(text, match.group(kIntegerGroup));
    for (char c : integer) {
        if (c != '.') quantity.value.push_back(c);
    }
    const std::string decimals = textOf(text, match.group(kDecimalGroup));
    if (!decimals.empty()) quantity.value += "." + decimals;
    // A euro sign in front wins over the word behind: "€ 50 Kunden" is an amount in EUR, not 50
    // persons.
    if (match.group(kEuroGroup)) {
        quantity.unit = NumberGuard::normalizedUnit("€");
    } else if (const auto word = match.group(kUnitGroup)) {
        quantity.unit = NumberGuard::normalizedUnit(text.utf8(*word));
    }
    // Covers the whole match, a following word that is no unit included: "5 neue" for "5 neue
    // Kunden". isSuperseded() relies on its length to find the text behind the number.
    quantity.raw = text.utf8(match.range);
    quantity.location = match.range.location;
    return quantity;
}

std::vector<NumberGuard::Quantity> quantitiesOf(const UTF16Text& text) {
    std::vector<NumberGuard::Quantity> out;
    for (const auto& match : numberPattern().matches(text))
        out.push_back(quantityOf(match, text));
    return out;
}

bool listed(const std::vector<std::string>& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Split at white space (line breaks included), empty pieces dropped, joined with one blank; in
// composed form, so that canonically equal texts compare equal.
std::string whitespaceNormalized(std::string_view text) {
    return text::collapseWhitespace(text::nfc(text));
}

// Returns a pointer into the given vector, so it holds only while that vector is unchanged. With
// equal ids the first segment wins.
const TranscriptSegment* segmentWithId(const std::vector<TranscriptSegment>& segments,
                                       std::string_view id) {
    for (const auto& segment : segments) {
        if (text::nfcEqual(segment.id, id)) return &segment;
    }
    return nullptr;
}

// Where the normalised quote ends in the normalised segment text; none when the quote is empty
// or not there.
struct QuoteLocation {
    UTF16Text segment;
    // An offset into the normalised text above, not into the segment's original text.
    std::size_t end = 0;
};

// Takes the first occurrence, ignoring case. Both sides are normalised first, so a line break or
// double blank in one of them does not hide the quote.
std::optional<QuoteLocation> locateQuote(std::string_view quote, const TranscriptSegment& segment) {
    const UTF16Text needle(whitespaceNormalized(quote));
    if (needle.empty()) return std::nullopt;
    QuoteLocation location{UTF16Text(whitespaceNormalized(segment.text)), 0};
    const auto found = location.segment.findIgnoringCase(needle);
    if (!found) return std::nullopt;
    location.end = *found + needle.length();
    return location;
}

// The text that follows the quote in its segment, cut to kQuoteContextCharacters graphemes. It
// lets a correction spoken just after the quote be seen. Empty when the segment is unknown or the
// quote is not in it.
std::string contextOf(const Evidence& evidence, const std::vector<TranscriptSegment>& segments) {
    const TranscriptSegment* segment = segmentWithId(segments, evidence.segmentId);
    if (!segment) return {};
    const auto location = locateQuote(evidence.quote, *segment);
    if (!location) return {};
    return text::graphemePrefix(location->segment.substring(location->end).utf8(),
                                NumberGuard::kQuoteContextCharacters);
}

// A scalar that is there and has a numeric type / the Alphabetic property.
bool isNumericScalar(std::optional<char32_t> c) {
    return c && text::hasNumericType(*c);
}

bool isAlphabeticScalar(std::optional<char32_t> c) {
    return c && text::isAlphabetic(*c);
}

// A dot right after a number that marks an ordinal ("am 3. März", "zum 2. mal") does not end a
// clause.
bool isOrdinalDot(const UTF16Text& text, std::size_t dot) {
    std::size_t digits = 0;
    std::size_t before = dot;
    // Counts up to one digit beyond the limit, so that the test below can tell a number that is
    // too long from one that just fits.
    while (digits <= NumberGuard::kMaxOrdinalDigits && isNumericScalar(text.scalarBefore(before))) {
        // Scalars from 0x10000 on take two UTF-16 units; a step of one would land inside the pair.
        const std::size_t width = text.scalarBefore(before).value() >= 0x10000 ? 2 : 1;
        before -= width;
        ++digits;
    }
    if (digits > NumberGuard::kMaxOrdinalDigits) return false;
    // Digits attached to a letter, as in "A4.", are a name rather than an ordinal.
    if (isAlphabeticScalar(text.scalarBefore(before))) return false;
    std::size_t next = dot + 1;
    while (next < text.length() && text::isWhiteSpace(*text.scalarAt(next))) {
        next += text.scalarWidth(next);
    }
    if (next >= text.length()) return false;
    // A lower-case word shows that the sentence goes on. A capitalised one must be a month: the
    // dot in "am 3. März" is no break, but the one in "es sind 3. Danach" is.
    if (text::isLowercaseLetter(*text.scalarAt(next))) return true;
    const std::size_t wordStart = next;
    while (next < text.length() && text::isAlphabetic(*text.scalarAt(next))) {
        next += text.scalarWidth(next);
    }
    const std::string word = text::nfc(text::lowercased(text.utf8({wordStart, next - wordStart})));
    return listed(NumberGuard::monthNames(), word);
}

// Sorts out matches that only look like breaks. Conjunctions, being longer than one unit, and
// marks other than comma and dot pass at once. A comma or dot between two digits belongs to the
// number, so "2,5" stays whole.
bool isClauseBreak(const UTF16Text& text, const Regex::Match& match) {
    if (match.range.length != 1) return true;
    const char16_t mark = text.units()[match.range.location];
    if (mark != u',' && mark != u'.') return true;
    const bool numberBefore = isNumericScalar(text.scalarBefore(match.range.location));
    if (numberBefore && isNumericScalar(text.scalarAt(match.range.end()))) return false;
    if (mark == u'.' && numberBefore && isOrdinalDot(text, match.range.location)) return false;
    return true;
}

// Each clause keeps its offsets in the full text, without the break itself: "3 Termine, nicht 4"
// gives "3 Termine" at 0 to 9 and " nicht 4" at 10 to 18. Blank clauses are dropped, so neighbours
// in the list may have several breaks between them.
std::vector<NumberGuard::Clause> clausesOf(const UTF16Text& text, NumberGuard::ClauseRule rule) {
    const Regex& breaks = rule == NumberGuard::ClauseRule::claim ? claimBreaks() : quoteBreaks();
    std::vector<NumberGuard::Clause> out;
    const auto add = [&](std::size_t start, std::size_t end) {
        std::string clause = text.utf8({start, end - start});
        if (!text::isBlankOnly(clause)) out.push_back({std::move(clause), start, end});
    };
    std::size_t current = 0;
    for (const auto& match : breaks.matches(text)) {
        // A skipped match leaves current where it is, so the text on both sides of it stays in one
        // clause.
        if (!isClauseBreak(text, match)) continue;
        if (match.range.location > current) add(current, match.range.location);
        current = std::max(current, match.range.end());
    }
    if (current < text.length()) add(current, text.length());
    return out;
}

// The violations of the number checks, from the lowest stage to the highest.
bool isHigherStage(NumberGuard::Violation::Kind a, NumberGuard::Violation::Kind b) {
    // Compares the enum values, so the order in which Kind declares the stages decides which
    // violation is reported. Reordering them changes the results.
    return static_cast<int>(a) > static_cast<int>(b);
}

using ViolationKind = NumberGuard::Violation::Kind;

// The evidence of one entry, cut once for all the claim's quantities.
struct EvidenceText {
    UTF16Text text;
    std::string utf8;
    // Offsets below this lie in the quote, those from here on in the context behind it.
    std::size_t quoteLength = 0;
    std::vector<NumberGuard::Clause> clauses;
    // Runs parallel to clauses; the location of each quantity counts from the start of its clause,
    // not of the text.
    std::vector<std::vector<NumberGuard::Quantity>> quantities;  // per clause
};

EvidenceText evidenceText(const Evidence& evidence,
                          const std::vector<TranscriptSegment>& segments) {
    EvidenceText out;
    // The quote must come first, as quoteLength is used to tell it from the context.
    out.utf8 = evidence.quote + contextOf(evidence, segments);
    out.text = UTF16Text(out.utf8);
    out.quoteLength = text::utf16Length(evidence.quote);
    out.clauses = clausesOf(out.text, NumberGuard::ClauseRule::quote);
    for (const auto& clause : out.clauses)
        out.quantities.push_back(NumberGuard::quantities(clause.text));
    return out;
}

// The furthest stage that a candidate for `quantity` reaches in one entry's evidence, or none
// when a candidate binds it.
std::optional<ViolationKind> bindQuantity(const NumberGuard::Quantity& quantity,
                                          const std::vector<std::string>& claimWords,
                                          bool claimNegation, const EvidenceText& evidence,
                                          ViolationKind stage) {
    // Clauses that start in the context prove nothing themselves; they matter only for
    // corrections. A candidate that fails a test raises the stage and the search goes on, since a
    // later one may still bind.
    for (std::size_t i = 0; i < evidence.clauses.size(); ++i) {
        const auto& clause = evidence.clauses[i];
        if (clause.start >= evidence.quoteLength) continue;
        for (const auto& candidate : evidence.quantities[i]) {
            if (candidate.value != quantity.value) continue;
            // A clause can begin in the quote and run on into the context, so the position of the
            // number itself is tested as well.
            if (clause.start + candidate.location >= evidence.quoteLength) continue;
            const auto raise = [&](ViolationKind kind) {
                if (isHigherStage(kind, stage)) stage = kind;
            };
            // A claim without a unit accepts any: "5" is borne out by "5 kg". A claim of "5 kg" is
            // not borne out by a bare "5".
            if (quantity.unit && candidate.unit != quantity.unit) {
                raise(ViolationKind::unitMismatch);
                continue;
            }
            // The number must be about the same thing, shown by at least one shared word. A claim
            // clause without such words has nothing to compare and skips this test.
            if (!claimWords.empty() &&
                overlapCount(claimWords, NumberGuard::evidenceBindingWords(i, evidence.clauses,
                                                                           evidence.utf8)) < 1) {
                raise(ViolationKind::claimBinding);
                continue;
            }
            // Both clauses must be negated or neither: "nicht 5 Termine" does not prove "5
            // Termine".
            if (NumberGuard::hasNegation(clause.text) != claimNegation) {
                raise(ViolationKind::negationMismatch);
                continue;
            }
            if (NumberGuard::isSuperseded(candidate, i, evidence.clauses)) {
                raise(ViolationKind::superseded);
                continue;
            }
            return std::nullopt;
        }
    }
    // Starts from the stage passed in, so over several entries the furthest one is kept.
    return stage;
}

// Gives at most one violation for each number in the claim. One entry that binds the number is
// enough, whatever the others say.
std::vector<NumberGuard::Violation> numberViolations(
    const EvidencedClaim& claim, const std::vector<TranscriptSegment>& segments) {
    std::vector<NumberGuard::Violation> out;
    const UTF16Text claimText(claim.text);
    const auto quantities = quantitiesOf(claimText);
    if (quantities.empty()) return out;
    const auto claimClauses = clausesOf(claimText, NumberGuard::ClauseRule::claim);
    std::vector<EvidenceText> evidence;
    evidence.reserve(claim.evidence.size());
    for (const auto& entry : claim.evidence)
        evidence.push_back(evidenceText(entry, segments));

    for (const auto& quantity : quantities) {
        // The whole claim stands in when no clause holds the number's position. Words and negation
        // are otherwise taken from the number's own clause, so that a "nicht" elsewhere in the
        // claim does not affect it.
        std::string_view clauseText = claim.text;
        for (const auto& clause : claimClauses) {
            if (clause.start <= quantity.location && clause.end > quantity.location) {
                clauseText = clause.text;
                break;
            }
        }
        const auto claimWords = NumberGuard::bindingWords(clauseText);
        const bool claimNegation = NumberGuard::hasNegation(clauseText);
        std::optional<ViolationKind> stage = ViolationKind::numberNotInEvidence;
        for (const auto& entry : evidence) {
            stage = bindQuantity(quantity, claimWords, claimNegation, entry, *stage);
            if (!stage) break;
        }
        if (stage) out.emplace_back(*stage, quantity.raw);
    }
    return out;
}

}  // namespace

std::size_t NumberGuard::NumberSpan::hashValue() const {
    std::size_t seed = std::hash<std::string>{}(value);
    // No unit enters as 0 and a unit as its hash plus 1, which keeps a unit that hashes to 0 apart
    // from none.
    detail::hashCombine(seed, unit ? std::hash<std::string>{}(*unit) + 1 : 0);
    detail::hashCombine(seed, location);
    detail::hashCombine(seed, length);
    detail::hashCombine(seed, std::hash<std::string>{}(text));
    return seed;
}

// What text_ holds depends on the kind: a segment id, a speaker id, the number as written or a
// weekday. The last two kinds do not use it.
std::string NumberGuard::Violation::description() const {
    switch (kind_) {
        case ViolationKind::unknownSegment:
            return "Segment " + text_ + " fehlt";
        case ViolationKind::quoteNotInSegment:
            return "Zitat steht nicht wörtlich in " + text_;
        case ViolationKind::quoteOutsideSegmentTime:
            return "Zeit passt nicht zu " + text_;
        case ViolationKind::speakerMismatch:
            return "Sprecher passt nicht (" + text_ + ")";
        case ViolationKind::numberNotInEvidence:
            return "Zahl " + text_ + " steht nicht im Beleg";
        case ViolationKind::unitMismatch:
            return "Einheit von " + text_ + " passt nicht";
        case ViolationKind::claimBinding:
            return text_ + " gehört im Beleg zu einer anderen Aussage";
        case ViolationKind::negationMismatch:
            return "Verneinung bei " + text_ + " passt nicht";
        case ViolationKind::superseded:
            return text_ + " wurde im Beleg korrigiert";
        case ViolationKind::numberNotInNote:
            return "Zahl " + text_ + " steht nicht in der Notiz";
        case ViolationKind::missingEvidence:
            return "kein Beleg";
        case ViolationKind::unverifiable:
            return "Zahlen nicht prüfbar";
    }
    return {};
}

// In lower case and compared exactly, so words must be lower-cased before they are looked up here.
const std::vector<std::string>& NumberGuard::weekdayNames() {
    static const std::vector<std::string> names{"montag",  "dienstag", "mittwoch", "donnerstag",
                                                "freitag", "samstag",  "sonntag"};
    return names;
}

const std::vector<std::string>& NumberGuard::monthNames() {
    static const std::vector<std::string> names{"januar",    "februar", "märz",     "april",
                                                "mai",       "juni",    "juli",     "august",
                                                "september", "oktober", "november", "dezember"};
    return names;
}

// "Stunden" begins with "stund" and gives "h", whereas "kmh" gives none, as "km" is too short for
// a prefix match. The word is composed first because the table is compared byte by byte and
// "stück" could also arrive with a separate umlaut mark.
std::optional<std::string> NumberGuard::normalizedUnit(std::string_view word) {
    const std::string lowered = text::nfc(text::lowercased(word));
    for (const auto& row : kUnitTable) {
        if (lowered == row.alias ||
            (row.aliasLength >= kMinPrefixAliasLength && text::startsWith(lowered, row.alias))) {
            return std::string(row.unit);
        }
    }
    return std::nullopt;
}

std::vector<NumberGuard::Quantity> NumberGuard::quantities(std::string_view text) {
    return quantitiesOf(UTF16Text(text));
}

std::vector<NumberGuard::NumberSpan> NumberGuard::numberSpans(std::string_view text) {
    const UTF16Text units(text);
    std::vector<NumberSpan> out;
    for (const auto& match : numberPattern().matches(units)) {
        Quantity quantity = quantityOf(match, units);
        const std::size_t start = match.range.location;
        // The integer group is not optional in the pattern, so it can be read without a test.
        std::size_t end = match.group(kDecimalGroup) ? match.group(kDecimalGroup)->end()
                                                     : match.group(kIntegerGroup)->end();
        // A following word joins the span when there is a unit: "5 Tage" is kept whole, but "5
        // neue" shrinks to "5". This has to run before the unit is moved out below.
        if (match.group(kUnitGroup) && quantity.unit) end = match.group(kUnitGroup)->end();
        out.push_back({std::move(quantity.value), std::move(quantity.unit), start, end - start,
                       units.utf8({start, end - start})});
    }
    return out;
}

// Tells whether there is a negation, not how many: two in one clause count like one.
bool NumberGuard::hasNegation(std::string_view text) {
    const auto& negations = ContentGuard::negations();
    for (const auto& word : words(text)) {
        if (negations.contains(word)) return true;
    }
    return false;
}

std::vector<NumberGuard::Clause> NumberGuard::clauses(std::string_view text, ClauseRule rule) {
    return clausesOf(UTF16Text(text), rule);
}

// Drops unit words, since a shared "Euro" would not show that two amounts are about the same
// thing.
std::vector<std::string> NumberGuard::bindingWords(std::string_view text) {
    std::vector<std::string> out;
    for (auto& word : keywords(text)) {
        if (!normalizedUnit(word)) out.push_back(std::move(word));
    }
    return out;
}

std::string NumberGuard::quoteContext(const Evidence& evidence,
                                      const std::vector<TranscriptSegment>& segments) {
    return contextOf(evidence, segments);
}

// The words that say what a number in this clause is about. A corrected number often stands alone,
// so words are borrowed from an earlier clause in two cases. The text must be the one the clauses
// were cut from, because their offsets are applied to it.
std::vector<std::string> NumberGuard::evidenceBindingWords(std::size_t index,
                                                           const std::vector<Clause>& clauses,
                                                           std::string_view text) {
    if (index >= clauses.size()) return {};
    std::vector<std::string> out = bindingWords(clauses[index].text);
    if (index == 0) return out;
    const Clause& previous = clauses[index - 1];
    std::optional<std::size_t> borrowed;
    // The previous clause is nothing but a correction marker, so the subject is one clause further
    // back. In "Miete 500 Euro", a bare marker, "600 Euro", the third clause borrows from the
    // first and 600 is tied to "Miete" too.
    if (index >= 2 && ContentGuard::hasSelfCorrection(previous.text) &&
        bindingWords(ContentGuard::correctionMarkers().replaceAll(previous.text, " ")).empty()) {
        borrowed = index - 2;
    } else {
        // The break words are in no clause, so "sondern" has to be looked for in the gap. In
        // "Miete nicht 500 sondern 600 Euro" the second clause is "600 Euro" and borrows from the
        // first. The bounds are clamped to keep the range valid.
        const UTF16Text units(text);
        const std::size_t from = std::min(previous.end, units.length());
        const std::size_t to = std::max(from, std::min(clauses[index].start, units.length()));
        if (text::lowercased(units.utf8({from, to - from})).find("sondern") != std::string::npos) {
            borrowed = index - 1;
        }
    }
    if (borrowed) {
        for (auto& word : bindingWords(clauses[*borrowed].text))
            out.push_back(std::move(word));
    }
    return out;
}

// Looks behind the candidate, first in the rest of its own clause and then in all later ones, for
// a correction marker together with another number. The index and location must refer to the same
// clause list.
bool NumberGuard::isSuperseded(const Quantity& candidate, std::size_t index,
                               const std::vector<Clause>& clauses) {
    bool corrected = false;
    for (std::size_t k = index; k < clauses.size(); ++k) {
        UTF16Text part(clauses[k].text);
        if (k == index) {
            const std::size_t from = candidate.location + text::utf16Length(candidate.raw);
            part = from < part.length() ? part.substring(from) : UTF16Text();
        }
        // Stays set for the clauses that follow, as the new number often comes after a comma.
        if (!corrected && ContentGuard::hasSelfCorrection(part)) corrected = true;
        if (!corrected) continue;
        for (const auto& quantity : quantitiesOf(part)) {
            // Repeating the same value corrects nothing, and a number of an incompatible unit is
            // about something else.
            if (quantity.value != candidate.value &&
                units::compatible(quantity.unit, candidate.unit)) {
                return true;
            }
        }
    }
    return false;
}

// Weekdays hold no digits, so the number pattern misses them and they are checked here. The quote
// itself must contain the day as a word; the context behind it is read for corrections alone.
std::vector<NumberGuard::Violation> NumberGuard::weekdayViolations(
    const EvidencedClaim& claim, const std::vector<TranscriptSegment>& segments) {
    std::vector<std::string> weekdays;
    for (const auto& word : words(claim.text)) {
        if (listed(weekdayNames(), word) && !listed(weekdays, word)) weekdays.push_back(word);
    }
    // Alphabetical order, not that of the week: "dienstag" comes before "montag". The result
    // therefore does not depend on the order in the claim.
    std::sort(weekdays.begin(), weekdays.end());

    std::vector<Violation> out;
    for (const auto& weekday : weekdays) {
        const UTF16Text needle(weekday);
        bool found = false;
        bool corrected = false;
        for (const auto& entry : claim.evidence) {
            if (!listed(words(entry.quote), weekday)) continue;
            found = true;
            const UTF16Text evidence(entry.quote + contextOf(entry, segments));
            const std::size_t quoteLength = text::utf16Length(entry.quote);
            std::size_t from = 0;
            // Goes through each occurrence in the quote, since a day may be corrected after a
            // later mention. An occurrence that starts in the context ends the search.
            while (const auto occurrence = evidence.findIgnoringCase(needle, from)) {
                if (*occurrence >= quoteLength) break;
                from = *occurrence + needle.length();
                const UTF16Text after = evidence.substring(from);
                const auto marker = ContentGuard::correctionMarkers().firstMatch(after);
                if (!marker) continue;
                // After the first marker a different weekday counts as the correction: "Montag", a
                // marker, then "Dienstag" supersedes "Montag". The same day named again does not.
                for (const auto& word : words(after.substring(marker->range.end()).utf8())) {
                    if (word != weekday && listed(weekdayNames(), word)) corrected = true;
                }
            }
        }
        if (!found) {
            out.emplace_back(ViolationKind::numberNotInEvidence, capitalizedFirst(weekday));
        } else if (corrected) {
            // Unlike for numbers, a correction in one entry counts even if another entry names the
            // day without one.
            out.emplace_back(ViolationKind::superseded, capitalizedFirst(weekday));
        }
    }
    return out;
}

namespace {

// verify, throwing Regex::Failure when a text cannot be read.
std::vector<NumberGuard::Violation> claimViolations(const EvidencedClaim& claim,
                                                    const std::vector<TranscriptSegment>& segments,
                                                    const std::vector<MeetingNote>& notes) {
    using Violation = NumberGuard::Violation;
    std::vector<Violation> out;
    // A claim from a user note is measured against that note alone, by value and without unit or
    // context. If the note is not found the text stays empty, and each number in the claim is
    // reported.
    if (claim.origin.kind() == EvidencedClaim::Origin::Kind::userNote) {
        std::string_view noteText;
        for (const auto& note : notes) {
            if (text::nfcEqual(note.id, claim.origin.noteId().value_or(std::string()))) {
                noteText = note.text;
                break;
            }
        }
        std::vector<std::string> noteValues;
        for (auto& quantity : NumberGuard::quantities(noteText))
            noteValues.push_back(std::move(quantity.value));
        for (const auto& quantity : NumberGuard::quantities(claim.text)) {
            if (!listed(noteValues, quantity.value)) {
                out.emplace_back(ViolationKind::numberNotInNote, quantity.raw);
            }
        }
        return out;
    }
    if (claim.evidence.empty()) return {Violation::missingEvidence()};

    for (const auto& entry : claim.evidence) {
        const TranscriptSegment* segment = segmentWithId(segments, entry.segmentId);
        if (!segment) {
            out.emplace_back(ViolationKind::unknownSegment, entry.segmentId);
            // The remaining checks of this entry need the segment. The ones below do not stop at
            // the first failure, so one entry can give several violations.
            continue;
        }
        if (!locateQuote(entry.quote, *segment)) {
            out.emplace_back(ViolationKind::quoteNotInSegment, segment->id);
        }
        // Written so that a time that is not a number fails too.
        if (!(entry.t0 >= segment->t0 - NumberGuard::kTimeTolerance) ||
            !(entry.t1 <= segment->t1 + NumberGuard::kTimeTolerance)) {
            out.emplace_back(ViolationKind::quoteOutsideSegmentTime, segment->id);
        }
        if (!text::nfcEqual(entry.speakerId, segment->attribution.speakerId)) {
            out.emplace_back(ViolationKind::speakerMismatch, segment->id);
        }
    }
    if (claim.speakerId) {
        // One entry by the claimed speaker is enough; the others may quote someone else.
        const bool carried =
            std::any_of(claim.evidence.begin(), claim.evidence.end(), [&](const Evidence& entry) {
                return text::nfcEqual(entry.speakerId, *claim.speakerId);
            });
        if (!carried) out.emplace_back(ViolationKind::speakerMismatch, *claim.speakerId);
    }
    // Numbers are compared with the quotes, which means little while a quote, its time or its
    // speaker is in doubt. Such a claim is reported for its evidence alone.
    if (!out.empty()) return out;

    out = numberViolations(claim, segments);
    for (auto& violation : NumberGuard::weekdayViolations(claim, segments))
        out.push_back(std::move(violation));
    return out;
}

}  // namespace

// A regex failure discards whatever was found before it and leaves the single violation
// unverifiable. Other exceptions pass through, and the other methods here do not catch this one.
std::vector<NumberGuard::Violation> NumberGuard::verify(
    const EvidencedClaim& claim, const std::vector<TranscriptSegment>& segments,
    const std::vector<MeetingNote>& notes) {
    try {
        return claimViolations(claim, segments, notes);
    } catch (const Regex::Failure&) {
        // Numbers that could not be read are never taken for none.
        return {Violation::unverifiable()};
    }
}

}  // namespace varn
