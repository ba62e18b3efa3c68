// The guard that decides whether a language model's rewrite of dictated text may replace that
// text, and the word lists it shares with the meeting notes' number guard: the negation words and
// the spoken self-correction markers. Each check compares the model output with its input and
// gives a short reason code when the output must not be used ("leer", "codeblock", "markup",
// "einleitung", "negation", "number", "length+", "length", "neue Zahlen …"), or nothing.
// A namespace of pure static operations over constants built once on first use (safe under
// concurrent first use) and read-only afterwards; every operation may run on any thread at the
// same time. The checks never fail: one whose texts the pattern engine gives up on refuses the
// output with its own reason. The helpers protectedText, numbers and hasSelfCorrection throw
// Regex::Failure(searchFailed) then. Positions are UTF-16 offsets.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "varn/platform/Regex.h"
#include "varn/platform/UTF16Text.h"

namespace varn {

class ContentGuard {
public:
    ContentGuard() = delete;

    // A reason code, or nothing when the output may be used.
    using Reason = std::optional<std::string>;

    // Words right before the first self-correction marker that count as the given-up wording.
    static constexpr std::size_t correctedSpan = 6;
    // The share of content words a whole polished text may lose.
    static constexpr double kPolishMaxLoss = 0.35;
    // Words other than fillers that the polish of an input of fillers only may hold.
    static constexpr std::size_t kMaxWordsAfterFillers = 3;

    // The 15 lower-case negation words, German and English ("don't" with the ASCII apostrophe).
    // Membership is exact equality with a token that is already lower-cased.
    static const std::unordered_set<std::string>& negations();

    // Spoken self-correction markers ("um zehn, nein, um elf"): the 15 phrases as whole words, in
    // any letter case, as one capturing group between two word boundaries.
    static const Regex& correctionMarkers();

    // The 19 lower-case filler words that are no content when the length of an input is measured.
    static const std::unordered_set<std::string>& lengthFillers();
    // The 15 lower-case opening phrases a model puts in front of its answer, in test order.
    static const std::vector<std::string>& preambles();
    // The six prompt tags without their closing ">", in test order.
    static const std::vector<std::string>& promptTags();

    // hallucinationViolation, then guardViolation, then lengthViolation with kPolishMaxLoss.
    static Reason validatePolish(std::string_view raw, std::string_view polished);
    // "leer", "codeblock", "markup" or "einleitung".
    static Reason hallucinationViolation(std::string_view raw, std::string_view polished);
    // "negation" or "number": the output lost a negation word or a digit run of the protected
    // input.
    static Reason guardViolation(std::string_view raw, std::string_view polished);
    // "length+" or "length"; `maxLoss` is the share of content words that may be lost. An input
    // of fillers only is never too short; its polish gives "number" when it holds a digit and
    // "length+" when it holds more than kMaxWordsAfterFillers words that are no fillers.
    static Reason lengthViolation(std::string_view raw, std::string_view polished, double maxLoss);
    // "leer", or "neue Zahlen " and the new digit runs of a rewrite that follows a spoken
    // instruction ("neue Zahlen 12,7"); "neue Zahlen " alone when the digit runs cannot be read.
    static Reason rewriteViolation(std::string_view source, std::string_view output,
                                   std::string_view instruction);

    // The part of the input that a polish must keep: without the words the speaker took back
    // (up to correctedSpan words before the first marker, everything before "vergiss", the
    // markers and what lies between them). The text itself when it holds no marker.
    static std::string protectedText(std::string_view text);
    // The digit runs of the text in order, repeats kept, after thousands separators are removed
    // ("1.000" gives "1000").
    static std::vector<std::string> numbers(std::string_view text);

    // True when correctionMarkers() matches anywhere in the text.
    static bool hasSelfCorrection(std::string_view text);
    static bool hasSelfCorrection(const UTF16Text& text);
};

}  // namespace varn
