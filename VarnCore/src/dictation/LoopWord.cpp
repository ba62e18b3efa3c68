/*
 * Rules words out step by step: the word is casefolded and looked up only once it is known to be
 * non-empty and all letters, so entries in the set must be stored casefolded.
 */
#include "LoopWord.h"

#include "varn/platform/TextKit.h"

namespace varn {

const std::unordered_set<std::string>& LoopWord::numberWords() {
    static const std::unordered_set<std::string> words{
        "null", "eins", "zwei", "zwo",   "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun",
        "zero", "one",  "two",  "three", "four", "five", "six",  "seven", "eight",  "nine",
    };
    return words;
}

bool LoopWord::isCollapsible(std::string_view word) {
    return !word.empty() && !TextKit::hasNonLetter(word) &&
           !numberWords().contains(TextKit::casefold(word));
}

}  // namespace varn
