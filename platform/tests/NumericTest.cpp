/*
 * Pins down the conversion from double to integer types where a plain cast would be undefined:
 * past the ends of the range, at the infinities and for NaN. saturating rounds in the given
 * direction and clamps to the target's ends, while fits only answers whether a value lies in the
 * range. Both are tried on the same neighbours of 2^63, so the two must agree on where the range
 * ends.
 */
#include "varn/platform/Numeric.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace varn::numeric {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// The doubles next to the ends of the range: 2^63 is the first past the maximum, the double
// below it (2^63 - 1024) the last inside; -2^63 is the minimum itself.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kBelowTwo63 = 9223372036854774784.0;

// The int64 maximum, 2^63 - 1, has no double of its own and converts to 2^63. A check against the
// converted maximum that lets equality through would therefore accept a value one too large.
TEST(NumericTest, SaturatingInt64AtTheEdges) {
    struct Case {
        double value;
        Rounding rounding;
        std::int64_t expected;
    };
    // The value -2.5 tells the directions apart: towardZero and up give -2, down gives -3. NaN
    // gives 0 whatever the rounding.
    const Case cases[] = {
        {0.0, Rounding::halfAwayFromZero, 0},
        {-0.0, Rounding::halfAwayFromZero, 0},
        {62.5, Rounding::halfAwayFromZero, 63},
        {-62.5, Rounding::halfAwayFromZero, -63},
        {312.49999, Rounding::halfAwayFromZero, 312},
        {-2.5, Rounding::towardZero, -2},
        {-2.5, Rounding::down, -3},
        {-2.5, Rounding::up, -2},
        {2.5, Rounding::up, 3},
        {kBelowTwo63, Rounding::halfAwayFromZero, 9223372036854774784},
        {kTwo63, Rounding::halfAwayFromZero, kMax},
        {-kTwo63, Rounding::halfAwayFromZero, kMin},
        {-kTwo63 - 2048.0, Rounding::down, kMin},
        // Seconds read from a meeting file, times 1000.
        {9.3e15 * 1000, Rounding::halfAwayFromZero, kMax},
        {-9.3e15 * 1000, Rounding::halfAwayFromZero, kMin},
        {1e308, Rounding::halfAwayFromZero, kMax},
        {1e308 * 1000, Rounding::halfAwayFromZero, kMax},  // +inf
        {-1e308 * 1000, Rounding::towardZero, kMin},       // -inf
        {kInf, Rounding::down, kMax},
        {-kInf, Rounding::up, kMin},
        {kNaN, Rounding::halfAwayFromZero, 0},
        {-kNaN, Rounding::down, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(saturating<std::int64_t>(c.value, c.rounding), c.expected)
            << c.value << " rounding " << static_cast<int>(c.rounding);
    }
}

TEST(NumericTest, NarrowerAndUnsignedTargetsSaturateAtTheirOwnEnds) {
    EXPECT_EQ(saturating<int>(2147483647.4, Rounding::halfAwayFromZero), 2147483647);
    // Rounds to 2147483648, one past the maximum, and is clamped; the .4 above rounds back into
    // the range.
    EXPECT_EQ(saturating<int>(2147483647.5, Rounding::halfAwayFromZero), 2147483647);
    // Below the minimum as a double, but cutting off the fraction lands exactly on it.
    EXPECT_EQ(saturating<int>(-2147483648.9, Rounding::towardZero), -2147483648);
    // The minimum is written as a difference because 2147483648 alone does not fit an int.
    EXPECT_EQ(saturating<int>(-2147483649.0, Rounding::towardZero), -2147483647 - 1);
    EXPECT_EQ(saturating<std::uint8_t>(255.4, Rounding::halfAwayFromZero), 255);
    EXPECT_EQ(saturating<std::uint8_t>(300.0, Rounding::down), 255);
    EXPECT_EQ(saturating<std::uint8_t>(-0.4, Rounding::halfAwayFromZero), 0);
    EXPECT_EQ(saturating<std::uint8_t>(-1.0, Rounding::down), 0);
    // This literal is 2^64 as a double, one past the largest value.
    EXPECT_EQ(saturating<std::uint64_t>(1.8446744073709552e19, Rounding::down),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturating<std::size_t>(kNaN, Rounding::up), 0u);
}

TEST(NumericTest, FitsTakesTheRangeExactly) {
    EXPECT_TRUE(fits<std::int64_t>(0.0));
    // The range is lopsided: -2^63 belongs to it, while +2^63 does not.
    EXPECT_TRUE(fits<std::int64_t>(-kTwo63));
    EXPECT_TRUE(fits<std::int64_t>(kBelowTwo63));
    EXPECT_FALSE(fits<std::int64_t>(kTwo63));
    // Doubles just beyond 2^63 in size lie 2048 apart, so this is the nearest one below the
    // minimum.
    EXPECT_FALSE(fits<std::int64_t>(-kTwo63 - 2048.0));
    EXPECT_FALSE(fits<std::int64_t>(kInf));
    EXPECT_FALSE(fits<std::int64_t>(-kInf));
    EXPECT_FALSE(fits<std::int64_t>(kNaN));
    EXPECT_TRUE(fits<std::uint8_t>(255.0));
    EXPECT_FALSE(fits<std::uint8_t>(256.0));
    EXPECT_FALSE(fits<std::uint8_t>(-1.0));
}

}  // namespace
}  // namespace varn::numeric
