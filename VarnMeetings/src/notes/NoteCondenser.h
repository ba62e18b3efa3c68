// Turns one claim taken from the transcript into terse German note lines without any language
// model: it cuts the claim into clauses, strips fillers, pronouns, articles, auxiliaries and stock
// phrases, rewrites a handful of verbs and units into note style ("500 Teilnehmern erwartet",
// "Start im März", "10 %"), builds "Beschluss: … statt …" when a decision replaces an earlier
// number and a to-do line ("Angebot schicken, bis Freitag") from a first-person commitment.
// Candidate lines come best first; the caller keeps the first that passes its checks.
// A namespace of pure operations over constant tables built once on first use (safe under
// concurrent first use); any thread, nothing throws or logs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/meetings/EvidencedClaim.h"

namespace varn {

class NoteCondenser {
public:
    NoteCondenser() = delete;

    // Plain fact lines, or the lines of a decision ("Beschluss: …", a tighter word budget).
    enum class FactStyle { fact, decision };

    using WordList = std::vector<std::string>;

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
    // The words that mark a sentence as a decision (lower case; "beschlossen", "machen wir", …).
    static const WordList& decisionKeywords();
};

}  // namespace varn
