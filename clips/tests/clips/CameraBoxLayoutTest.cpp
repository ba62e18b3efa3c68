/*
 * Checks how a camera box layout, stored as a size, a shape and a centre in fractions of the
 * canvas, turns into whole pixels. The expected rectangles are worked out by hand for a 1920 ×
 * 1080 or 1280 × 720 canvas. The same clamping into the margins is then followed through placing,
 * clamping and dragging, and last comes the strict JSON form.
 */
#include "varn/clips/CameraBoxLayout.h"

#include <gtest/gtest.h>

#include "ClipTestSupport.h"

namespace varn {
namespace {

using Layout = CameraBoxLayout;

Layout layout(Layout::Size size, Layout::Shape shape, Point center, bool fullscreen = false) {
    return Layout{.size = size, .shape = shape, .center = center, .fullscreen = fullscreen};
}

TEST(CameraBoxLayoutTest, SizesAndShapesInOrderWithTheirNames) {
    EXPECT_EQ(allCases<Layout::Size>(),
              (std::array{Layout::Size::small, Layout::Size::medium, Layout::Size::large}));
    EXPECT_EQ(title(Layout::Size::large), "Groß");
    EXPECT_EQ(title(Layout::Size::small), "Klein");
    EXPECT_EQ(title(Layout::Shape::roundedRect), "Rechteck");
    EXPECT_EQ(title(Layout::Shape::circle), "Rund");
    EXPECT_EQ(id(Layout::Shape::roundedRect), "roundedRect");
    // The cycle wraps: after the last size comes the first again.
    EXPECT_EQ(next(Layout::Size::small), Layout::Size::medium);
    EXPECT_EQ(next(Layout::Size::large), Layout::Size::small);
    EXPECT_DOUBLE_EQ(fraction(Layout::Size::medium), 0.28);
    // Raw values are matched by case, so a capitalised name is unknown and gives no value instead
    // of the nearest match.
    EXPECT_EQ(fromRawValue<Layout::Size>("Medium"), std::nullopt);
}

TEST(CameraBoxLayoutTest, FramesOnACanvas) {
    const Layout medium = layout(Layout::Size::medium, Layout::Shape::circle, {0.5, 0.5});
    // The side is 0.28 of the canvas height, 1080 · 0.28 = 302.4, rounded to 302. Centred, the box
    // starts at 960 - 151 = 809 and 540 - 151 = 389.
    EXPECT_EQ(medium.boxSize(kFullHD), (varn::Size{302, 302}));
    EXPECT_EQ(medium.margin(kFullHD), 38);
    EXPECT_EQ(medium.bubbleFrame(kFullHD), Rect::make(809, 389, 302, 302));
    EXPECT_EQ(medium.frame(kFullHD), Rect::make(809, 389, 302, 302));
    EXPECT_EQ(medium.cornerRadius(kFullHD), 151);

    const Layout large = layout(Layout::Size::large, Layout::Shape::roundedRect, {0.5, 0.5});
    // A rounded rectangle is 4:3 where the circle is square: 432 high and 432 · 4 / 3 = 576 wide.
    EXPECT_EQ(large.boxSize(kFullHD), (varn::Size{576, 432}));
    EXPECT_EQ(large.cornerRadius(kFullHD), 69);

    // A centre on or beyond the canvas edge is legal. The box is pushed back until the margin of
    // 38 is free, so -5 gives the left origin 38.
    const Layout corner = layout(Layout::Size::medium, Layout::Shape::circle, {1, 1});
    EXPECT_EQ(corner.bubbleFrame(kFullHD), Rect::make(1920 - 38 - 302, 1080 - 38 - 302, 302, 302));
    EXPECT_EQ(layout(Layout::Size::medium, Layout::Shape::circle, {-5, 0.5})
                  .bubbleFrame(kFullHD)
                  .origin.x,
              38);

    // Fullscreen changes frame and corner radius, but bubbleFrame still answers with the box the
    // layout would have otherwise.
    const Layout full = layout(Layout::Size::medium, Layout::Shape::circle, {0.5, 0.5}, true);
    EXPECT_EQ(full.frame(kFullHD), Rect::make(0, 0, 1920, 1080));
    EXPECT_EQ(full.cornerRadius(kFullHD), 0);
    EXPECT_EQ(full.bubbleFrame(kFullHD), Rect::make(809, 389, 302, 302));
}

TEST(CameraBoxLayoutTest, CorneredClampedAndDragged) {
    // The corner is the bottom left: x = 25 and y = 720 - 25 - 144 = 551. The stored centre is
    // that of the pushed-in box, 25 + 72 = 97 and 551 + 72 = 623, so a later drag starts where the
    // box is seen.
    const Layout small = Layout::cornered(Layout::Size::small, Layout::Shape::circle, {1280, 720});
    EXPECT_EQ(small.bubbleFrame({1280, 720}), Rect::make(25, 551, 144, 144));
    EXPECT_DOUBLE_EQ(small.center.x, 97.0 / 1280);
    EXPECT_DOUBLE_EQ(small.center.y, 623.0 / 720);
    EXPECT_FALSE(small.fullscreen);
    // A canvas without width has no pixels to divide by, so the plain corner point is kept.
    EXPECT_EQ(Layout::cornered(Layout::Size::small, Layout::Shape::circle, {0, 720}).center,
              (Point{0, 1}));

    // Clamping rewrites the centre without moving the box on screen. A canvas with a negative side
    // leaves the layout as it was.
    const Layout outside = layout(Layout::Size::medium, Layout::Shape::circle, {1.4, -0.2});
    const Layout clamped = outside.clamped(kFullHD);
    EXPECT_EQ(clamped.bubbleFrame(kFullHD), outside.bubbleFrame(kFullHD));
    EXPECT_DOUBLE_EQ(clamped.center.x, (1920 - 38 - 151) / 1920.0);
    EXPECT_DOUBLE_EQ(clamped.center.y, (38 + 151) / 1080.0);
    EXPECT_EQ(outside.clamped({1920, -1}), outside);

    const Layout middle = layout(Layout::Size::medium, Layout::Shape::circle, {0.5, 0.5});
    // The drag is given in canvas pixels: 809 + 192 = 1001 and 389 - 108 = 281. A drag far past
    // the edge stops at the margin, and one on an empty canvas does nothing.
    const Layout moved = middle.dragged({192, -108}, kFullHD);
    EXPECT_EQ(moved.bubbleFrame(kFullHD), Rect::make(1001, 281, 302, 302));
    EXPECT_EQ(middle.dragged({10000, 0}, kFullHD).bubbleFrame(kFullHD).origin.x, 1920 - 38 - 302);
    EXPECT_EQ(middle.dragged({10, 10}, {0, 0}), middle);
}

TEST(CameraBoxLayoutTest, JsonNeedsEveryKeyAndKnownRawValues) {
    const Layout value =
        layout(Layout::Size::large, Layout::Shape::roundedRect, {0.25, 0.75}, true);
    EXPECT_EQ(value.toJson().dump(),
              R"({"center":[0.25,0.75],"fullscreen":true,"shape":"roundedRect","size":"large"})");
    EXPECT_EQ(Layout::fromJson(value.toJson()), value);
    // In order: unknown shape, unknown size, a point with one coordinate, a coordinate that is no
    // number, and a missing fullscreen key, which has no default.
    for (const char* text : {
             R"({"center":[0.25,0.75],"fullscreen":true,"shape":"square","size":"large"})",
             R"({"center":[0.25,0.75],"fullscreen":true,"shape":"circle","size":"huge"})",
             R"({"center":[0.25],"fullscreen":true,"shape":"circle","size":"large"})",
             R"({"center":[0.25,"x"],"fullscreen":true,"shape":"circle","size":"large"})",
             R"({"center":[0.25,0.75],"shape":"circle","size":"large"})",
         }) {
        EXPECT_THROW((void)Layout::fromJson(Json::parse(text)), JsonError) << text;
    }
}

}  // namespace
}  // namespace varn
