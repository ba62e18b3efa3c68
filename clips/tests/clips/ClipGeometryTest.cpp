/*
 * Pins down the arithmetic behind choosing and drawing a screen region: building a rectangle from
 * a drag, finding the handle under the pointer, resizing, and converting between display, local
 * and 0-to-1 coordinates. The functions are pure, so each expectation stands alone and no order of
 * calls matters. Degenerate input such as zero sizes, infinity or NaN has to give a usable value,
 * not an error.
 */
#include "varn/clips/ClipGeometry.h"

#include <gtest/gtest.h>

#include <limits>

namespace varn::ClipGeometry {
namespace {

TEST(ClipGeometryTest, RegionFromTwoDragPoints) {
    const Rect display = Rect::make(0, 0, 2560, 1440);
    // The drag is 290 high but only 40 wide; one side that is too short is enough to give no
    // region.
    EXPECT_FALSE(region({10, 10}, {50, 300}, display));
    // The drag runs from bottom right to top left, and the corners are sorted before the size is
    // taken.
    EXPECT_EQ(region({300, 200}, {100, 50}, display), Rect::make(100, 50, 200, 150));
    // Edges move outwards to whole numbers, then are cut to the display.
    EXPECT_EQ(region({10.5, 20.2}, {99.1, 120.7}, display), Rect::make(10, 20, 90, 101));
    // Cutting moves the edge, not the rectangle: −50 to 100 becomes 0 to 100, so the width shrinks
    // from 150 to 100.
    EXPECT_EQ(region({-50, -50}, {100, 100}, display), Rect::make(0, 0, 100, 100));
}

TEST(ClipGeometryTest, HandlesUnderAPoint) {
    const Rect r = Rect::make(100, 100, 200, 100);
    struct Case {
        Point point;
        std::optional<Handle> handle;
    };
    // The rectangle spans 100 to 300 by 100 to 200 and the tolerance is 6. Corners are matched
    // before edges: (101, 199) is near both the left and the bottom edge and gives the corner. A
    // point inside but near no edge moves the whole, and 10 outside is beyond reach.
    for (const auto& [point, expected] : {
             Case{{97, 100}, Handle::topLeft},
             Case{{300, 98}, Handle::topRight},
             Case{{200, 200}, Handle::bottom},
             Case{{101, 199}, Handle::bottomLeft},
             Case{{303, 202}, Handle::bottomRight},
             Case{{200, 103}, Handle::top},
             Case{{98, 150}, Handle::left},
             Case{{301, 150}, Handle::right},
             Case{{200, 150}, Handle::move},
             Case{{90, 150}, std::nullopt},
         })
        EXPECT_EQ(handle(point, r, 6), expected) << point.x << "," << point.y;
    // A rectangle thinner than the tolerance: top wins over bottom, left over right.
    EXPECT_EQ(handle({200, 102}, Rect::make(100, 100, 200, 4), 6), Handle::top);
    EXPECT_EQ(handle({102, 150}, Rect::make(100, 100, 4, 200), 6), Handle::left);
}

TEST(ClipGeometryTest, ResizeKeepsEdgesInsideAndApart) {
    const Rect r = Rect::make(100, 100, 200, 200);
    const Rect display = Rect::make(0, 0, 1000, 800);
    // The right edge would land at −200, left of the other edge. It stops at 164, which keeps a
    // width of 64.
    EXPECT_EQ(resize(r, Handle::right, {-500, 0}, display), Rect::make(100, 100, 64, 200));
    // Moving keeps the size, so x stops at 1000 − 200 = 800.
    EXPECT_EQ(resize(r, Handle::move, {10000, 0}, display), Rect::make(800, 100, 200, 200));
    // Only the dragged corner moves and stops at the display's edge; the opposite corner stays at
    // (300, 300).
    EXPECT_EQ(resize(r, Handle::topLeft, {-500, -500}, display), Rect::make(0, 0, 300, 300));
    EXPECT_EQ(resize(r, Handle::bottom, {0, 50}, display), Rect::make(100, 100, 200, 250));
}

TEST(ClipGeometryTest, OutputSizeIsEvenAndCapped) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Size points;
        double scale;
        PixelSize size;
    };
    // 1440 × 900 at scale 2 is 2880 × 1800; the tighter limit is 1080 / 1800 = 0.6, which gives
    // 1728 × 1080. Odd sizes go down to the next even number, 101 to 100. Zero, infinite, NaN and
    // overflowing products all end at the smallest size, 2 × 2.
    for (const auto& [points, scale, size] : {
             Case{{1440, 900}, 2, {1728, 1080}},
             Case{{101, 51}, 1, {100, 50}},
             Case{{0, 100}, 2, {2, 2}},
             Case{{3840, 1000}, 1, {1920, 500}},
             Case{{100, 100}, 0, {2, 2}},
             Case{{100, 100}, inf, {2, 2}},
             Case{{100, 100}, std::nan(""), {2, 2}},
             Case{{inf, 100}, 1, {2, 2}},
             Case{{1e300, 1e300}, 1e300, {2, 2}},
             Case{{1, 1}, 1, {2, 2}},
         })
        EXPECT_EQ(outputSize(points, scale), size) << points.width << "×" << points.height;
}

TEST(ClipGeometryTest, FitsAndConversions) {
    // The scale is 100 / 1920, so the height is 56.25, and half of the remaining 43.75 goes above
    // it.
    const Rect fit = aspectFit({1920, 1080}, Rect::make(0, 0, 100, 100));
    EXPECT_NEAR(fit.minX(), 0, 1e-9);
    EXPECT_NEAR(fit.minY(), 21.875, 1e-9);
    EXPECT_NEAR(fit.width(), 100, 1e-9);
    EXPECT_NEAR(fit.height(), 56.25, 1e-9);
    // Filling takes the larger scale, 2 instead of 1, so the picture sticks out by 50 on each
    // side.
    EXPECT_EQ(aspectFill({100, 50}, Rect::make(0, 0, 100, 100)), Rect::make(-50, 0, 200, 100));
    // An empty size has no shape to keep, so the bounds come back unchanged.
    EXPECT_EQ(aspectFit({0, 10}, Rect::make(1, 2, 3, 4)), Rect::make(1, 2, 3, 4));
    EXPECT_EQ(clamp({-5, 50}, Rect::make(0, 0, 10, 10)), (Point{0, 10}));
    // A display left or above the main one has negative coordinates, here y = −200, so going to
    // local adds 200. The global conversion must undo this exactly.
    const Rect display = Rect::make(1920, -200, 1280, 1024);
    const Rect r = Rect::make(2000, 0, 100, 100);
    EXPECT_EQ(displayLocal(r, display), Rect::make(80, 200, 100, 100));
    EXPECT_EQ(global(displayLocal(r, display), display), r);
    EXPECT_EQ(normalize({150, 75}, Rect::make(100, 50, 100, 50)), (Point{0.5, 0.5}));
    // Zero width would divide by zero; the whole point becomes (0, 0), although the height could
    // be used.
    EXPECT_EQ(normalize({150, 75}, Rect::make(100, 50, 0, 50)), (Point{0, 0}));
    EXPECT_EQ(denormalize({0.5, 0.25}, {200, 100}), (Point{100, 25}));
    EXPECT_EQ(rawValue(Handle::bottomRight), "bottomRight");
}

}  // namespace
}  // namespace varn::ClipGeometry
