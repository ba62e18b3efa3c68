#include "varn/platform/UTF16Text.h"

#include <gtest/gtest.h>

#include "varn/platform/Text.h"

namespace varn {
namespace {

const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16

TEST(UTF16Text, CountsUnitsAndAgreesWithTheByteOffsetHelpers) {
    struct Case {
        std::string utf8;
        std::size_t units;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"Äpfel", 5},
        {kGrin + " 15 Euro", 10},
        {"a\xFF"
         "b",
         3},                  // one ill-formed byte: one U+FFFD
        {"\xE2\x82x", 2},     // truncated sequence: one U+FFFD
        {"\xED\xA0\x80", 3},  // encoded surrogate: three
    };
    for (const auto& c : cases) {
        const UTF16Text text(c.utf8);
        EXPECT_EQ(text.length(), c.units) << c.utf8;
        EXPECT_EQ(text.length(), text::utf16Length(c.utf8)) << c.utf8;
        EXPECT_EQ(text.utf8(), text::repairUTF8(c.utf8)) << c.utf8;
    }
    // A UTF-16 range of the text maps to the same bytes of the original.
    const std::string original = kGrin + " 15 \xC3\x84pfel";
    const UTF16Text text(original);
    const UTF16Text::Range range{3, 8};
    const std::size_t from = text::byteOffsetOfUtf16(original, range.location);
    const std::size_t to = text::byteOffsetOfUtf16(original, range.end());
    EXPECT_EQ(text.utf8(range), original.substr(from, to - from));
    EXPECT_EQ(text.utf8(range), "15 \xC3\x84pfel");
}

TEST(UTF16Text, SlicesClampAndScalarsReadAcrossSurrogatePairs) {
    const UTF16Text text("a" + kGrin + "b");
    EXPECT_EQ(text.utf8({1, 2}), kGrin);
    EXPECT_EQ(text.utf8({3, 100}), "b");
    EXPECT_EQ(text.utf8({100, 1}), "");
    EXPECT_EQ(text.substring({1, 2}).utf8(), kGrin);
    EXPECT_EQ(text.substring(3).utf8(), "b");
    EXPECT_EQ(text.scalarAt(1), U'\U0001F600');
    EXPECT_EQ(text.scalarWidth(1), 2u);
    EXPECT_EQ(text.scalarAt(2), U'\uFFFD');  // the second half starts no scalar
    EXPECT_EQ(text.scalarAt(4), std::nullopt);
    EXPECT_EQ(text.scalarBefore(3), U'\U0001F600');
    EXPECT_EQ(text.scalarBefore(0), std::nullopt);
    EXPECT_EQ(text.scalarBefore(1), U'a');
    // A lone surrogate (only possible from units) writes as U+FFFD.
    EXPECT_EQ(UTF16Text(std::u16string{u'x', char16_t(0xD800)}).utf8(), "x\xEF\xBF\xBD");
}

TEST(UTF16Text, FindsIgnoringCaseAtUnitPositions) {
    const UTF16Text text(kGrin + " Am MONTAG, nein, am Montag");
    const UTF16Text needle("montag");
    EXPECT_EQ(text.findIgnoringCase(needle), 6u);
    EXPECT_EQ(text.findIgnoringCase(needle, 7), 23u);
    EXPECT_EQ(text.findIgnoringCase(needle, 24), std::nullopt);
    EXPECT_EQ(text.findIgnoringCase(UTF16Text()), std::nullopt);
    EXPECT_EQ(UTF16Text("\xC3\x84PFEL").findIgnoringCase(UTF16Text("\xC3\xA4pfel")), 0u);
    // Simple folding keeps positions: "ß" does not match "SS".
    EXPECT_EQ(UTF16Text("STRASSE").findIgnoringCase(UTF16Text("stra\xC3\x9F"
                                                              "e")),
              std::nullopt);
}

}  // namespace
}  // namespace varn
