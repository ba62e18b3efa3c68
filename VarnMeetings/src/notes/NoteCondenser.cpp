/*
 * Condenses a claim in two stages: the text is first normalised, then handled by its kind, where
 * facts and decisions share one pipeline and a to-do goes to its own line builder. The pipeline
 * compresses each clause, discards what the note already says or what cannot be shortened
 * reliably, and then renders the rest at rising levels of reduction, so that later candidates are
 * mostly shorter and poorer. Absent and empty results mean different things and must be passed on
 * unchanged through each step. A failure of the pattern engine ends as an empty list or as "not
 * grounded" and does not reach the caller.
 */
#include "NoteCondenser.h"

#include <algorithm>

#include "NoteCondenserSteps.h"
#include "varn/meetings/WordRoutines.h"
#include "varn/notes/NoteStyle.h"
#include "varn/platform/Text.h"
#include "varn/platform/Words.h"

namespace varn {

using condenser::anyStartsWithNumber;
using condenser::clauses;
using condenser::compress;
using condenser::Compressed;
using condenser::DecisionWords;
using condenser::groundingFillers;
using condenser::Intent;
using condenser::kMaxLevel;
using condenser::reduce;
using condenser::unique;

namespace {

// Characters a line keyword must share with a note keyword to be grounded there.
constexpr std::size_t kGroundingPrefixLength = 4;
// A label before ":" with more words than this is part of the text.
constexpr std::size_t kMaxLabelWords = 5;
// Word budgets of a fact line and of a decision line.
constexpr std::size_t kFactWordBudget = 14;
constexpr std::size_t kDecisionWordBudget = 13;

using text::joined;

// Without its final sentence marks.
std::string withoutFinalMarks(std::string text) {
    // One mark goes per pass, so mixed endings such as "?!…" disappear completely. The ellipsis is
    // tested as a string because it takes three bytes in UTF-8, which is also why the resize
    // subtracts 3.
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

std::size_t wordCountOf(const std::vector<Compressed>& parts) {
    std::size_t count = 0;
    for (const auto& part : parts)
        count += static_cast<std::size_t>(NoteStyle::wordCount(joined(part.tokens)));
    return count;
}

// condense of a normalised text, throwing Regex::Failure.
std::optional<std::vector<std::string>> condensed(std::string_view normalized,
                                                  EvidencedClaim::Kind kind,
                                                  std::string_view evidence) {
    switch (kind) {
        case EvidencedClaim::Kind::fact:
            return NoteCondenser::facts(normalized, evidence, NoteCondenser::FactStyle::fact);
        case EvidencedClaim::Kind::decision: {
            std::vector<std::string> lines;
            // The line from decisionLine goes first because order is rank; the general lines
            // follow as alternatives, and unique removes one that repeats it.
            if (auto line = condenser::decisionLine(normalized)) lines.push_back(std::move(*line));
            // An empty list from facts still enters this branch, so without a decision line the
            // result stays empty. Only an absent result reaches the check below, where a decision
            // line alone is enough for an answer.
            if (auto more = NoteCondenser::facts(normalized, evidence,
                                                 NoteCondenser::FactStyle::decision)) {
                lines.insert(lines.end(), more->begin(), more->end());
                return unique(lines);
            }
            if (lines.empty()) return std::nullopt;
            return lines;
        }
        case EvidencedClaim::Kind::todo:
            if (auto line = condenser::todoLine(normalized))
                return std::vector<std::string>{std::move(*line)};
            return std::vector<std::string>{};
    }
    return std::vector<std::string>{};
}

}  // namespace

std::optional<std::vector<std::string>> NoteCondenser::condense(std::string_view text,
                                                                EvidencedClaim::Kind kind,
                                                                std::string_view evidence) {
    // Whitespace is collapsed first because dropLabel splits the label at plain spaces to count
    // its words.
    const std::string normalized = dropLabel(withoutFinalMarks(text::collapseWhitespace(text)));
    try {
        return condensed(normalized, kind, evidence);
    } catch (const Regex::Failure&) {
        return std::vector<std::string>{};  // what cannot be read cannot be condensed safely
    }
}

std::optional<std::vector<std::string>> NoteCondenser::facts(std::string_view text,
                                                             std::string_view evidence,
                                                             FactStyle style) {
    const DecisionWords decisionWords =
        style == FactStyle::decision ? DecisionWords::drop : DecisionWords::keep;
    std::vector<Compressed> parts;
    std::vector<std::string> clauseTexts;
    // facts can also be called directly, so it turns a failure of the clause pattern into the
    // empty list itself instead of relying on condense.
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
    // Without note text the filter must not run: isGrounded is true for a part with neither
    // numbers nor keywords, so such a part would vanish although no note contains it. Parts
    // already noted go before the unsafe check, so they cannot cause the claim to be rejected.
    if (!evidence.empty()) {
        std::erase_if(parts, [&](const Compressed& part) {
            return isGrounded(joined(part.tokens), evidence);
        });
        if (parts.empty()) return std::nullopt;
    }
    // An unsafe clause with a number rejects the whole claim, since a line without that number
    // would hide a figure. This has to run before the erase below, which drops the remaining
    // unsafe clauses one by one and keeps their neighbours.
    for (const auto& part : parts) {
        if (part.unsafe && anyStartsWithNumber(part.tokens)) return std::vector<std::string>{};
    }
    std::erase_if(parts, [](const Compressed& part) { return part.unsafe; });
    if (parts.empty()) return std::vector<std::string>{};

    // Group 0 holds all parts. With several parts, the first one that has a number also forms a
    // group of its own, a fallback that saves the figure when the full line is too long.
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
    // The harshest level waits until both groups have been tried at the milder ones. With two
    // groups and a kMaxLevel of 4 the order is (0,0) to (0,3), (1,0) to (1,3), then (0,4) and
    // (1,4), so a well-worded number clause ranks above a skeleton of the whole claim.
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (int level = 0; level < kMaxLevel; ++level)
            candidates.push_back({g, level});
    }
    for (std::size_t g = 0; g < groups.size(); ++g)
        candidates.push_back({g, kMaxLevel});

    // The budget covers the clause words only; "Beschluss: " and "Offen: " are added afterwards
    // and not counted.
    const std::size_t budget = style == FactStyle::decision ? kDecisionWordBudget : kFactWordBudget;
    std::vector<std::string> lines;
    for (const auto& candidate : candidates) {
        std::vector<Compressed> reduced;
        for (const auto& part : groups[candidate.group]) {
            Compressed r = reduce(part, candidate.level, evidence);
            if (!r.tokens.empty()) reduced.push_back(std::move(r));
        }
        // Clauses without a number are dropped from the back until the budget is met. With 6, 5
        // and 7 words, a budget of 14 and a number in the second clause, the last one goes and 11
        // words remain. The loop also stops at a single clause or when each one left has a number,
        // so a line can still exceed the budget.
        while (wordCountOf(reduced) > budget && reduced.size() >= 2) {
            auto victim = std::find_if(reduced.rbegin(), reduced.rend(), [](const Compressed& p) {
                return !anyStartsWithNumber(p.tokens);
            });
            if (victim == reduced.rend()) break;
            // A reverse iterator's base lies one element past the one it refers to, so stepping on
            // by one first gives the forward iterator to the victim itself.
            reduced.erase(std::next(victim).base());
        }
        std::vector<std::string> pieces;
        for (const auto& part : reduced)
            pieces.push_back(joined(part.tokens));
        const std::string lineText = joined(pieces, ", ");
        if (lineText.empty()) continue;
        // The decision style wins over an open need: "Offen: " appears only on fact lines, and one
        // clause with that intent marks the whole line.
        if (style == FactStyle::decision) {
            lines.push_back("Beschluss: " + lineText);
        } else if (std::any_of(reduced.begin(), reduced.end(),
                               [](const Compressed& p) { return p.intent == Intent::need; })) {
            lines.push_back(capitalizedFirst("Offen: " + lineText));
        } else {
            lines.push_back(capitalizedFirst(lineText));
        }
    }
    // A level that changes nothing yields the same text again; keeping the first occurrence
    // preserves the ranking.
    return unique(lines);
}

bool NoteCondenser::isGrounded(std::string_view line, std::string_view evidence) {
    try {
        const auto lineQuantities = NumberGuard::quantities(line);
        // Numbers are compared by value alone, and one that is missing settles the answer before
        // any keyword is looked at.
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
    // A line without keywords rests on its numbers, which have all been found by now.
    if (lineKeywords.empty()) return true;
    const auto evidenceKeywords = keywords(evidence);
    for (const auto& keyword : lineKeywords) {
        if (groundingFillers().contains(keyword)) continue;
        // The shared prefix lets inflected forms match, as "halle" and "hallen" share five
        // characters. A keyword shorter than four characters needs an equal word.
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
    // A digit before the colon suggests a time or figure: "Um 14:30 Uhr" would otherwise be cut to
    // "30 Uhr". In "Start: 14:30 Uhr" only the first colon counts, so "14:30 Uhr" remains.
    for (char32_t c : text::toScalars(label)) {
        if (text::hasNumericType(c)) return std::string(text);
    }
    std::size_t labelWords = 0;
    for (const auto& piece : text::split(label, ' '))
        if (!piece.empty()) ++labelWords;
    if (labelWords > kMaxLabelWords) return std::string(text);
    // Nothing may be left, as for "Budget:"; a fact claim then has no clauses and ends as absent.
    return std::string(text::trimBlanks(text.substr(colon + 1)));
}

}  // namespace varn
