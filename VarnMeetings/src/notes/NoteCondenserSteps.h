// The steps of NoteCondenser and the word tables they read: cutting a claim into clauses and
// tokens, compressing one clause and reducing it in levels, the decision and to-do lines, and
// the small word tests they share. Shared by the condenser's sources and its tests only.
// Pure functions over constant tables built once on first use (safe under concurrent first
// use); any thread. Only clauses, decisionLine and todoLine throw: Regex::Failure
// (searchFailed) when the pattern engine gives up on the text.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "NoteCondenser.h"
#include "varn/notes/NumberGuard.h"
#include "varn/platform/Regex.h"

namespace varn::condenser {

using WordSet = std::unordered_set<std::string>;
using WordList = NoteCondenser::WordList;

// What a clause says somebody wants (plan) or must do (need).
enum class Intent { plan, need };

// Whether the decision participles ("beschlossen", …) leave a compressed clause.
enum class DecisionWords { keep, drop };

// The outcome of compressing one clause.
struct Compressed {
    std::vector<std::string> tokens;  // the words of the note line, in order
    // "ich" or "wir" stood next to a kept content word that is no known verb form.
    bool unsafe = false;
    std::optional<Intent> intent;

    bool operator==(const Compressed&) const = default;
};

// One row of the verb table.
struct Verb {
    std::optional<std::string> word;       // the word standing for the verb in the note line
    bool atEnd = false;                    // that word goes to the end, else to the front
    std::unordered_set<std::string> drop;  // removed when within two tokens after the verb
};

// The highest reduce level.
inline constexpr int kMaxLevel = 4;

// --- The word tables (lower case), and the pattern that cuts clauses ---

const WordSet& fillerWords();
const WordSet& articles();
const WordSet& pronouns();
const WordSet& selfPronouns();
const WordSet& possessives();
const WordSet& auxiliaries();
const WordSet& wantVerbs();
const WordSet& mustVerbs();
const WordSet& opinionVerbs();
const WordSet& functionWords();
const WordSet& decisionParticiples();
const WordSet& planParticiples();
const WordSet& groundingFillers();
const WordSet& leadingPrepositions();
const WordSet& qualifiers();
const WordSet& separablePrefixes();
const WordList& todoObjectPronouns();
const WordList& skeletonWords();
const std::vector<WordList>& dropPhrases();
const WordList& earlierKeywords();
// Lower-case verb form -> how it is written in a note line.
const std::unordered_map<std::string, Verb>& verbs();
// Lower-case first-person verb form -> the infinitive of a to-do line.
const std::unordered_map<std::string, std::string>& todoVerbs();
// Breaks a claim into clauses: ", ", "; ", ": " (with an optional connective after it) or a
// connective ("aber", "sondern", "jedoch", "und dann") between blanks; case-insensitive.
const Regex& clausePattern();

// --- Word tests ---

// Lower case, composed.
std::string lower(std::string_view word);
// The first scalar's general category: Ll; Lu or Lt; a numeric type.
bool startsLowercase(std::string_view word);
bool startsWithUppercaseLetter(std::string_view word);
bool startsWithNumber(std::string_view word);
bool contains(const WordList& list, std::string_view word);
bool inAny(const std::string& word, std::initializer_list<const WordSet*> sets);

bool isContentWord(std::string_view word);
bool isNounLike(std::string_view word);
// The lower-cased word equals an entry, or both are at least five characters long and share
// their first five.
bool matchesWord(std::string_view word, const std::vector<std::string>& list);
bool anyStartsWithNumber(const std::vector<std::string>& words);
// The first of equal strings, order kept.
std::vector<std::string> unique(const std::vector<std::string>& lines);

// --- Clauses and their compression ---

std::vector<std::string> clauses(std::string_view text);
std::vector<std::string> tokens(std::string_view text);
// One white-space-separated piece without its surrounding quotes, brackets and marks; a
// final "." stays only after a number ("3."). Absent when nothing is left.
std::optional<std::string> cleanToken(std::string_view piece);
Compressed compress(std::string_view clause, DecisionWords decisionWords);
// `part` reduced at `level` (0 to kMaxLevel; each level applies the lower ones first) against
// the keywords of `evidence`.
Compressed reduce(const Compressed& part, int level, std::string_view evidence);

// --- Decision and to-do lines ---

std::optional<std::string> decisionLine(std::string_view text);
// A quantity as a note writes it: "5000 €", "10 %", "3. März", or its digits or raw text.
std::string quantityText(const NumberGuard::Quantity& quantity, std::string_view text);
std::optional<std::string> todoLine(std::string_view text);

}  // namespace varn::condenser
