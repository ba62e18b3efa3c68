#include "varn/notes/NoteCondenser.h"

#include <algorithm>
#include <set>

#include "GraphemeText.h"
#include "varn/meetings/WordRoutines.h"
#include "varn/notes/NoteStyle.h"
#include "varn/platform/Text.h"
#include "varn/platform/Words.h"

namespace varn {

namespace {

// Characters two words must share at the start to match as the same word.
constexpr std::size_t kMatchPrefixLength = 5;
// Characters a line keyword must share with a note keyword to be grounded there.
constexpr std::size_t kGroundingPrefixLength = 4;
// A label before ":" with more words than this is part of the text.
constexpr std::size_t kMaxLabelWords = 5;
// How far after a verb a word of its drop set is looked for.
constexpr std::size_t kVerbDropReach = 2;
// How far after a function word the noun it introduces is looked for.
constexpr std::size_t kNounReach = 3;

using WordSet = NoteCondenser::WordSet;
using WordList = NoteCondenser::WordList;

std::string lower(std::string_view word) {
    return text::nfc(text::lowercased(word));
}

// The starts below read the first scalar's general category: Ll, Lu/Lt, a numeric type.
bool startsLowercase(std::string_view word) {
    return text::isLowercaseLetter(text::firstScalar(word));
}

bool startsWithUppercaseLetter(std::string_view word) {
    return text::isUppercaseLetter(text::firstScalar(word));
}

bool startsWithNumber(std::string_view word) {
    return text::hasNumericType(text::firstScalar(word));
}

bool startsWithLetter(std::string_view word) {
    return startsLowercase(word) || startsWithUppercaseLetter(word);
}

bool contains(const WordList& list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

using text::joined;

// Without its final sentence marks.
std::string withoutFinalMarks(std::string text) {
    while (true) {
        if (text::endsWith(text, "\u2026")) {
            text.resize(text.size() - 3);
        } else if (!text.empty() &&
                   (text.back() == '.' || text.back() == '!' || text.back() == '?')) {
            text.pop_back();
        } else {
            return text;
        }
    }
}

bool inAny(const std::string& word, std::initializer_list<const WordSet*> sets) {
    return std::any_of(sets.begin(), sets.end(),
                       [&](const WordSet* set) { return set->contains(word); });
}

// Token i when it exists, else the empty text.
const std::string& tokenAt(const std::vector<std::string>& tokens, std::size_t i) {
    static const std::string empty;
    return i < tokens.size() ? tokens[i] : empty;
}

std::vector<std::string> levelOne(std::vector<std::string> tokens) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string lowered = lower(tokens[i]);
        if ((lowered == "von" || lowered == "bei") && i + 1 < tokens.size() &&
            startsWithNumber(tokens[i + 1])) {
            continue;
        }
        out.push_back(std::move(tokens[i]));
    }
    if (out.empty() || !NoteCondenser::leadingPrepositions().contains(lower(out.front())) ||
        !NoteCondenser::anyStartsWithNumber(out)) {
        return out;
    }
    std::optional<std::size_t> noun;
    for (std::size_t n = 1; n < out.size(); ++n) {
        if (NoteCondenser::isNounLike(out[n])) {
            noun = n;
            break;
        }
    }
    if (!noun || *noun + 1 >= out.size()) return out;
    for (std::size_t i = 0; i <= *noun; ++i) {
        if (startsWithNumber(out[i])) return out;
    }
    if (startsWithNumber(out[*noun + 1])) return out;
    std::vector<std::string> moved(out.begin() + static_cast<std::ptrdiff_t>(*noun) + 1, out.end());
    moved.push_back(lower(out.front()));
    moved.insert(moved.end(), out.begin() + 1,
                 out.begin() + static_cast<std::ptrdiff_t>(*noun) + 1);
    return moved;
}

std::vector<std::string> levelThree(const std::vector<std::string>& tokens,
                                    const std::vector<std::string>& kw) {
    const WordSet& function = NoteCondenser::functionWords();
    std::vector<std::string> out;
    std::size_t c = 0;
    while (c < tokens.size()) {
        if (function.contains(lower(tokens[c]))) {
            std::optional<std::size_t> noun;
            for (std::size_t i = c + 1; i <= c + kNounReach && i < tokens.size(); ++i) {
                if (startsWithUppercaseLetter(tokens[i])) {
                    noun = i;
                    break;
                }
            }
            if (noun && NoteCondenser::matchesWord(tokens[*noun], kw)) {
                bool number = false;
                for (std::size_t i = c; i <= *noun; ++i)
                    number = number || startsWithNumber(tokens[i]);
                if (!number && !startsWithNumber(tokenAt(tokens, *noun + 1))) {
                    c = *noun + 1;
                    continue;
                }
            }
            out.push_back(tokens[c]);
        } else if (!(c == 0 && NoteCondenser::isNounLike(tokens[c]) &&
                     NoteCondenser::matchesWord(tokens[c], kw))) {
            out.push_back(tokens[c]);
        }
        ++c;
    }
    if (std::any_of(out.begin(), out.end(),
                    [](const std::string& t) { return startsWithLetter(t); }))
        return out;
    return tokens;
}

std::vector<std::string> levelFour(const std::vector<std::string>& tokens,
                                   const std::vector<std::string>& kw) {
    if (!NoteCondenser::anyStartsWithNumber(tokens)) return {};
    const WordSet& function = NoteCondenser::functionWords();
    std::vector<std::string> out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        const std::string lowered = lower(token);
        const std::string& before = i > 0 ? tokens[i - 1] : tokenAt(tokens, tokens.size());
        const std::string& after = tokenAt(tokens, i + 1);
        const bool keep =
            startsWithNumber(token) || contains(NoteCondenser::skeletonWords(), lowered) ||
            (startsWithUppercaseLetter(token) &&
             (startsWithNumber(before) || lower(before) == "je")) ||
            (NoteCondenser::qualifiers().contains(lowered) && startsWithNumber(after)) ||
            (function.contains(lowered) && startsWithUppercaseLetter(after) &&
             !NoteCondenser::matchesWord(after, kw)) ||
            (startsWithUppercaseLetter(token) && !NoteCondenser::matchesWord(token, kw) &&
             function.contains(lower(before)));
        if (keep) out.push_back(token);
    }
    const bool stands = std::any_of(out.begin(), out.end(), [](const std::string& t) {
        return startsWithUppercaseLetter(t) || t == "€" || t == "%";
    });
    return stands ? out : std::vector<std::string>{};
}

std::size_t wordCountOf(const std::vector<NoteCondenser::Compressed>& parts) {
    std::size_t count = 0;
    for (const auto& part : parts)
        count += static_cast<std::size_t>(NoteStyle::wordCount(joined(part.tokens)));
    return count;
}

}  // namespace

const WordSet& NoteCondenser::fillerWords() {
    static const WordSet words{
        "übrigens",     "also",      "ja",         "halt",    "eben", "mal",  "genau", "okay",
        "ok",           "äh",        "ähm",        "hm",      "naja", "so",   "dann",  "eigentlich",
        "quasi",        "sozusagen", "irgendwie",  "schon",   "doch", "wohl", "ganz",  "einfach",
        "ursprünglich", "nämlich",   "jedenfalls", "erstmal", "aber", "noch", "hallo", "super",
        "prima",        "klar",      "dass",       "ehrlich"};
    return words;
}

const WordSet& NoteCondenser::articles() {
    static const WordSet words{"der", "die",  "das",   "den",   "dem",   "des",
                               "ein", "eine", "einen", "einem", "einer", "eines"};
    return words;
}

const WordSet& NoteCondenser::pronouns() {
    static const WordSet words{"ich",  "wir", "du",   "ihr", "sie", "er",   "es",  "man",
                               "mich", "mir", "dich", "dir", "uns", "euch", "ihm", "ihnen"};
    return words;
}

const WordSet& NoteCondenser::selfPronouns() {
    static const WordSet words{"ich", "wir"};
    return words;
}

const WordSet& NoteCondenser::possessives() {
    static const WordSet words{"mein",  "meine",  "meinen",  "meinem",  "meiner",  "meines",
                               "unser", "unsere", "unseren", "unserem", "unserer", "unseres",
                               "dein",  "deine",  "deinen",  "deinem",  "deiner",  "deines",
                               "euer",  "eure",   "euren",   "eurem",   "eurer"};
    return words;
}

const WordSet& NoteCondenser::auxiliaries() {
    static const WordSet words{
        "bin",      "bist",   "ist",     "sind",    "seid",   "sein",    "war",     "waren",
        "warst",    "hatte",  "hatten",  "hattest", "habe",   "haben",   "hast",    "hat",
        "habt",     "wird",   "werden",  "wirst",   "werdet", "wurde",   "wurden",  "würde",
        "würden",   "kann",   "können",  "kannst",  "könnte", "könnten", "muss",    "müssen",
        "musst",    "müsste", "müssten", "soll",    "sollen", "sollte",  "sollten", "darf",
        "dürfen",   "will",   "wollen",  "willst",  "wollte", "wollten", "möchte",  "möchten",
        "möchtest", "mag"};
    return words;
}

const WordSet& NoteCondenser::wantVerbs() {
    static const WordSet words{"will",    "wollen", "willst",  "wollte",
                               "wollten", "möchte", "möchten", "möchtest"};
    return words;
}

const WordSet& NoteCondenser::mustVerbs() {
    static const WordSet words{"muss", "müssen", "musst", "müsste", "müssten"};
    return words;
}

const WordSet& NoteCondenser::opinionVerbs() {
    static const WordSet words{"glaube", "denke", "finde", "schätze", "meine", "sag", "sage"};
    return words;
}

const WordSet& NoteCondenser::functionWords() {
    static const WordSet words{
        "im",     "in",    "am",       "an",         "auf",          "aus",    "bei",
        "mit",    "nach",  "von",      "vor",        "zu",           "zum",    "zur",
        "für",    "über",  "um",       "bis",        "ab",           "seit",   "ohne",
        "gegen",  "durch", "dann",     "auch",       "noch",         "schon",  "heute",
        "morgen", "jetzt", "gerade",   "eigentlich", "ursprünglich", "wieder", "nicht",
        "nur",    "gern",  "gerne",    "so",         "da",           "hier",   "mal",
        "ja",     "also",  "übrigens", "vielleicht", "und",          "oder",   "aber",
        "uns",    "dir",   "mich",     "mir",        "dich"};
    return words;
}

const WordSet& NoteCondenser::decisionParticiples() {
    static const WordSet words{"beschlossen", "entschieden", "vereinbart",
                               "festgelegt",  "geeinigt",    "abgemacht"};
    return words;
}

const WordSet& NoteCondenser::planParticiples() {
    static const WordSet words{"eingeplant",   "vorgesehen", "angesetzt",
                               "veranschlagt", "besprochen", "gesagt"};
    return words;
}

const WordSet& NoteCondenser::groundingFillers() {
    static const WordSet words{"heute", "thema", "geht", "evtl"};
    return words;
}

const WordSet& NoteCondenser::leadingPrepositions() {
    static const WordSet words{"für", "bei", "zur", "zum", "mit", "wegen"};
    return words;
}

const WordSet& NoteCondenser::qualifiers() {
    static const WordSet words{"höchstens", "mindestens", "ungefähr", "etwa",   "circa", "ca",
                               "über",      "unter",      "bis",      "auf",    "ab",    "rund",
                               "knapp",     "fast",       "maximal",  "minimal"};
    return words;
}

const WordSet& NoteCondenser::separablePrefixes() {
    static const WordSet words{"nach", "an", "vor", "zurück", "ab", "mit", "auf", "ein", "zu"};
    return words;
}

const WordList& NoteCondenser::todoObjectPronouns() {
    static const WordList words{"dir", "dich", "euch", "ihnen", "mich", "uns", "ihm"};
    return words;
}

const WordList& NoteCondenser::skeletonWords() {
    static const WordList words{"€", "%", "je", "nicht", "kein", "keine"};
    return words;
}

const std::vector<WordList>& NoteCondenser::dropPhrases() {
    static const std::vector<WordList> phrases{{"es", "geht", "um"},
                                               {"geht", "es", "um"},
                                               {"schön", "dass", "es", "klappt"},
                                               {"wie", "gesagt"},
                                               {"ehrlich", "gesagt"}};
    return phrases;
}

const WordList& NoteCondenser::decisionKeywords() {
    static const WordList words{"beschlossen", "entschieden", "vereinbart", "festgelegt",
                                "machen wir",  "einigen uns", "geeinigt",   "abgemacht",
                                "wir nehmen",  "agreed",      "decided"};
    return words;
}

const WordList& NoteCondenser::earlierKeywords() {
    static const WordList words{"geplant", "ursprünglich", "eigentlich",    "vorher",
                                "zuerst",  "angedacht",    "vorgeschlagen", "überlegt"};
    return words;
}

const std::unordered_map<std::string, NoteCondenser::Verb>& NoteCondenser::verbs() {
    static const std::unordered_map<std::string, Verb> table{
        {"rechnen", {"erwartet", true, {"mit"}}}, {"rechne", {"erwartet", true, {"mit"}}},
        {"erwarten", {"erwartet", true, {}}},     {"erwarte", {"erwartet", true, {}}},
        {"planen", {"geplant", true, {}}},        {"plane", {"geplant", true, {}}},
        {"brauchen", {"nötig", true, {}}},        {"brauche", {"nötig", true, {}}},
        {"starten", {"Start", false, {}}},        {"starte", {"Start", false, {}}},
        {"beginnen", {"Beginn", false, {}}},      {"beginne", {"Beginn", false, {}}},
        {"treffen", {"Treffen", false, {"uns"}}}, {"machen", {std::nullopt, true, {}}},
        {"mache", {std::nullopt, true, {}}},      {"nehmen", {std::nullopt, true, {}}},
        {"nehme", {std::nullopt, true, {}}},      {"bleiben", {"bleibt", false, {}}},
    };
    return table;
}

const std::unordered_map<std::string, std::string>& NoteCondenser::todoVerbs() {
    static const std::unordered_map<std::string, std::string> table{
        {"schicke", "schicken"},   {"schick", "schicken"},     {"sende", "senden"},
        {"mache", "machen"},       {"kümmere", "kümmern"},     {"melde", "melden"},
        {"schreibe", "schreiben"}, {"bereite", "vorbereiten"}, {"organisiere", "organisieren"},
        {"buche", "buchen"},       {"kläre", "klären"},        {"prüfe", "prüfen"},
        {"frage", "fragen"},       {"rufe", "anrufen"},        {"übernehme", "übernehmen"},
        {"besorge", "besorgen"},   {"erstelle", "erstellen"},  {"plane", "planen"},
    };
    return table;
}

const Regex& NoteCondenser::clausePattern() {
    static const Regex pattern(
        "\\s*[,;:]\\s+(?:(?:aber|sondern|jedoch|und dann)\\s+)?|\\s+(?:aber|sondern|jedoch|und "
        "dann)\\s+",
        Regex::Case::insensitive);
    return pattern;
}

std::optional<std::vector<std::string>> NoteCondenser::condense(std::string_view text,
                                                                EvidencedClaim::Kind kind,
                                                                std::string_view evidence) {
    const std::string normalized = dropLabel(withoutFinalMarks(text::collapseWhitespace(text)));
    try {
        return condensed(normalized, kind, evidence);
    } catch (const Regex::Failure&) {
        return std::vector<std::string>{};  // what cannot be read cannot be condensed safely
    }
}

std::optional<std::vector<std::string>> NoteCondenser::condensed(std::string_view normalized,
                                                                 EvidencedClaim::Kind kind,
                                                                 std::string_view evidence) {
    switch (kind) {
        case EvidencedClaim::Kind::fact:
            return facts(normalized, evidence, FactStyle::fact);
        case EvidencedClaim::Kind::decision: {
            std::vector<std::string> lines;
            if (auto line = decisionLine(normalized)) lines.push_back(std::move(*line));
            if (auto more = facts(normalized, evidence, FactStyle::decision)) {
                lines.insert(lines.end(), more->begin(), more->end());
                return unique(lines);
            }
            if (lines.empty()) return std::nullopt;
            return lines;
        }
        case EvidencedClaim::Kind::todo:
            if (auto line = todoLine(normalized)) return std::vector<std::string>{std::move(*line)};
            return std::vector<std::string>{};
    }
    return std::vector<std::string>{};
}

std::optional<std::vector<std::string>> NoteCondenser::facts(std::string_view text,
                                                             std::string_view evidence,
                                                             FactStyle style) {
    const DecisionWords decisionWords =
        style == FactStyle::decision ? DecisionWords::drop : DecisionWords::keep;
    std::vector<Compressed> parts;
    std::vector<std::string> clauseTexts;
    try {
        clauseTexts = clauses(text);
    } catch (const Regex::Failure&) {
        return std::vector<std::string>{};
    }
    for (const auto& clause : clauseTexts) {
        Compressed part = compress(clause, decisionWords);
        if (!part.tokens.empty()) parts.push_back(std::move(part));
    }
    if (parts.empty()) return std::nullopt;
    if (!evidence.empty()) {
        std::erase_if(parts, [&](const Compressed& part) {
            return isGrounded(joined(part.tokens), evidence);
        });
        if (parts.empty()) return std::nullopt;
    }
    for (const auto& part : parts) {
        if (part.unsafe && anyStartsWithNumber(part.tokens)) return std::vector<std::string>{};
    }
    std::erase_if(parts, [](const Compressed& part) { return part.unsafe; });
    if (parts.empty()) return std::vector<std::string>{};

    std::vector<std::vector<Compressed>> groups{parts};
    if (parts.size() > 1) {
        for (const auto& part : parts) {
            if (anyStartsWithNumber(part.tokens)) {
                groups.push_back({part});
                break;
            }
        }
    }
    struct Candidate {
        std::size_t group;
        int level;
    };
    std::vector<Candidate> candidates;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (int level = 0; level < kMaxLevel; ++level)
            candidates.push_back({g, level});
    }
    for (std::size_t g = 0; g < groups.size(); ++g)
        candidates.push_back({g, kMaxLevel});

    const std::size_t budget = style == FactStyle::decision ? kDecisionWordBudget : kFactWordBudget;
    std::vector<std::string> lines;
    for (const auto& candidate : candidates) {
        std::vector<Compressed> reduced;
        for (const auto& part : groups[candidate.group]) {
            Compressed r = reduce(part, candidate.level, evidence);
            if (!r.tokens.empty()) reduced.push_back(std::move(r));
        }
        while (wordCountOf(reduced) > budget && reduced.size() >= 2) {
            auto victim = std::find_if(reduced.rbegin(), reduced.rend(), [](const Compressed& p) {
                return !anyStartsWithNumber(p.tokens);
            });
            if (victim == reduced.rend()) break;
            reduced.erase(std::next(victim).base());
        }
        std::vector<std::string> pieces;
        for (const auto& part : reduced)
            pieces.push_back(joined(part.tokens));
        const std::string lineText = joined(pieces, ", ");
        if (lineText.empty()) continue;
        if (style == FactStyle::decision) {
            lines.push_back("Beschluss: " + lineText);
        } else if (std::any_of(reduced.begin(), reduced.end(),
                               [](const Compressed& p) { return p.intent == Intent::need; })) {
            lines.push_back(capitalizedFirst("Offen: " + lineText));
        } else {
            lines.push_back(capitalizedFirst(lineText));
        }
    }
    return unique(lines);
}

bool NoteCondenser::isGrounded(std::string_view line, std::string_view evidence) {
    try {
        const auto lineQuantities = NumberGuard::quantities(line);
        if (!lineQuantities.empty()) {
            const auto evidenceQuantities = NumberGuard::quantities(evidence);
            for (const auto& quantity : lineQuantities) {
                const bool found = std::any_of(
                    evidenceQuantities.begin(), evidenceQuantities.end(),
                    [&](const NumberGuard::Quantity& q) { return q.value == quantity.value; });
                if (!found) return false;
            }
        }
    } catch (const Regex::Failure&) {
        return false;  // numbers that cannot be read are not in the evidence
    }
    const auto lineKeywords = keywords(line);
    if (lineKeywords.empty()) return true;
    const auto evidenceKeywords = keywords(evidence);
    for (const auto& keyword : lineKeywords) {
        if (groundingFillers().contains(keyword)) continue;
        const bool found =
            std::any_of(evidenceKeywords.begin(), evidenceKeywords.end(), [&](const auto& word) {
                return word == keyword ||
                       commonPrefixLength(word, keyword) >= kGroundingPrefixLength;
            });
        if (!found) return false;
    }
    return true;
}

std::string NoteCondenser::dropLabel(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::string(text);
    const std::string_view label = text.substr(0, colon);
    for (char32_t c : text::toScalars(label)) {
        if (text::hasNumericType(c)) return std::string(text);
    }
    std::size_t labelWords = 0;
    for (const auto& piece : text::split(label, ' '))
        if (!piece.empty()) ++labelWords;
    if (labelWords > kMaxLabelWords) return std::string(text);
    return std::string(text::trimBlanks(text.substr(colon + 1)));
}

std::vector<std::string> NoteCondenser::clauses(std::string_view text) {
    const UTF16Text units(text);
    std::vector<std::string> out;
    const auto add = [&](std::size_t from, std::size_t to) {
        std::string piece(text::trimBlanks(units.utf8({from, to - from})));
        if (!piece.empty()) out.push_back(std::move(piece));
    };
    std::size_t current = 0;
    for (const auto& match : clausePattern().matches(units)) {
        add(current, std::max(current, match.range.location));
        current = std::max(current, match.range.end());
    }
    add(current, std::max(current, units.length()));
    return out;
}

std::vector<std::string> NoteCondenser::tokens(std::string_view text) {
    std::vector<std::string> out;
    // Ill-formed input reads as U+FFFD in the tokens.
    const std::string repaired = text::repairUTF8(text);
    for (const auto piece : text::whitespaceWords(repaired)) {
        if (auto token = cleanToken(piece)) out.push_back(std::move(*token));
    }
    return out;
}

std::optional<std::string> NoteCondenser::cleanToken(std::string_view piece) {
    static constexpr std::u32string_view kLeading = U"\u201E\u201C\"'(";
    static constexpr std::u32string_view kTrailing = U"\u201C\"')!?,;:";
    const GraphemeText characters(piece);
    std::size_t first = 0;
    std::size_t last = characters.size();
    const auto isSingle = [&](std::size_t index, std::u32string_view set) {
        const std::string_view character = characters.at(index);
        const std::u32string scalars = text::toScalars(character);
        return scalars.size() == 1 && set.find(scalars.front()) != std::u32string_view::npos;
    };
    while (first < last && isSingle(first, kLeading))
        ++first;
    while (last > first && isSingle(last - 1, kTrailing))
        --last;
    if (last > first && characters.at(last - 1) == ".") {
        bool ordinal = last - first > 1;
        for (std::size_t i = first; ordinal && i + 1 < last; ++i)
            ordinal = characters.isNumber(i);
        if (!ordinal) --last;
    }
    if (last <= first) return std::nullopt;
    return std::string(characters.slice(first, last));
}

NoteCondenser::Compressed NoteCondenser::compress(std::string_view clause,
                                                  DecisionWords decisionWords) {
    std::vector<std::string> words = tokens(clause);
    const std::size_t n = words.size();
    std::vector<std::string> lowered;
    lowered.reserve(n);
    for (const auto& word : words)
        lowered.push_back(lower(word));
    std::vector<bool> keep(n, true);
    std::vector<std::string> front;
    std::vector<std::string> end;
    Compressed out;
    bool verbFound = false;
    if (n == 0) return out;

    for (const auto& phrase : dropPhrases()) {
        for (std::size_t start = 0; start + phrase.size() <= n; ++start) {
            if (std::equal(phrase.begin(), phrase.end(),
                           lowered.begin() + static_cast<std::ptrdiff_t>(start))) {
                for (std::size_t i = start; i < start + phrase.size(); ++i)
                    keep[i] = false;
            }
        }
    }

    for (std::size_t j = 0; j < n; ++j) {
        const std::string& word = lowered[j];
        if (inAny(word, {&fillerWords(), &articles(), &possessives(), &pronouns()}))
            keep[j] = false;
        if (articles().contains(word) && j + 2 < n && startsLowercase(words[j + 1]) &&
            (text::endsWith(words[j + 1], "en") || text::endsWith(words[j + 1], "e")) &&
            startsWithUppercaseLetter(words[j + 2]) && !functionWords().contains(lowered[j + 1])) {
            keep[j] = true;
        }
        if (auxiliaries().contains(word)) {
            keep[j] = false;
            if (wantVerbs().contains(word)) {
                out.intent = Intent::plan;
            } else if (mustVerbs().contains(word)) {
                out.intent = Intent::need;
            }
        }
        if (decisionWords == DecisionWords::drop && decisionParticiples().contains(word))
            keep[j] = false;
        if (word == "pro") {
            words[j] = "je";
        } else if ((word == "euro" || word == "eur") && j > 0 && startsWithNumber(lowered[j - 1])) {
            words[j] = "€";
        } else if (word == "prozent" && j > 0 && startsWithNumber(lowered[j - 1])) {
            words[j] = "%";
        } else if (word == "vielleicht" || word == "eventuell") {
            words[j] = "evtl.";
        }
    }

    for (std::size_t k = 0; k < n; ++k) {
        if (!selfPronouns().contains(lowered[k])) continue;
        bool done = false;
        for (const std::size_t i : {k + 1, k - 1}) {
            if (i >= n) continue;  // k - 1 wraps around for k == 0
            if (auxiliaries().contains(lowered[i])) {
                done = true;
            } else if (lowered[k] == "ich" && i == k + 1 && opinionVerbs().contains(lowered[i])) {
                keep[i] = false;
                done = true;
            } else if (const auto verb = verbs().find(lowered[i]); verb != verbs().end()) {
                keep[i] = false;
                for (std::size_t d = i + 1; d <= i + kVerbDropReach && d < n; ++d) {
                    if (verb->second.drop.contains(lowered[d])) {
                        keep[d] = false;
                        break;
                    }
                }
                if (verb->second.word)
                    (verb->second.atEnd ? end : front).push_back(*verb->second.word);
                verbFound = true;
                done = true;
            }
            if (done) break;
        }
        if (done) continue;
        if (k + 1 < n && keep[k + 1] && isContentWord(words[k + 1])) {
            out.unsafe = true;
        } else if (k > 0 && keep[k - 1] && isContentWord(words[k - 1])) {
            out.unsafe = true;
        }
    }

    if (verbFound) {
        for (std::size_t i = n; i-- > 0;) {
            if (!keep[i]) continue;
            if (separablePrefixes().contains(lowered[i])) keep[i] = false;
            break;
        }
    }

    out.tokens = std::move(front);
    for (std::size_t i = 0; i < n; ++i)
        if (keep[i]) out.tokens.push_back(std::move(words[i]));
    if (out.intent == Intent::plan) {
        if (!out.tokens.empty()) {
            const std::string& last = out.tokens.back();
            if (startsLowercase(last) && text::endsWith(last, "en") && isContentWord(last))
                out.tokens.pop_back();
        }
        if (!contains(end, "geplant")) end.push_back("geplant");
    }
    out.tokens.insert(out.tokens.end(), end.begin(), end.end());
    return out;
}

NoteCondenser::Compressed NoteCondenser::reduce(const Compressed& part, int level,
                                                std::string_view evidence) {
    Compressed out = part;
    if (level < 1) return out;
    out.tokens = levelOne(std::move(out.tokens));
    if (level < 2) return out;
    std::erase_if(out.tokens, [](const std::string& token) {
        return planParticiples().contains(lower(token));
    });
    if (level < 3) return out;
    const auto kw = keywords(evidence);
    if (!kw.empty()) out.tokens = levelThree(out.tokens, kw);
    if (level < 4) return out;
    out.tokens = levelFour(out.tokens, kw);
    return out;
}

std::optional<std::string> NoteCondenser::decisionLine(std::string_view text) {
    const auto parts = clauses(text);
    std::optional<std::size_t> decision;
    for (std::size_t i = 0; i < parts.size() && !decision; ++i) {
        const std::string lowered = lower(parts[i]);
        for (const auto& keyword : decisionKeywords()) {
            if (lowered.find(keyword) != std::string::npos) {
                decision = i;
                break;
            }
        }
    }
    if (!decision) return std::nullopt;
    const auto decided = NumberGuard::quantities(parts[*decision]);
    if (decided.empty()) return std::nullopt;
    const NumberGuard::Quantity& chosen = decided.back();

    std::optional<std::string> earlier;
    for (std::size_t i = 0; i < parts.size() && !earlier; ++i) {
        if (i == *decision) continue;
        const std::string lowered = lower(parts[i]);
        const bool mentionsEarlier = std::any_of(
            earlierKeywords().begin(), earlierKeywords().end(),
            [&](const auto& keyword) { return lowered.find(keyword) != std::string::npos; });
        if (!mentionsEarlier) continue;
        for (const auto& quantity : NumberGuard::quantities(parts[i])) {
            if (quantity.value != chosen.value && quantity.unit == chosen.unit) {
                earlier = quantityText(quantity, parts[i]);
                break;
            }
        }
    }
    if (!earlier) return std::nullopt;
    const std::string core = joined(compress(parts[*decision], DecisionWords::drop).tokens);
    if (core.empty()) return std::nullopt;
    return "Beschluss: " + core + " statt " + *earlier;
}

std::string NoteCondenser::quantityText(const NumberGuard::Quantity& quantity,
                                        std::string_view text) {
    const GraphemeText raw(quantity.raw);
    std::size_t from = 0;
    while (from < raw.size() && !raw.isNumber(from))
        ++from;
    std::size_t to = from;
    while (to < raw.size() && (raw.isNumber(to) || raw.at(to) == "." || raw.at(to) == ","))
        ++to;
    std::string digits(raw.slice(from, to));
    while (!digits.empty() && (digits.back() == '.' || digits.back() == ','))
        digits.pop_back();

    if (quantity.unit == "EUR") return digits + " €";
    if (quantity.unit == "%") return digits + " %";
    const UTF16Text units(text);
    const std::size_t start =
        std::min(units.length(), quantity.location + text::utf16Length(digits));
    const std::string rest = lower(units.utf8({start, units.length() - start}));
    if (text::startsWith(rest, ". ")) {
        for (const auto& month : NumberGuard::monthNames()) {
            if (text::startsWith(std::string_view(rest).substr(2), month))
                return digits + ". " + capitalizedFirst(month);
        }
    }
    return quantity.unit ? quantity.raw : digits;
}

std::optional<std::string> NoteCondenser::todoLine(std::string_view text) {
    for (const auto& clause : clauses(text)) {
        const auto words = tokens(clause);
        std::vector<std::string> lowered;
        for (const auto& word : words)
            lowered.push_back(lower(word));
        const auto ich = std::find(lowered.begin(), lowered.end(), "ich");
        if (ich == lowered.end()) continue;
        const auto j = static_cast<std::size_t>(ich - lowered.begin());
        const std::size_t n = words.size();

        std::optional<std::size_t> verb;
        if (j + 1 < n && todoVerbs().contains(lowered[j + 1])) {
            verb = j + 1;
        } else if (j > 0 && todoVerbs().contains(lowered[j - 1])) {
            verb = j - 1;
        }
        if (!verb) return std::nullopt;
        std::string infinitive = todoVerbs().at(lowered[*verb]);
        std::set<std::size_t> removed{j, *verb};

        std::optional<std::string> phrase;
        const auto bis = std::find(lowered.begin(), lowered.end(), "bis");
        const auto tomorrow = std::find_if(lowered.begin(), lowered.end(), [](const auto& w) {
            return w == "morgen" || w == "übermorgen";
        });
        const auto next = std::find(lowered.begin(), lowered.end(), "nächste");
        if (bis != lowered.end()) {
            const auto b = static_cast<std::size_t>(bis - lowered.begin());
            if (b + 1 < n) {
                std::size_t h = b + 1;
                while (h + 1 < n) {
                    const std::string& token = words[h];
                    const bool runsOn = startsLowercase(token) ||
                                        (startsWithNumber(token) && text::endsWith(token, "."));
                    if (runsOn && !contains(NumberGuard::weekdayNames(), lowered[h]) &&
                        lowered[h] != "morgen") {
                        ++h;
                    } else {
                        break;
                    }
                }
                std::vector<std::string> due(words.begin() + static_cast<std::ptrdiff_t>(b),
                                             words.begin() + static_cast<std::ptrdiff_t>(h) + 1);
                phrase = joined(due);
                for (std::size_t i = b; i <= h; ++i)
                    removed.insert(i);
            }
        }
        if (!phrase && tomorrow != lowered.end()) {
            const auto t = static_cast<std::size_t>(tomorrow - lowered.begin());
            phrase = words[t];
            removed.insert(t);
        } else if (!phrase && next != lowered.end()) {
            const auto t = static_cast<std::size_t>(next - lowered.begin());
            if (t + 1 < n) {
                phrase = "nächste " + words[t + 1];
                removed.insert(t);
                removed.insert(t + 1);
            }
        }

        for (std::size_t i = 0; i < n; ++i) {
            if (inAny(lowered[i], {&articles(), &possessives(), &fillerWords()}) ||
                contains(todoObjectPronouns(), lowered[i])) {
                removed.insert(i);
            }
        }
        const std::size_t last = n - 1;
        if (separablePrefixes().contains(lowered[last]) && *verb != last &&
            !removed.contains(last)) {
            removed.insert(last);
            if (!text::startsWith(infinitive, lowered[last]))
                infinitive = lowered[last] + infinitive;
        }

        std::vector<std::string> rest;
        for (std::size_t i = 0; i < n; ++i)
            if (!removed.contains(i)) rest.push_back(words[i]);
        if (rest.empty() && !phrase) return std::nullopt;
        for (const auto& word : rest) {
            if (NoteStyle::personal().contains(lower(word))) return std::nullopt;
        }
        rest.push_back(infinitive);
        std::string line = capitalizedFirst(joined(rest));
        if (phrase) line += ", " + *phrase;
        return line;
    }
    return std::nullopt;
}

bool NoteCondenser::isContentWord(std::string_view word) {
    if (word.empty() || !startsLowercase(word)) return false;
    const GraphemeText characters(word);
    for (std::size_t i = 0; i < characters.size(); ++i)
        if (!characters.isLetter(i)) return false;
    const std::string asWritten(word);
    return !inAny(asWritten,
                  {&functionWords(), &auxiliaries(), &articles(), &pronouns(), &fillerWords()});
}

bool NoteCondenser::isNounLike(std::string_view word) {
    if (word.empty() || !startsWithUppercaseLetter(word)) return false;
    const GraphemeText characters(word);
    return !characters.isNumber(characters.size() - 1);
}

bool NoteCondenser::matchesWord(std::string_view word, const std::vector<std::string>& list) {
    const std::string lowered = lower(word);
    const std::size_t length = text::graphemeCount(lowered);
    for (const auto& entry : list) {
        if (entry == lowered) return true;
        if (length >= kMatchPrefixLength && text::graphemeCount(entry) >= kMatchPrefixLength &&
            commonPrefixLength(lowered, entry) >= kMatchPrefixLength) {
            return true;
        }
    }
    return false;
}

bool NoteCondenser::anyStartsWithNumber(const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(),
                       [](const std::string& word) { return startsWithNumber(word); });
}

std::vector<std::string> NoteCondenser::unique(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (!contains(out, line)) out.push_back(line);
    return out;
}

}  // namespace varn
