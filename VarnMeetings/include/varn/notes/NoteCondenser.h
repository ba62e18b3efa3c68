// Turns one claim taken from the transcript into terse German note lines without any language
// model: it cuts the claim into clauses, strips fillers, pronouns, articles, auxiliaries and stock
// phrases, rewrites a handful of verbs and units into note style ("500 Teilnehmern erwartet",
// "Start im März", "10 %"), builds "Beschluss: … statt …" when a decision replaces an earlier
// number and a to-do line ("Angebot schicken, bis Freitag") from a first-person commitment.
// Candidate lines come best first; the caller keeps the first that passes its checks.
// A namespace of pure operations over constant tables built once on first use (safe under
// concurrent first use); any thread, nothing throws or logs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "varn/meetings/EvidencedClaim.h"
#include "varn/notes/NumberGuard.h"
#include "varn/platform/Regex.h"

namespace varn {

class NoteCondenser {
public:
    NoteCondenser() = delete;

    // What a clause says somebody wants (plan) or must do (need).
    enum class Intent { plan, need };

    // Whether the decision participles ("beschlossen", …) leave a compressed clause.
    enum class DecisionWords { keep, drop };
    // Plain fact lines, or the lines of a decision ("Beschluss: …", a tighter word budget).
    enum class FactStyle { fact, decision };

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

    // Word budgets of a fact line and of a decision line.
    static constexpr std::size_t kFactWordBudget = 14;
    static constexpr std::size_t kDecisionWordBudget = 13;
    // The highest reduce level.
    static constexpr int kMaxLevel = 4;

    using WordSet = std::unordered_set<std::string>;
    using WordList = std::vector<std::string>;

    // The word tables (lower case).
    static const WordSet& fillerWords();
    static const WordSet& articles();
    static const WordSet& pronouns();
    static const WordSet& selfPronouns();
    static const WordSet& possessives();
    static const WordSet& auxiliaries();
    static const WordSet& wantVerbs();
    static const WordSet& mustVerbs();
    static const WordSet& opinionVerbs();
    static const WordSet& functionWords();
    static const WordSet& decisionParticiples();
    static const WordSet& planParticiples();
    static const WordSet& groundingFillers();
    static const WordSet& leadingPrepositions();
    static const WordSet& qualifiers();
    static const WordSet& separablePrefixes();
    static const WordList& todoObjectPronouns();
    static const WordList& skeletonWords();
    static const std::vector<WordList>& dropPhrases();
    static const WordList& decisionKeywords();
    static const WordList& earlierKeywords();
    // Lower-case verb form -> how it is written in a note line.
    static const std::unordered_map<std::string, Verb>& verbs();
    // Lower-case first-person verb form -> the infinitive of a to-do line.
    static const std::unordered_map<std::string, std::string>& todoVerbs();
    // Breaks a claim into clauses: ", ", "; ", ": " (with an optional connective after it) or a
    // connective ("aber", "sondern", "jedoch", "und dann") between blanks; case-insensitive.
    static const Regex& clausePattern();

    // Candidate lines for a claim of `kind`, best first, no two equal. Absent: nothing new (every
    // part is already in `evidence`, the note text) or nothing left; the empty list: the claim
    // cannot be condensed safely (also when the pattern engine gives up on its text). A to-do
    // never gives absent.
    static std::optional<std::vector<std::string>> condense(std::string_view text,
                                                            EvidencedClaim::Kind kind,
                                                            std::string_view evidence);
    // Candidate fact lines of a text, with the same meaning of absent and empty.
    static std::optional<std::vector<std::string>> facts(std::string_view text,
                                                         std::string_view evidence,
                                                         FactStyle style);
    // True when every number and every keyword of the line is found in the evidence text; false
    // when the numbers of either cannot be read.
    static bool isGrounded(std::string_view line, std::string_view evidence);
    // The text without a short leading label ("Budget: 5000 Euro" -> "5000 Euro"); a label
    // holding a digit or of more than five words stays.
    static std::string dropLabel(std::string_view text);

    // The steps, for the callers and tests that need one of them. clauses, decisionLine and
    // todoLine throw Regex::Failure(searchFailed) when the engine gives up on the text.

    static std::vector<std::string> clauses(std::string_view text);
    static std::vector<std::string> tokens(std::string_view text);
    // One white-space-separated piece without its surrounding quotes, brackets and marks; a
    // final "." stays only after a number ("3."). Absent when nothing is left.
    static std::optional<std::string> cleanToken(std::string_view piece);
    static Compressed compress(std::string_view clause, DecisionWords decisionWords);
    // `part` reduced at `level` (0 to 4; each level applies the lower ones first) against the
    // keywords of `evidence`.
    static Compressed reduce(const Compressed& part, int level, std::string_view evidence);
    static std::optional<std::string> decisionLine(std::string_view text);
    // A quantity as a note writes it: "5000 €", "10 %", "3. März", or its digits or raw text.
    static std::string quantityText(const NumberGuard::Quantity& quantity, std::string_view text);
    static std::optional<std::string> todoLine(std::string_view text);

    static bool isContentWord(std::string_view word);
    static bool isNounLike(std::string_view word);
    // The lower-cased word equals an entry, or both are at least five characters long and share
    // their first five.
    static bool matchesWord(std::string_view word, const std::vector<std::string>& list);
    static bool anyStartsWithNumber(const std::vector<std::string>& words);
    // The first of equal strings, order kept.
    static std::vector<std::string> unique(const std::vector<std::string>& lines);

private:
    // condense of a normalised text, throwing Regex::Failure.
    static std::optional<std::vector<std::string>> condensed(std::string_view normalized,
                                                             EvidencedClaim::Kind kind,
                                                             std::string_view evidence);
};

}  // namespace varn
