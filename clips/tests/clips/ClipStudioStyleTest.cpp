/*
 * Checks the style enum through its free functions, its JSON conversion and its palettes. One
 * table drives the first test: allCases is walked in parallel with it, so a reordered, added or
 * renamed case fails there, and a palette is expected exactly where the studio flag is set. The
 * remaining tests cover refused strings, the JSON form in both directions and the exact palette
 * colours.
 */
#include "varn/clips/ClipStudioStyle.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

TEST(ClipStudioStyleTest, CasesInOrderWithRawValuesTitlesAndStudioFlag) {
    struct Expected {
        ClipStudioStyle style;
        std::string_view raw;
        std::string_view title;
        bool studio;
    };
    const Expected expected[] = {
        {ClipStudioStyle::original, "original", "Original", false},
        {ClipStudioStyle::obsidian, "obsidian", "Obsidian", true},
        {ClipStudioStyle::warmStone, "warmStone", "Warmer Stein", true},
    };
    const auto cases = allCases<ClipStudioStyle>();
    // Has to be an ASSERT: i also indexes expected, so going on with more cases than rows would
    // read past the table.
    ASSERT_EQ(cases.size(), std::size(expected));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(expected[i].raw);
        EXPECT_EQ(cases[i], expected[i].style);
        EXPECT_EQ(rawValue(cases[i]), expected[i].raw);
        EXPECT_EQ(id(cases[i]), expected[i].raw);
        EXPECT_EQ(title(cases[i]), expected[i].title);
        EXPECT_EQ(isStudio(cases[i]), expected[i].studio);
        EXPECT_EQ(palette(cases[i]).has_value(), expected[i].studio);
        EXPECT_EQ(fromRawValue<ClipStudioStyle>(expected[i].raw), expected[i].style);
    }
}

TEST(ClipStudioStyleTest, RawValuesMatchExactlyOnly) {
    for (std::string_view text :
         {"Obsidian", "warmstone", "WarmStone", "warm_stone", "", " original"}) {
        EXPECT_FALSE(fromRawValue<ClipStudioStyle>(text).has_value()) << text;
        // The same text is refused in two ways: fromRawValue answers with an empty optional, while
        // the JSON conversion throws.
        EXPECT_THROW((void)Json(std::string(text)).get<ClipStudioStyle>(), JsonError) << text;
    }
}

TEST(ClipStudioStyleTest, JsonFormIsTheRawValue) {
    EXPECT_EQ(Json(ClipStudioStyle::warmStone), Json("warmStone"));
    EXPECT_EQ(Json("obsidian").get<ClipStudioStyle>(), ClipStudioStyle::obsidian);
    EXPECT_EQ(json::dump(Json{{"studioStyle", ClipStudioStyle::original}}),
              R"({"studioStyle":"original"})");
}

TEST(ClipStudioStyleTest, PalettesHoldTheStudioColours) {
    using Color = ClipStudioPalette::Color;
    const auto obsidian = palette(ClipStudioStyle::obsidian);
    ASSERT_TRUE(obsidian);
    // Compared exactly, so the palette must yield the same doubles as these divisions; a rounded
    // 0.106 in place of 27 / 255.0 would fail.
    EXPECT_EQ(obsidian->top, (Color{27 / 255.0, 29 / 255.0, 36 / 255.0, 1}));
    EXPECT_EQ(obsidian->bottom, (Color{11 / 255.0, 12 / 255.0, 16 / 255.0, 1}));
    EXPECT_EQ(obsidian->shadow, (Color{0, 0, 0, 0.62}));
    EXPECT_EQ(obsidian->rim, (Color{1, 1, 1, 0.1}));

    const auto warmStone = palette(ClipStudioStyle::warmStone);
    ASSERT_TRUE(warmStone);
    EXPECT_EQ(warmStone->top, (Color{244 / 255.0, 239 / 255.0, 230 / 255.0, 1}));
    EXPECT_EQ(warmStone->bottom, (Color{220 / 255.0, 210 / 255.0, 195 / 255.0, 1}));
    EXPECT_EQ(warmStone->shadow, (Color{43 / 255.0, 33 / 255.0, 23 / 255.0, 0.3}));
    EXPECT_EQ(warmStone->rim, (Color{0, 0, 0, 0.08}));

    EXPECT_FALSE(palette(ClipStudioStyle::original));
}

}  // namespace
}  // namespace varn
