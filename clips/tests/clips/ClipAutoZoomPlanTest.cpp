/*
 * Feeds click lists to the auto zoom plan and checks what it derives from them: the time segments
 * in which the picture is zoomed, the scale and focus at a given time, and the crop rectangle
 * these two yield on a canvas. Segments are checked first, because scale, focus and crop are then
 * read at times chosen inside, before or long after them.
 */
#include "varn/clips/ClipAutoZoomPlan.h"

#include <gtest/gtest.h>

namespace varn {
namespace {

ClickEvent click(double time, Point point = {0.5, 0.5},
                 ClickEvent::Button button = ClickEvent::Button::left) {
    return {time, point, button};
}

using Segment = ClipAutoZoomPlan::Segment;

TEST(ClipAutoZoomPlanTest, ClicksMergeOrOpenSegments) {
    const Point p{0.3, 0.4};
    const Point q{0.6, 0.2};
    struct Case {
        std::vector<ClickEvent> clicks;
        std::vector<Segment> segments;
        std::size_t focusChanges;
    };
    // A click at t opens a segment from t - 0.35 to t + 1.6, so 1 gives 0.65 to 2.6. The next
    // click extends it if its own start lies at most 0.8 after that end. At 4 the start is 3.65 >
    // 3.4, which opens a second segment. A merged segment keeps the centre of its first click, yet
    // both clicks count as focus changes. A start before 0 is cut to 0.
    const Case cases[] = {
        {{click(1, p), click(2, q)}, {{0.65, 3.6, p}}, 2},
        {{click(1, p), click(4, q)}, {{0.65, 2.6, p}, {3.65, 5.6, q}}, 2},
        // d = 3.35 ≤ 2.6 + 0.8 extends the first segment.
        {{click(1, p), click(3.7, q)}, {{0.65, 5.3, p}}, 2},
        // Sorted by time first.
        {{click(4, q), click(1, p)}, {{0.65, 2.6, p}, {3.65, 5.6, q}}, 2},
        {{click(0.2, p)}, {{0, 1.8, p}}, 1},
        // Right button, outside the canvas, after the duration, before 0: ignored.
        {{click(1, p, ClickEvent::Button::right), click(1, {1.2, 0.5}), click(11), click(-1)},
         {},
         0},
    };
    for (const auto& c : cases) {
        const ClipAutoZoomPlan plan(c.clicks, 10);
        // Has to stop the test on a mismatch, since the loop below indexes both lists by the
        // expected size.
        ASSERT_EQ(plan.segments().size(), c.segments.size());
        for (std::size_t i = 0; i < c.segments.size(); ++i) {
            EXPECT_NEAR(plan.segments()[i].start, c.segments[i].start, 1e-12);
            EXPECT_NEAR(plan.segments()[i].end, c.segments[i].end, 1e-12);
            EXPECT_EQ(plan.segments()[i].center, c.segments[i].center);
        }
        EXPECT_EQ(plan.focusChanges().size(), c.focusChanges);
        EXPECT_EQ(plan.isEmpty(), c.segments.empty());
        EXPECT_EQ(plan.duration(), 10);
    }
    EXPECT_EQ(ClipAutoZoomPlan({click(1, p)}, 10), ClipAutoZoomPlan({click(1, p)}, 10));
    // The click and its segment are the same in both plans, so the duration alone makes them
    // unequal.
    EXPECT_NE(ClipAutoZoomPlan({click(1, p)}, 10), ClipAutoZoomPlan({click(1, p)}, 12));
}

TEST(ClipAutoZoomPlanTest, ScaleAndCropEaseInAndOut) {
    // The segment runs from 1.65 to 3.6: 1 s lies before it, 2.5 s inside it and 9 s long after
    // it.
    const ClipAutoZoomPlan plan({click(2, {0.25, 0.25})}, 10);
    const Size canvas{1920, 1080};
    const Rect whole = Rect::make(0, 0, 1920, 1080);
    EXPECT_EQ(plan.scale(1), 1);
    EXPECT_EQ(plan.cropRect(1, canvas), whole);
    EXPECT_GT(plan.scale(2.5), 1.5);
    const Rect zoomed = plan.cropRect(2.5, canvas);
    // A scale above 1.5 leaves less than 1920 / 1.5 = 1280 pixels of width, and the crop keeps the
    // shape of the canvas.
    EXPECT_LT(zoomed.width(), 1920 / 1.5);
    EXPECT_NEAR(zoomed.width() / zoomed.height(), 16.0 / 9.0, 1e-9);
    // The scale may still be a trace above 1 here, but the crop is already exactly the whole
    // canvas, so a remnant too small to see cuts nothing off.
    EXPECT_LT(plan.scale(9), 1.0005);
    EXPECT_EQ(plan.cropRect(9, canvas), whole);
    // No plan, no crop; focus without clicks is the centre.
    const ClipAutoZoomPlan empty({}, 10);
    EXPECT_EQ(empty.cropRect(2, canvas), whole);
    EXPECT_EQ(empty.focus(2), (Point{0.5, 0.5}));
}

TEST(ClipAutoZoomPlanTest, CropIsPushedInsideTheCanvas) {
    // Clicks every second keep one segment open, so far from its edges the scale is exactly
    // 1.8 and the focus the click point.
    std::vector<ClickEvent> clicks;
    for (int t = 1; t <= 300; ++t)
        clicks.push_back(click(t, {0.95, 0.5}));
    const ClipAutoZoomPlan plan(clicks, 400);
    ASSERT_EQ(plan.segments().size(), 1U);
    EXPECT_EQ(plan.scale(150), 1.8);
    EXPECT_EQ(plan.focus(150), (Point{0.95, 0.5}));
    // The crop is 1920 / 1.8 = 1066.67 wide and 600 high. Centred on x = 0.95 · 1920 = 1824 it
    // would reach 2357.33, so it is moved left until it ends at 1920 and starts at 853.33. Its
    // size does not change. Vertically 540 - 300 = 240 needs no push.
    const Rect crop = plan.cropRect(150, {1920, 1080});
    EXPECT_NEAR(crop.minX(), 853.333333, 1e-5);
    EXPECT_NEAR(crop.minY(), 240, 1e-9);
    EXPECT_NEAR(crop.width(), 1066.666667, 1e-5);
    EXPECT_NEAR(crop.height(), 600, 1e-9);
    EXPECT_NEAR(crop.maxX(), 1920, 1e-9);
}

TEST(ClipAutoZoomPlanTest, FocusGlidesBetweenClickPoints) {
    const ClipAutoZoomPlan plan({click(1, {0.2, 0.2}), click(2, {0.8, 0.6})}, 10);
    // Before the first click the focus already rests on its point, so the zoom in does not also
    // pan.
    EXPECT_EQ(plan.focus(0), (Point{0.2, 0.2}));
    // The glide begins ahead of the click it leads to: 0.25 s before the second click the focus
    // has left the first point.
    const Point mid = plan.focus(1.75);
    EXPECT_GT(mid.x, 0.2);
    EXPECT_LT(mid.x, 0.8);
    EXPECT_NEAR(plan.focus(9).x, 0.8, 1e-9);
    EXPECT_NEAR(plan.focus(9).y, 0.6, 1e-9);
}

}  // namespace
}  // namespace varn
