/*
 * Checks the UTF-8 helpers in varn::text: repair, grapheme slicing, normalisation, case and width
 * folding, trimming, offset conversion and number text. The string functions take bytes and must
 * cope with accents, clusters and ill-formed input, while the character classes take one scalar.
 * Expected values are written out as literals, often as escapes where the exact bytes or code
 * points matter. No test depends on another.
 */
#include "varn/platform/Text.h"

#include <gtest/gtest.h>

namespace varn::text {
namespace {

TEST(Text, RepairsIllFormedUTF8PerMaximalSubpart) {
    // Some literals are split after a hex escape because the escape takes in every hex digit that
    // follows: "\xFFb" would be one oversized escape instead of a byte and a "b".
    struct Case {
        std::string input, expected;
    } cases[] = {
        {"abc", "abc"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},  // truncated sequence: one replacement
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                          // a real U+FFFD stays
    };
    // The two functions are held to one rule: input is valid exactly when repair leaves it
    // unchanged. The truncated "\xE2\x82" could still have become a character, so it is replaced
    // as a unit; "\xED\xA0" could not, so each byte is replaced by itself.
    for (const auto& c : cases) {
        EXPECT_EQ(repairUTF8(c.input), c.expected) << c.input;
        EXPECT_EQ(isValidUTF8(c.input), c.input == c.expected) << c.input;
    }
}

// Positions and lengths count clusters, not bytes or scalars. The flag is eight bytes and two
// scalars but one cluster, so index 1 is the accented e. Lengths past the end are cut, a start
// past the end gives an empty string, and "\r\n" counts as one.
TEST(Text, GraphemeCountsAndSlices) {
    const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // regional indicators D E
    const std::string eAcute = "e\xCC\x81";                       // e + combining acute
    EXPECT_EQ(graphemeCount(""), 0u);
    EXPECT_EQ(graphemeCount("a\r\nb"), 3u);
    EXPECT_EQ(graphemeCount(flag + eAcute + "x"), 3u);
    EXPECT_EQ(graphemeSlice(flag + eAcute + "x", 1, 1), eAcute);
    EXPECT_EQ(graphemePrefix("Hallo", 10), "Hallo");
    EXPECT_EQ(graphemeSuffix("Hallo", 2), "lo");
    EXPECT_EQ(graphemeSlice("abc", 5, 1), "");
    // Ill-formed bytes never split or crash; each becomes one cluster.
    EXPECT_EQ(graphemeCount("a\xFF\xFE"
                            "b"),
              4u);
}

TEST(Text, NormalisationEqualityAndOrder) {
    const std::string composed = "\xC3\xA9";     // é
    const std::string decomposed = "e\xCC\x81";  // e + ◌́
    EXPECT_TRUE(nfcEqual(composed, decomposed));
    EXPECT_FALSE(nfcEqual("A", "a"));
    EXPECT_EQ(nfc(decomposed), composed);
    // Ordering must agree with nfcEqual, so both spellings of é compare equal. Comparing raw bytes
    // would put the decomposed one before "z", since it starts with a plain "e".
    EXPECT_EQ(compareNFC(composed, decomposed), std::strong_ordering::equal);
    EXPECT_EQ(compareNFC("Z", "a"), std::strong_ordering::less);  // scalar order, not locale
    EXPECT_EQ(compareNFC("z", composed), std::strong_ordering::less);
}

// Full mappings may change the length, as "ß" becomes two letters. Dropping diacritics leaves the
// base letter, so "ü" turns into "u", not "ue".
TEST(Text, CaseMappingAndFolding) {
    EXPECT_EQ(lowercased("ÄBC"), "äbc");
    EXPECT_EQ(uppercased("straße"), "STRASSE");  // full mapping
    EXPECT_EQ(caseFolded("Straße"), "strasse");
    EXPECT_EQ(foldCaseAndDiacritics("Müller"), "muller");
    EXPECT_EQ(foldCaseAndDiacritics("Crème Brûlée"), "creme brulee");
}

TEST(Text, PropertiesAndTrims) {
    EXPECT_TRUE(isLetter(U'ß'));
    EXPECT_TRUE(isDigit(U'٣'));
    EXPECT_FALSE(isDigit(U'a'));
    EXPECT_TRUE(isUppercaseLetter(U'Ä'));
    EXPECT_TRUE(isBlank(U'\u00A0'));
    EXPECT_FALSE(isBlank(U'\n'));
    EXPECT_TRUE(isWhiteSpace(U'\n'));
    EXPECT_TRUE(isWhiteSpace(U'\u2029'));
    // trimBlanks follows isBlank and stops at line breaks; trimWhitespace follows isWhiteSpace and
    // removes them too.
    EXPECT_EQ(trimBlanks("\t\u00A0 Wort \u3000"), "Wort");
    EXPECT_EQ(trimBlanks("\nWort\n"), "\nWort\n");  // line breaks are no blanks
    EXPECT_EQ(trimWhitespace("\r\n Wort\u2028"), "Wort");
    EXPECT_TRUE(isBlankOnly(" \t"));
    EXPECT_FALSE(isBlankOnly(" \n"));
    // The leading and trailing runs vanish, the tab, line break and two spaces become one space,
    // and the no-break space becomes an ordinary one.
    EXPECT_EQ(collapseWhitespace("\u2028 Zwei\t\n  Worte\u00A0da \r\n"), "Zwei Worte da");
    EXPECT_EQ(collapseWhitespace(" \n\t"), "");
}

TEST(Text, WidthFoldingAndWordClasses) {
    // Folding works in both directions: full-width letters, digits and punctuation become ASCII,
    // while half-width katakana become full-width.
    EXPECT_EQ(foldWidth("\uFF22\uFF35\uFF24\uFF27\uFF25\uFF34 \uFF11\uFF12"), "BUDGET 12");
    EXPECT_EQ(foldWidth("a\u3000b\uFF0Cc"), "a b,c");
    EXPECT_EQ(foldWidth("\uFF76\uFF80"), "\u30AB\u30BF");  // half-width katakana
    // Only width changes: case, marks and other compatibility forms stay.
    EXPECT_EQ(foldWidth("Stra\u00DFe \uFB01 x\u00B2 \u00C4"), "Stra\u00DFe \uFB01 x\u00B2 \u00C4");
    EXPECT_EQ(foldWidth(""), "");

    EXPECT_TRUE(isAlphabetic(U'a'));
    EXPECT_TRUE(isAlphabetic(U'\u00DF'));
    EXPECT_TRUE(isAlphabetic(U'\u216B'));  // Roman numeral twelve (Nl)
    EXPECT_FALSE(isAlphabetic(U'1'));
    EXPECT_FALSE(isAlphabetic(U'-'));
    EXPECT_FALSE(isAlphabetic(U'\u00B2'));
    EXPECT_TRUE(hasNumericType(U'7'));
    EXPECT_TRUE(hasNumericType(U'\u00B2'));  // superscript two
    EXPECT_TRUE(hasNumericType(U'\u00BD'));  // one half
    EXPECT_TRUE(hasNumericType(U'\u0663'));  // Arabic-Indic three
    EXPECT_FALSE(hasNumericType(U'x'));
    EXPECT_FALSE(hasNumericType(U'%'));
    // Having a digit value is the narrower class: "7", "²" and "٣" are in both, "½" only has a
    // numeric type.
    EXPECT_TRUE(hasDigitValue(U'7'));
    EXPECT_TRUE(hasDigitValue(U'\u00B2'));   // superscript two: digit
    EXPECT_TRUE(hasDigitValue(U'\u0663'));   // Arabic-Indic three: decimal
    EXPECT_FALSE(hasDigitValue(U'\u00BD'));  // one half: numeric only
    EXPECT_FALSE(hasDigitValue(U'\u4E94'));  // CJK five: numeric only
    EXPECT_FALSE(hasDigitValue(U'x'));
}

// The text is 6 bytes but 4 units: the emoji takes four bytes and two units. So "b" starts at byte
// 5 and unit 3. Unit 2 has no byte position of its own, and rounding down keeps the emoji's bytes
// together. Units past the end clamp to the size.
TEST(Text, Utf16Offsets) {
    const std::string s =
        "a\xF0\x9F\x98\x80"
        "b";  // a 😀 b
    EXPECT_EQ(utf16Length(s), 4u);
    EXPECT_EQ(utf16Offset(s, 5), 3u);
    EXPECT_EQ(byteOffsetOfUtf16(s, 3), 5u);
    EXPECT_EQ(byteOffsetOfUtf16(s, 2), 1u);  // inside the pair rounds down
    EXPECT_EQ(byteOffsetOfUtf16(s, 99), s.size());
}

// Whole numbers keep a ".0". The rows mark both switches to exponent form: 0.0001 and 1e15 are
// still written out, 1e-05 and 1e16 are not. The exponent has at least two digits.
TEST(Text, ShortestDecimal) {
    struct Case {
        double value;
        const char* expected;
    } cases[] = {
        {0.0, "0.0"},
        {3.0, "3.0"},
        {12.25, "12.25"},
        {-1.5, "-1.5"},
        {0.1, "0.1"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {1700000000.0, "1700000000.0"},
        {1e15, "1000000000000000.0"},
        {2.5e-7, "2.5e-07"},
        {1e16, "1e+16"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortestDecimal(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace varn::text

namespace varn::text {
namespace {

// The whole string has to be the number, with at least one digit after an optional sign. Twenty
// nines exceed 64 bits and are refused, not wrapped or clamped.
TEST(Text, ParseInt64AcceptsOneSignAndDigitsOnly) {
    long long value = 0;
    for (const char* bad :
         {"", "+", "-", "+-5", "--5", " 5", "5 ", "5a", "1.0", "99999999999999999999"}) {
        EXPECT_FALSE(parseInt64(bad, value)) << bad;
    }
    // ASSERT ends the test if parsing fails, so the next line never compares a value that was not
    // parsed.
    ASSERT_TRUE(parseInt64("+42", value));
    EXPECT_EQ(value, 42);
    ASSERT_TRUE(parseInt64("-7", value));
    EXPECT_EQ(value, -7);
    EXPECT_TRUE(isAscii("plain"));
    EXPECT_FALSE(
        isAscii("Stra\xC3\x9F"
                "e"));
}

}  // namespace
}  // namespace varn::text
