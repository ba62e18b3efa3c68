#include "clips/ClipSmoothCursor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "clips/ClipSpring.h"

namespace varn {
namespace {

TEST(ClipSmoothCursorTest, SpringStepRisesFromZeroWithoutOvershoot) {
    EXPECT_EQ(ClipSpring::step(0, 8.5), 0);
    EXPECT_EQ(ClipSpring::step(-3, 8.5), 0);
    EXPECT_EQ(ClipSpring::step(std::nan(""), 8.5), 0);
    EXPECT_NEAR(ClipSpring::step(1 / 8.5, 8.5), 1 - 2 / std::exp(1.0), 1e-12);
    double previous = 0;
    for (double t = 0.01; t < 3; t += 0.01) {
        const double value = ClipSpring::step(t, 8.5);
        EXPECT_GE(value, previous);
        EXPECT_LE(value, 1);
        previous = value;
    }
}

TEST(ClipSmoothCursorTest, AdvanceJumpsFirstAndIgnoresTimesNotAfterTheLast) {
    ClipSmoothCursor cursor;
    EXPECT_EQ(cursor.advance({0.2, 0.2}, 1), (Point{0.2, 0.2}));
    const Point moved = cursor.advance({0.8, 0.6}, 1.05);
    EXPECT_GT(moved.x, 0.2);
    EXPECT_LT(moved.x, 0.8);
    const auto velocity = cursor.velocity;
    EXPECT_GT(velocity.dx, 0);
    // The same time again: same position, same velocity.
    EXPECT_EQ(cursor.advance({0.1, 0.1}, 1.05), moved);
    EXPECT_EQ(cursor.velocity, velocity);
    // An earlier time moves nothing but becomes the last time.
    EXPECT_EQ(cursor.advance({0.1, 0.1}, 0.5), moved);
    EXPECT_EQ(cursor.lastTime, 0.5);
    EXPECT_EQ(cursor.velocity, velocity);
}

TEST(ClipSmoothCursorTest, AClockJumpSettlesOnTheTargetAtOnce) {
    ClipSmoothCursor cursor;
    cursor.advance({0, 0}, 0);
    // 1e9 seconds would be 2.4e11 integration steps; the result is the target.
    EXPECT_EQ(cursor.advance({0.7, 0.3}, 1e9), (Point{0.7, 0.3}));
    // The long-interval shortcut agrees with integrating the full interval.
    ClipSmoothCursor a;
    ClipSmoothCursor b;
    a.advance({0, 0}, 0);
    b.advance({0, 0}, 0);
    const Point far = a.advance({1, 1}, 3.5);
    Point stepwise{};
    for (int i = 1; i <= 35; ++i)
        stepwise = b.advance({1, 1}, i * 0.1);
    EXPECT_NEAR(far.x, stepwise.x, 1e-12);
}

TEST(ClipSmoothCursorTest, SmoothedUsesTheSampleThatHoldsAtEachIntervalsEnd) {
    const Point a{0.1, 0.2};
    const Point b{0.9, 0.7};
    const auto points = ClipSmoothCursor::smoothed({{1.0, a}, {2.0, b}}, {0, 0.5, 2.0});
    ASSERT_EQ(points.size(), 3U);
    // The first sample is the target even before its time.
    EXPECT_EQ(points[0], a);
    EXPECT_EQ(points[1], a);
    EXPECT_NEAR(points[2].x, b.x, 1e-6);
    EXPECT_NEAR(points[2].y, b.y, 1e-6);
    EXPECT_NE(points[2], b);

    const auto none = ClipSmoothCursor::smoothed({}, {0, 1});
    EXPECT_EQ(none, (std::vector<Point>{{0.5, 0.5}, {0.5, 0.5}}));
    EXPECT_TRUE(ClipSmoothCursor::smoothed({{0, a}}, {}).empty());
}

}  // namespace
}  // namespace varn
