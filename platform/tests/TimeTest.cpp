/*
 * Checks the conversion between seconds since 1970 and ISO 8601 text in both directions, and the
 * manual and system clocks.
 */
#include "varn/platform/Time.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

// Fractions round down, not towards zero: -0.5 belongs to the second that began at -1, so it falls
// in 1969.
TEST(Time, FormatsWholeSecondsInUtc) {
    EXPECT_EQ(iso8601::format(1740821400.0), "2025-03-01T09:30:00Z");
    EXPECT_EQ(iso8601::format(1740821400.999), "2025-03-01T09:30:00Z");
    EXPECT_EQ(iso8601::format(-0.5), "1969-12-31T23:59:59Z");
    EXPECT_EQ(iso8601::format(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(iso8601::formatMilliseconds(1740821400.25), "2025-03-01T09:30:00.250Z");
}

TEST(Time, ParsesTheIsoForms) {
    EXPECT_EQ(iso8601::parse("2025-03-01T09:30:00Z"), 1740821400.0);
    // The offset is subtracted: 10:30 at +01:00 is 09:30 UTC.
    EXPECT_EQ(iso8601::parse("2025-03-01T10:30:00+01:00"), 1740821400.0);
    EXPECT_EQ(iso8601::parse("2025-03-01T09:30:00.5Z"), 1740821400.5);
    EXPECT_EQ(iso8601::parseWholeSeconds("2025-03-01T09:30:00Z"), 1740821400.0);
    for (const char* bad :
         {"", "2025-03-01", "2025-02-30T00:00:00Z", "2025-03-01T09:30:00", "2025-03-01T25:00:00Z",
          "2025-03-01T09:30:00Zx", " 2025-03-01T09:30:00Z"}) {
        EXPECT_FALSE(iso8601::parse(bad)) << bad;
    }
    // A fraction is refused here, not cut off.
    EXPECT_FALSE(iso8601::parseWholeSeconds("2025-03-01T09:30:00.5Z"));
}

TEST(Time, ManualClockMovesOnlyWhenTold) {
    ManualClock clock(100);
    EXPECT_EQ(clock.now(), 100);
    clock.advance(2.5);
    EXPECT_EQ(clock.now(), 102.5);
    EXPECT_GT(Clock::system().now(), 1.7e9);
}

}  // namespace
}  // namespace varn
