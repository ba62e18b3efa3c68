// The character classes, upper-case tests, digit runs and case fold that all text code shares,
// so every component agrees on what counts as a letter, a digit, a word character or a blank.
// ASCII scalars are decided by fixed ranges; only scalars above U+007F consult the Unicode
// tables. Stateless; callable from any thread. UTF-8 input that is ill-formed is read with
// U+FFFD in place of each bad sequence (a scalar of none of the classes).
//
// Use these for the word rules of dictation and the glossary (word characters, upper-case
// starts, digit runs, the case fold of keys). Rules stated in Unicode's own categories and
// properties, and every rule about whole characters (grapheme clusters), use Text.h, whose
// opening says where the two vocabularies agree and where they differ.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varn {

struct TextKit {
    TextKit() = delete;

    // --- One scalar ---
    // ASCII A-Z, a-z; otherwise the letter categories (Lu, Ll, Lt, Lm, Lo).
    static bool isAlpha(char32_t c);
    // ASCII 0-9; otherwise decimal numbers (Nd).
    static bool isDecimal(char32_t c);
    // ASCII 0-9; otherwise any scalar with a numeric type (decimal, digit or numeric).
    static bool isNumeric(char32_t c);
    static bool isAlnum(char32_t c);
    // isAlnum plus the underscore.
    static bool isWord(char32_t c);
    // Letters and the numeric scalars that are not decimal digits (superscripts, fractions,
    // Roman numerals); ASCII digits are not letterish.
    static bool isLetterish(char32_t c);
    static bool isUpper(char32_t c);  // ASCII A-Z; otherwise the Uppercase property
    static bool isLower(char32_t c);  // ASCII a-z; otherwise the Lowercase property
    // ASCII U+0009-U+000D, U+001C-U+001F and the space; otherwise the White_Space property.
    static bool isSpace(char32_t c);

    // --- Strings and scalar sequences ---
    // Not empty and every scalar isAlpha.
    static bool isAlphaString(std::string_view text);
    // Not empty and every scalar isAlnum.
    static bool isAlnumString(std::u32string_view scalars);
    static bool isAlnumString(std::string_view text);
    // Some scalar is not isAlpha; false for the empty text.
    static bool hasNonLetter(std::string_view text);
    // No lower-case scalar and at least one upper-case one; scalars of neither kind are ignored.
    static bool isUpperString(std::string_view text);
    // The first scalar is upper-case; false when empty.
    static bool startsUpper(std::u32string_view scalars);
    static bool startsUpper(std::string_view text);
    // The maximal runs of decimal digits (isDecimal), in order.
    static std::vector<std::string> digitRuns(std::u32string_view scalars);
    static std::vector<std::string> digitRuns(std::string_view text);
    // Full lower-casing, then every U+00DF and U+1E9E replaced by "ss"; nothing else is folded
    // (no accent removal, no compatibility forms).
    static std::string casefold(std::string_view text);
};

}  // namespace varn
