// Which word a recogniser's repetition loop may be collapsed to: one rule for the local clean-up
// and for live transcription, so a dictated count («eins eins eins eins», «1 1 1 1», a phone
// number read digit by digit) survives both. A stutter of a plain word («ja ja ja ja») may go.
// Stateless; the number words are built once on first use (safe under concurrent first use) and
// read-only afterwards, so it may be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace varn {

struct LoopWord {
    LoopWord() = delete;

    // The 21 casefolded number words, German and English, zero to nine ("zwo" included).
    static const std::unordered_set<std::string>& numberWords();

    // True when a run of `word` may become one word: it is not empty, holds only letters
    // (TextKit::hasNonLetter is false, so digits and fractions keep their run) and its casefolded
    // form is no number word.
    static bool isCollapsible(std::string_view word);
};

}  // namespace varn
