// Unicode text helpers on ICU. Every std::string holds UTF-8.
// "Characters" are extended grapheme clusters unless a function says scalars or UTF-16 units.
// All functions are pure and callable from any thread; invalid UTF-8 input is read with
// U+FFFD in place of each ill-formed sequence.
//
// Which class vocabulary to use: the scalar and character classes here are Unicode's own,
// named after the category or property they test (L*, Lu/Lt, Nd, N*, White_Space,
// Alphabetic), and the character classes read grapheme clusters. Use them wherever a rule is
// stated in those terms, and for every rule about characters. TextKit.h holds the word classes
// of the dictation and glossary rules (isAlpha, isWord, isSpace with U+001C-U+001F, isUpper by
// the Uppercase property, casefold with ß -> ss); use it where such a rule says "letter",
// "word character", "space" or "upper case" in that sense. Both agree where they mean the same
// (TextKit::isAlpha = isLetter, isDecimal = isDigit, isNumeric = hasNumericType); they differ
// in isSpace vs isWhiteSpace and isUpper vs isUppercaseLetter, so a rule keeps the one it has.
#pragma once

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varn::text {

// --- UTF-8 validity and scalar conversion ---
bool isValidUTF8(std::string_view text);
// Replaces each maximal ill-formed subsequence with U+FFFD (the WHATWG/Unicode practice).
std::string repairUTF8(std::string_view text);
std::u32string toScalars(std::string_view text);
std::string fromScalars(std::u32string_view scalars);
void appendUTF8(std::string& out, char32_t scalar);
std::size_t scalarCount(std::string_view text);
// The scalar at byte offset `at` (< text.size()), U+FFFD for an ill-formed sequence; moves `at`
// past it.
char32_t nextScalar(std::string_view text, std::size_t& at);

// --- UTF-16 units (where a description counts in them) ---
std::size_t utf16Length(std::string_view text);
// UTF-16 offset of a byte offset that lies on a scalar boundary.
std::size_t utf16Offset(std::string_view text, std::size_t byteOffset);
// Byte offset of a UTF-16 offset (clamped to the text; a split surrogate pair rounds down).
std::size_t byteOffsetOfUtf16(std::string_view text, std::size_t utf16Offset);

// --- Grapheme clusters ---
// Byte offsets of every cluster boundary, starting with 0 and ending with text.size().
std::vector<std::size_t> graphemeBoundaries(std::string_view text);
std::size_t graphemeCount(std::string_view text);
// The clusters themselves, in order.
std::vector<std::string> graphemes(std::string_view text);
// `length` clusters from cluster `start` (clamped to the text).
std::string graphemeSlice(std::string_view text, std::size_t start, std::size_t length);
std::string graphemePrefix(std::string_view text, std::size_t count);
std::string graphemeSuffix(std::string_view text, std::size_t count);

// --- Normalisation, equality and order ---
std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
// Texts are equal when their composed forms are equal.
bool nfcEqual(std::string_view a, std::string_view b);
// Scalar order of the composed forms (UTF-8 byte order equals scalar order).
std::strong_ordering compareNFC(std::string_view a, std::string_view b);
struct NFCLess {
    bool operator()(std::string_view a, std::string_view b) const { return compareNFC(a, b) < 0; }
};

// --- Case mapping (full mappings, root locale) ---
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// Full default case folding.
std::string caseFolded(std::string_view text);
// Case folding plus removal of diacritics (NFD, drop nonspacing marks, NFC): "Müller" -> "muller".
std::string foldCaseAndDiacritics(std::string_view text);
// Width folding: full-width and half-width forms become their ordinary forms ("ＢＵＤＧＥＴ" ->
// "BUDGET", U+3000 -> " ", half-width katakana -> katakana). Nothing else changes.
std::string foldWidth(std::string_view text);

// --- Character properties of one scalar ---
bool isLetter(char32_t c);           // general category L*
bool isDigit(char32_t c);            // Nd
bool isNumber(char32_t c);           // N*
bool isAlphanumeric(char32_t c);     // L*, M*, N*
bool isUppercaseLetter(char32_t c);  // Lu / Lt
bool isLowercaseLetter(char32_t c);  // Ll
bool isPunctuation(char32_t c);      // P*
bool isSymbol(char32_t c);           // S*
bool isMark(char32_t c);             // M*
bool isWhiteSpace(char32_t c);       // the White_Space property (includes line breaks)
bool isBlank(char32_t c);            // Zs and the tab
bool isNewline(char32_t c);          // U+000A..U+000D, U+0085, U+2028, U+2029
// A surrogate code point (U+D800..U+DFFF): half of a UTF-16 pair, no character of its own; a
// rule that walks UTF-16 units steps around it.
inline constexpr bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}
// The Alphabetic property (letters, letter numbers such as Roman numerals, Other_Alphabetic).
bool isAlphabetic(char32_t c);
// Any Unicode numeric type (decimal, digit or numeric): 7, ², ½, 五.
bool hasNumericType(char32_t c);
// Numeric type decimal or digit, not numeric: 7, ², ① but not ½ or 五.
bool hasDigitValue(char32_t c);

// --- Characters (grapheme clusters) ---
// A character is classed by its first scalar, except for its case (below).
// The first scalar; U+FFFD for an ill-formed start, U+0000 for the empty text.
char32_t firstScalar(std::string_view text);
bool isWhitespaceCharacter(std::string_view character);  // White_Space, line breaks included
// "Letter" has two readings: the Alphabetic property (the meeting word routines and the
// snippet and dictation filters) and the letter categories L* (the glossary's rules).
bool isAlphabeticCharacter(std::string_view character);
bool isLetterCharacter(std::string_view character);
bool isNumberCharacter(std::string_view character);  // any Unicode numeric type
// Case of a whole character: one scalar by its own Uppercase (Lowercase) property; otherwise
// upper (lower) case when upper-casing (lower-casing) leaves it unchanged as composed text while
// it has case at all. A character without case is neither.
bool isUppercaseCharacter(std::string_view character);
bool isLowercaseCharacter(std::string_view character);

// --- Trimming ---
// Blanks: the space separators (Zs) and the tab; line breaks stay.
std::string_view trimBlanks(std::string_view text);
// White space and line breaks (the White_Space property).
std::string_view trimWhitespace(std::string_view text);
bool isBlankOnly(std::string_view text);       // empty or only blanks
bool isWhitespaceOnly(std::string_view text);  // empty or only White_Space
// Split at White_Space (line breaks included), empty pieces dropped, joined with one blank.
std::string collapseWhitespace(std::string_view text);

// --- ASCII helpers (no ICU) ---
bool isAscii(std::string_view text);
std::string asciiLowercased(std::string_view text);
bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
std::vector<std::string> split(std::string_view text, char separator);

// --- Numbers as text ---
// Shortest decimal that reads back as the same double, with at least one digit after the
// point for whole values ("3.0", "12.25", "-1.5"). `exponentBelow` > 0 switches to exponent
// form ("1e-05") for magnitudes below it; 0 never uses exponent form.
std::string shortestDecimal(double value, double exponentBelow = 0.0001);
// Parses a whole decimal number (optional sign, digits only, no blanks).
bool parseInt64(std::string_view text, long long& out);

}  // namespace varn::text
