// Decides without any model whether a claim says only what its quotes say: the quotes stand in
// their segments at those segments' times and with their speakers, and every number and weekday
// of the claim stands in a quote with the same unit, bound to the same subject words, with the
// same negation and not corrected later in the same speech. A claim from a typed note may hold
// only numbers of that note. Also the reading of numbers in German and English text (quantities,
// number spans) that the rest of note synthesis shares.
// A namespace of pure operations: the patterns and tables are built once on first use (safe
// under concurrent first use); every operation may run on any thread at the same time and reads
// ill-formed UTF-8 as U+FFFD. verify never throws: a claim whose texts the pattern engine gives
// up on (a number too long for it, say) is unverifiable, a violation. The operations that read
// numbers or clauses throw Regex::Failure(searchFailed) then, so that no caller takes such a text
// for one without numbers. Positions and lengths are UTF-16 code units.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "varn/meetings/EvidencedClaim.h"
#include "varn/meetings/MeetingNote.h"
#include "varn/meetings/TranscriptSegment.h"

namespace varn {

class NumberGuard {
public:
    NumberGuard() = delete;

    // Names this set of checks in every summary's guardVersion.
    static constexpr std::string_view kVersion = "numberguard-claim-binding-v1";
    // Evidence times may lie this far (seconds) outside their segment's times.
    static constexpr double kTimeTolerance = 0.5;
    // Characters (grapheme clusters) of segment text after a quote that still count as its
    // context.
    static constexpr std::size_t kQuoteContextCharacters = 200;
    // A number followed by a dot is an ordinal ("am 3. März") only with at most this many digits.
    static constexpr std::size_t kMaxOrdinalDigits = 2;

    // One number read from a text.
    struct Quantity {
        std::string value;                // digits, at most one "." before the decimal digits
        std::optional<std::string> unit;  // canonical unit, absent when none is known
        std::string raw;                  // the whole match, euro sign and trailing word included
        std::size_t location = 0;         // start of the match

        bool operator==(const Quantity&) const = default;
    };

    // One number with its position.
    struct NumberSpan {
        std::string value;
        std::optional<std::string> unit;
        std::size_t location = 0;
        std::size_t length = 0;
        std::string text;

        bool operator==(const NumberSpan&) const = default;
        std::size_t hashValue() const;
    };

    // The outcome of one failed check, with its German description.
    class Violation {
    public:
        // Declared from the lowest to the highest stage of the number checks where they have one
        // (numberNotInEvidence .. superseded).
        enum class Kind {
            unknownSegment,
            quoteNotInSegment,
            quoteOutsideSegmentTime,
            speakerMismatch,
            numberNotInEvidence,
            unitMismatch,
            claimBinding,
            negationMismatch,
            superseded,
            numberNotInNote,
            missingEvidence,
            unverifiable,  // the pattern engine gave up on the claim's or the evidence's text
        };

        // For missingEvidence and unverifiable the text is empty.
        Violation(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
        static Violation missingEvidence() { return Violation(Kind::missingEvidence, {}); }
        static Violation unverifiable() { return Violation(Kind::unverifiable, {}); }

        Kind kind() const { return kind_; }
        // The segment id, speaker id, number as written or weekday the violation names.
        const std::string& text() const { return text_; }
        // The German text shown to the user ("Zahl 15 Euro steht nicht im Beleg").
        std::string description() const;

        bool operator==(const Violation&) const = default;

    private:
        Kind kind_;
        std::string text_;
    };

    // Which clause-break pattern cuts a text: the claim's, or the quote's (which also breaks at
    // ":" and at "stattdessen").
    enum class ClauseRule { claim, quote };

    // One clause of a text: its text (untrimmed) and its bounds.
    struct Clause {
        std::string text;
        std::size_t start = 0;
        std::size_t end = 0;

        bool operator==(const Clause&) const = default;
    };

    // The checks of one claim against the meeting's segments (in the echo-merge order) and notes;
    // empty when the claim passes. Never throws.
    static std::vector<Violation> verify(const EvidencedClaim& claim,
                                         const std::vector<TranscriptSegment>& segments,
                                         const std::vector<MeetingNote>& notes);

    // These two, clauses, evidenceBindingWords, isSuperseded and weekdayViolations throw
    // Regex::Failure(searchFailed) when the engine gives up on a text.
    static std::vector<Quantity> quantities(std::string_view text);
    static std::vector<NumberSpan> numberSpans(std::string_view text);
    // True when a word of the text (as words() cuts it) is a negation word; "don't" splits into
    // "don" and "t" and is none, "dont" is one.
    static bool hasNegation(std::string_view text);

    // Lower case, in calendar order; the note condenser reads them too.
    static const std::vector<std::string>& weekdayNames();
    static const std::vector<std::string>& monthNames();

    // The steps of the checks, for the callers and tests that need one of them.

    // The canonical unit of a word by the unit table ("Stunden" -> "h", "kms" -> none).
    static std::optional<std::string> normalizedUnit(std::string_view word);
    static std::vector<Clause> clauses(std::string_view text, ClauseRule rule);
    // The keywords of a text without the words that name a unit: the subject words of a number.
    static std::vector<std::string> bindingWords(std::string_view text);
    // The segment text that follows the quote of `evidence` (at most kQuoteContextCharacters);
    // empty when the segment is unknown or the quote is not in it.
    static std::string quoteContext(const Evidence& evidence,
                                    const std::vector<TranscriptSegment>& segments);
    // The binding words of clause `index`, with those of an earlier clause after a "sondern" or
    // a bare self-correction.
    static std::vector<std::string> evidenceBindingWords(std::size_t index,
                                                         const std::vector<Clause>& clauses,
                                                         std::string_view text);
    // True when the speaker corrected `candidate` (a quantity of clause `index`, located within
    // that clause) later in the text.
    static bool isSuperseded(const Quantity& candidate, std::size_t index,
                             const std::vector<Clause>& clauses);
    // The weekday checks of a transcript claim.
    static std::vector<Violation> weekdayViolations(const EvidencedClaim& claim,
                                                    const std::vector<TranscriptSegment>& segments);
};

}  // namespace varn

template <>
struct std::hash<varn::NumberGuard::NumberSpan> {
    std::size_t operator()(const varn::NumberGuard::NumberSpan& value) const {
        return value.hashValue();
    }
};
