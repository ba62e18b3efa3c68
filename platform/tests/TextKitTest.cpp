/*
 * Pins down which code points each TextKit class takes in, then how the string-level helpers build
 * on such classes. A table of hand-picked scalars covers the places where the classes part, and a
 * sweep over ASCII covers the range where they have a simple definition. The remaining tests pass
 * whole strings, as UTF-8 and for some helpers also as UTF-32, through the predicates, the digit
 * splitter and case folding. The tests share no state and can run in any order.
 */
#include "varn/platform/TextKit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace varn {
namespace {

using Predicate = std::function<bool(char32_t)>;

// One row of the scalar table. The predicate is held as a std::function so that different
// functions fit in one vector; a name put there must not be overloaded, or the conversion is
// ambiguous. The name goes into the failure message and plays no part in the check.
struct ScalarCase {
    const char* name;
    Predicate predicate;
    char32_t scalar;
    bool expected;
};

// The rows differ by small steps: "_" is a word character but not alphanumeric, and "²" is numeric
// and letterish but neither decimal nor alphabetic. Letterish takes alphanumerics that are not
// decimal digits, so "½" passes while "7" and "٣" fail. isSpace is wider than Unicode's
// White_Space property, which leaves out U+001C and U+001F.
TEST(TextKitTest, ScalarClasses) {
    const std::vector<ScalarCase> cases = {
        {"isWord _", TextKit::isWord, U'_', true},
        {"isWord -", TextKit::isWord, U'-', false},
        {"isWord é", TextKit::isWord, U'\u00E9', true},
        {"isWord ²", TextKit::isWord, U'\u00B2', true},
        {"isAlnum _", TextKit::isAlnum, U'_', false},
        {"isAlnum Ⅻ", TextKit::isAlnum, U'\u216B', true},
        {"isAlnum combining acute", TextKit::isAlnum, U'\u0301', false},
        {"isLetterish 7", TextKit::isLetterish, U'7', false},
        {"isLetterish ²", TextKit::isLetterish, U'\u00B2', true},
        {"isLetterish ٣", TextKit::isLetterish, U'\u0663', false},
        {"isLetterish ß", TextKit::isLetterish, U'\u00DF', true},
        {"isLetterish ½", TextKit::isLetterish, U'\u00BD', true},
        {"isDecimal ٣", TextKit::isDecimal, U'\u0663', true},
        {"isDecimal ²", TextKit::isDecimal, U'\u00B2', false},
        {"isNumeric ²", TextKit::isNumeric, U'\u00B2', true},
        {"isNumeric 5", TextKit::isNumeric, U'5', true},
        {"isNumeric a", TextKit::isNumeric, U'a', false},
        {"isAlpha ʰ (Lm)", TextKit::isAlpha, U'\u02B0', true},
        {"isAlpha 中 (Lo)", TextKit::isAlpha, U'\u4E2D', true},
        {"isAlpha ǅ (Lt)", TextKit::isAlpha, U'\u01C5', true},
        {"isAlpha 1", TextKit::isAlpha, U'1', false},
        {"isAlpha ²", TextKit::isAlpha, U'\u00B2', false},
        {"isUpper Ä", TextKit::isUpper, U'\u00C4', true},
        {"isUpper ẞ", TextKit::isUpper, U'\u1E9E', true},
        {"isUpper Ⓐ (Other_Uppercase)", TextKit::isUpper, U'\u24B6', true},
        {"isUpper a", TextKit::isUpper, U'a', false},
        {"isLower ß", TextKit::isLower, U'\u00DF', true},
        {"isLower ª (Other_Lowercase)", TextKit::isLower, U'\u00AA', true},
        {"isLower Z", TextKit::isLower, U'Z', false},
        {"isSpace U+001F", TextKit::isSpace, U'\u001F', true},
        {"isSpace U+001C", TextKit::isSpace, U'\u001C', true},
        {"isSpace U+0085", TextKit::isSpace, U'\u0085', true},
        {"isSpace U+00A0", TextKit::isSpace, U'\u00A0', true},
        {"isSpace U+2003", TextKit::isSpace, U'\u2003', true},
        {"isSpace U+2028", TextKit::isSpace, U'\u2028', true},
        {"isSpace U+200B", TextKit::isSpace, U'\u200B', false},
        {"isSpace U+0008", TextKit::isSpace, U'\u0008', false},
        {"isSpace x", TextKit::isSpace, U'x', false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.predicate(c.scalar), c.expected) << c.name;
    }
}

// Within ASCII some classes coincide: numeric equals decimal, letterish equals alphabetic, and "_"
// is all that separates isWord from isAlnum. The scalar is cast to int for the message so that a
// failure shows its code, control characters included.
TEST(TextKitTest, AsciiRangesAgreeWithTheirDefinition) {
    for (char32_t c = 0; c < 0x80; ++c) {
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        const bool digit = c >= '0' && c <= '9';
        EXPECT_EQ(TextKit::isAlpha(c), upper || lower) << int(c);
        EXPECT_EQ(TextKit::isUpper(c), upper) << int(c);
        EXPECT_EQ(TextKit::isLower(c), lower) << int(c);
        EXPECT_EQ(TextKit::isDecimal(c), digit) << int(c);
        EXPECT_EQ(TextKit::isNumeric(c), digit) << int(c);
        EXPECT_EQ(TextKit::isAlnum(c), upper || lower || digit) << int(c);
        EXPECT_EQ(TextKit::isWord(c), upper || lower || digit || c == '_') << int(c);
        EXPECT_EQ(TextKit::isLetterish(c), upper || lower) << int(c);
    }
}

TEST(TextKitTest, StringPredicates) {
    // Digits and punctuation are ignored, but one upper-case letter is required: "ABC1" passes and
    // "123" fails. A single lower-case letter, such as the final "ß", is enough to fail.
    EXPECT_TRUE(TextKit::isUpperString("ABC1"));
    EXPECT_TRUE(TextKit::isUpperString("ÄRGER, OK!"));
    EXPECT_FALSE(TextKit::isUpperString("ABCd"));
    EXPECT_FALSE(TextKit::isUpperString("ÄRGEß"));
    EXPECT_FALSE(TextKit::isUpperString("123"));
    EXPECT_FALSE(TextKit::isUpperString(""));

    EXPECT_TRUE(TextKit::isAlphaString("Straße"));
    EXPECT_FALSE(TextKit::isAlphaString("abc1"));
    EXPECT_FALSE(TextKit::isAlphaString(""));
    EXPECT_FALSE(TextKit::isAlphaString("ab\xFF"));  // ill-formed byte reads as U+FFFD

    // Both encodings must give the same answer. A default string_view has a null data pointer and
    // length zero, so it must count as empty without being read.
    EXPECT_TRUE(TextKit::isAlnumString(U"x²3"));
    EXPECT_TRUE(TextKit::isAlnumString("x²3"));
    EXPECT_FALSE(TextKit::isAlnumString(U"a b"));
    EXPECT_FALSE(TextKit::isAlnumString(U""));
    EXPECT_FALSE(TextKit::isAlnumString(std::string_view()));

    // Only the first scalar decides. "Ü" takes two bytes in UTF-8, so looking at the first byte
    // alone would not do.
    EXPECT_TRUE(TextKit::startsUpper(U"Über"));
    EXPECT_TRUE(TextKit::startsUpper("Über"));
    EXPECT_FALSE(TextKit::startsUpper(U"über"));
    EXPECT_FALSE(TextKit::startsUpper(U""));
    EXPECT_FALSE(TextKit::startsUpper(std::string_view()));
}

TEST(TextKitTest, DigitRuns) {
    using Runs = std::vector<std::string>;
    // A run ends at the first scalar that is no decimal digit or at the end of the text: "c"
    // closes "12", and the end closes "345". Both encodings give their runs as UTF-8.
    EXPECT_EQ(TextKit::digitRuns(U"ab12c345"), (Runs{"12", "345"}));
    EXPECT_EQ(TextKit::digitRuns("Q3 2024x"), (Runs{"3", "2024"}));
    // Digits of other scripts are returned as written, not turned into ASCII.
    EXPECT_EQ(TextKit::digitRuns("٣٤-5"), (Runs{"٣٤", "5"}));
    // Superscripts are numeric but not decimal digits.
    EXPECT_EQ(TextKit::digitRuns("m²"), Runs{});
    EXPECT_EQ(TextKit::digitRuns(U"no digits"), Runs{});
    EXPECT_EQ(TextKit::digitRuns(""), Runs{});
}

// Folding can lengthen a text: "GROẞ" has four letters and "gross" five. Offsets into the folded
// string therefore don't fit the input.
TEST(TextKitTest, Casefold) {
    EXPECT_EQ(TextKit::casefold("Hello WORLD"), "hello world");
    EXPECT_EQ(TextKit::casefold("STRASSE"), TextKit::casefold("Straße"));
    EXPECT_EQ(TextKit::casefold("GROẞ"), "gross");
    EXPECT_EQ(TextKit::casefold("Müller"), "müller");              // accents stay
    EXPECT_EQ(TextKit::casefold("İ"), "i\u0307");                  // full lower-casing
    EXPECT_EQ(TextKit::casefold("ｂｕｄｇｅｔ"), "ｂｕｄｇｅｔ");  // no compatibility folding
    EXPECT_EQ(TextKit::casefold(""), "");
}

}  // namespace
}  // namespace varn
