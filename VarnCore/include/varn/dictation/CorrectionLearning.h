// What a user's correction of a dictated text teaches the glossary: a word diff between the raw
// transcript and the corrected text, a test for wordings that look like a name or a term, and a
// test for words that sound alike. The glossary store applies the pairs found here
// (LocalGlossaryStore::learnCorrection); this side decides which pairs a correction teaches.
// Pure static operations over one word set built once; any thread.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "varn/core/CorrectionMapping.h"

namespace varn {

struct CorrectionLearning {
    CorrectionLearning() = delete;

    // One pair found in a correction.
    using Mapping = CorrectionMapping;

    // Which word changes of a correction may teach the glossary.
    enum class ChangeScope {
        everyChange,      // all the corrected text differs from the raw transcript in
        onlyUserChanges,  // only words the user changed in the polished text
    };

    // Where a corrected phrase stands in the corrected text.
    enum class Placement { textStart, later };

    // A diff block spanning more raw words is never learned.
    static constexpr std::size_t kMaxHeardWords = 5;
    // A term has at most this many words.
    static constexpr std::size_t kMaxTermWords = 4;
    // The phonetic similarity a weak one-word pair needs.
    static constexpr double kSoundsAlikeThreshold = 0.6;

    // The 17 German words never learned as a one-word term (casefolded).
    static const std::unordered_set<std::string>& stopWords();

    // Word tokens in text order: runs of letters, digits and "_", with "-" and "." kept inside a
    // word (so «z.B.», «E-Mail-Test» and a sentence-final «Ende.» are one token each).
    static std::vector<std::string> tokens(std::string_view text);
    // The pairs heard → canonical of the raw text's replaced word blocks, in diff order.
    static std::vector<Mapping> extract(std::string_view raw, std::string_view corrected);
    // The pairs of the correction raw → corrected that `scope` lets teach the glossary: with
    // onlyUserChanges, those whose corrected words touch a word changed from `polished`.
    static std::vector<Mapping> learnable(std::string_view raw, std::string_view polished,
                                          std::string_view corrected, ChangeScope scope);
    // Whether a phrase of one to four words looks like a name or a term (digits, hyphens,
    // «iPhone», «API», or capitalised words not at the start of the text).
    static bool looksLikeTerm(std::string_view phrase, Placement placement);
    // The similarity of the two phonetic keys reaches `threshold` (two empty keys: 1).
    static bool soundsAlike(std::string_view a, std::string_view b, double threshold);
    // The casefolded pieces of the words that the corrected text replaced or inserted.
    static std::set<std::string> changedWords(std::string_view polished,
                                              std::string_view corrected);
};

}  // namespace varn
