/*
 * Checks the picture maths and drawing of the studio renderer: layout, click rings and cursor path
 * first as plain numbers, then whole frames composed from simple colour images. Frames are judged
 * by single pixels at telling places or by comparing two complete outputs, which avoids stored
 * reference pictures. The overlay tests change one input at a time, so a difference in the output
 * can be traced to it.
 */
#include "varn/clips/ClipStudioRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "clips/ClipClickRipple.h"

namespace varn {
namespace {

Image solidImage(int width, int height, Image::Pixel color) {
    Image image(width, height);
    image.fill(color);
    return image;
}

void expectNear(Image::Pixel p, int r, int g, int b, int tolerance) {
    EXPECT_NEAR(p.r, r, tolerance);
    EXPECT_NEAR(p.g, g, tolerance);
    EXPECT_NEAR(p.b, b, tolerance);
}

// Compares sizes first, since reading b at a's coordinates would otherwise run outside a smaller
// image.
bool samePixels(const Image& a, const Image& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

constexpr Image::Pixel kContentRed{.r = 200, .g = 30, .b = 30, .a = 255};

TEST(ClipStudioRendererTest, LayoutOfTheFramedPicture) {
    const ClipStudioLayout wide({1920, 1080});
    EXPECT_EQ(wide.frame, Rect::make(124, 70, 1671, 940));
    EXPECT_EQ(wide.cornerRadius, 27);
    // The blur is 0.028 of the canvas height of 1080 and the offset half of that. The radius of 27
    // is 0.025 of it, which would be 2.5 on the small canvas below, yet 4 is expected there.
    EXPECT_NEAR(wide.shadowBlur, 30.24, 1e-9);
    EXPECT_NEAR(wide.shadowOffset, 15.12, 1e-9);
    const ClipStudioLayout square({100, 100});
    EXPECT_EQ(square.frame, Rect::make(7, 7, 86, 86));
    EXPECT_EQ(square.cornerRadius, 4);
    // A portrait content on a wide canvas is centred in the inner rectangle.
    const ClipStudioLayout portrait({1920, 1080}, Size{1080, 1920});
    // The portrait content takes the full inner height of 940. Its middle may be off by one
    // because the frame sits on whole pixels.
    EXPECT_EQ(portrait.frame.height(), 940);
    EXPECT_NEAR(portrait.frame.midX(), 960, 1);
    // Content coordinates run from 0 to 1 within the frame: half of 1671 is 835.5, added to the
    // left edge at 124, and the full height gives 70 + 940 = 1010.
    EXPECT_EQ(wide.canvasPoint({0.5, 1}), (Point{124 + 835.5, 1010}));
}

TEST(ClipStudioRendererTest, ClickRingsGrowAndFade) {
    const std::vector<ClickEvent> clicks{{1.0, {0.5, 0.5}, ClickEvent::Button::right},
                                         {1.0, {1.01, 0.5}, ClickEvent::Button::left},
                                         {0.45, {0.2, 0.2}, ClickEvent::Button::left}};
    const auto now = ClipClickRipple::states(1.0, clicks);
    ASSERT_EQ(now.size(), 1U);  // outside the canvas: none; 0.55 s before: none
    EXPECT_EQ(now[0].radius, 0.01);
    EXPECT_EQ(now[0].opacity, 1);
    // At an age of 0.3 s the ring is between its first and last radius and has begun to fade. At
    // 0.2, further down, no click has happened yet.
    const auto later = ClipClickRipple::states(1.3, clicks);
    ASSERT_EQ(later.size(), 1U);
    EXPECT_GT(later[0].radius, 0.01);
    EXPECT_LT(later[0].radius, 0.055);
    EXPECT_LT(later[0].opacity, 1);
    EXPECT_TRUE(ClipClickRipple::states(0.2, clicks).empty());
}

TEST(ClipStudioRendererTest, CursorPathSamplesAhead) {
    // The samples are given out of order on purpose; the first raw one must be that of 0.5.
    const auto path = ClipCursorPath::make({{2.0, {0.9, 0.9}}, {0.5, {0.1, 0.1}}}, 3.0);
    ASSERT_TRUE(path);
    ASSERT_EQ(path->points().size(), 375U);
    EXPECT_EQ(path->raw().front().time, 0.5);
    const auto& pts = path->points();
    // A path of no length has 15 points and this one 375, so three seconds add 360, or 120 a
    // second. Reading at 3.0 lands on index 373 and a third instead of 360, about 0.11 s ahead,
    // which is why the last two points are blended by one third.
    const Point expected{pts[373].x + (pts[374].x - pts[373].x) / 3,
                         pts[373].y + (pts[374].y - pts[373].y) / 3};
    EXPECT_NEAR(path->point(3.0).x, expected.x, 1e-9);
    EXPECT_NEAR(path->point(3.0).y, expected.y, 1e-9);
    // Times before the start or past the end give the first or last point instead of reading
    // outside the list.
    EXPECT_EQ(path->point(-5), pts[0]);
    EXPECT_EQ(path->point(1e9), pts.back());
    // Before the first sample there is no known cursor position, so it does not count as inside.
    EXPECT_FALSE(path->isInside(0.4));
    EXPECT_TRUE(path->isInside(0.5));
    const auto outside = ClipCursorPath::make({{0, {0.5, 0.5}}, {1, {1.5, 0.5}}}, 2);
    EXPECT_FALSE(outside->isInside(1.5));

    const double nan = std::nan("");
    // One sample has an unusable position, the other an unusable time. Neither can be kept, and
    // without samples there is no path.
    EXPECT_FALSE(ClipCursorPath::make({{0, {nan, 0.5}}, {nan, {0.5, 0.5}}}, 3));
    // At least two points even for a path of no length.
    EXPECT_EQ(ClipCursorPath::make({{-1, {0.5, 0.5}}}, nan)->points().size(), 15U);
}

TEST(ClipStudioRendererTest, ObsidianBackdropFrameAndContent) {
    ClipStudioRenderer renderer(ClipStudioStyle::obsidian, 320, 180, {}, {}, 5, std::nullopt,
                                std::nullopt);
    const Image out = renderer.compose(solidImage(320, 180, kContentRed), 1);
    ASSERT_EQ(out.width(), 320);
    expectNear(out.pixel(0, 0), 27, 29, 36, 2);
    expectNear(out.pixel(319, 0), 27, 29, 36, 2);
    expectNear(out.pixel(0, 179), 11, 12, 16, 2);
    expectNear(out.pixel(319, 179), 11, 12, 16, 2);
    expectNear(out.pixel(160, 90), 200, 30, 30, 1);
    // The frame's rounded corner shows the backdrop, the shadow darkens below the frame.
    const Rect frame = renderer.layout().frame;
    const auto corner = out.pixel(static_cast<int>(frame.minX()), static_cast<int>(frame.minY()));
    EXPECT_LT(corner.r, 150);
    const auto belowFrame = out.pixel(160, static_cast<int>(frame.maxY()) + 2);
    // The backdrop's red falls evenly from 27 at the top to 11 at the bottom. The added 2.5 is the
    // middle of the sampled row, two below the frame; anything darker than this value is shadow.
    const double gradientThere = 27 + (11 - 27) * (frame.maxY() + 2.5) / 180;
    EXPECT_LT(belowFrame.r, gradientThere);
    // The backdrop is kept: a second frame gives the same pixels.
    EXPECT_TRUE(samePixels(renderer.compose(solidImage(320, 180, kContentRed), 2), out));
}

TEST(ClipStudioRendererTest, OverlayIsHiddenWhileTheCameraIsFullscreen) {
    const std::vector<ClickEvent> clicks{{1.0, {0.5, 0.5}, ClickEvent::Button::left}};
    const std::vector<CursorSample> cursor{{0, {0.5, 0.5}}};
    CameraBoxLayout full;
    full.fullscreen = true;
    ClipCameraTrack fullscreen(full);
    ClipCameraTrack ended(full);
    // This camera ends at 0.5, before the frame at 1.1, so its fullscreen setting must no longer
    // hide clicks and cursor.
    ended.end(0.5);
    const Image source = solidImage(320, 180, kContentRed);
    auto make = [&](std::optional<ClipCameraTrack> camera, std::vector<ClickEvent> withClicks,
                    std::vector<CursorSample> withCursor) {
        ClipStudioRenderer renderer(ClipStudioStyle::warmStone, 320, 180, std::move(withClicks),
                                    withCursor, 5, std::nullopt, std::move(camera));
        // 0.1 s after the click at 1.0, while its ring is still visible.
        return renderer.compose(source, 1.1);
    };
    const Image plain = make(std::nullopt, {}, {});
    EXPECT_TRUE(samePixels(make(fullscreen, clicks, cursor), plain));
    EXPECT_FALSE(samePixels(make(ended, clicks, cursor), plain));
    EXPECT_FALSE(samePixels(make(std::nullopt, {}, cursor), plain));
    EXPECT_FALSE(samePixels(make(std::nullopt, clicks, {}), plain));
}

TEST(ClipStudioRendererTest, OriginalGivesTheFittedZoomedFrameAlone) {
    const std::vector<ClickEvent> clicks{{1.0, {0.5, 0.5}, ClickEvent::Button::left}};
    // Blue left of x = 0.4, green right of it.
    Image source(320, 180);
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x)
            source.setPixel(x, y,
                            x < 128 ? Image::Pixel{.r = 0, .g = 0, .b = 220, .a = 255}
                                    : Image::Pixel{.r = 0, .g = 220, .b = 0, .a = 255});
    // Clicks and a cursor are passed in, yet the original style draws neither: the output must
    // equal the source pixel for pixel.
    ClipStudioRenderer plain(ClipStudioStyle::original, 320, 180, clicks, {{0, {0.5, 0.5}}}, 5,
                             std::nullopt, std::nullopt);
    EXPECT_TRUE(samePixels(plain.compose(source, 1.1), source));

    // Four clicks near the right edge make the plan zoom in there. The left edge of the view then
    // moves past x = 0.4, and column 2 turns from blue to green.
    std::vector<ClickEvent> zoomClicks;
    for (int t = 1; t <= 4; ++t)
        zoomClicks.push_back({double(t), {0.95, 0.5}, ClickEvent::Button::left});
    ClipStudioRenderer zoomed(ClipStudioStyle::original, 320, 180, {}, {}, 10,
                              ClipAutoZoomPlan(zoomClicks, 10), std::nullopt);
    EXPECT_EQ(zoomed.compose(source, 0).pixel(2, 90).b, 220);  // before the zoom
    const Image in = zoomed.compose(source, 3);
    EXPECT_EQ(in.pixel(2, 90).g, 220);
    EXPECT_EQ(in.pixel(2, 90).b, 0);

    // Another source size is fitted and centred; the rest stays transparent.
    ClipStudioRenderer fitting(ClipStudioStyle::original, 320, 180, {}, {}, 5, std::nullopt,
                               std::nullopt);
    // The 90 by 90 source grows to 180 by 180 and covers columns 70 to 249, so column 160 is red
    // and column 5 is empty.
    const Image fitted = fitting.compose(solidImage(90, 90, kContentRed), 0);
    EXPECT_EQ(fitted.pixel(160, 90), kContentRed);
    EXPECT_EQ(fitted.pixel(5, 90).a, 0);
    // Rendering into a smaller target scales the composed frame.
    Image small(160, 90);
    fitting.render(solidImage(320, 180, kContentRed), 0, small);
    EXPECT_EQ(small.pixel(80, 45), kContentRed);
    EXPECT_THROW(
        ClipStudioRenderer(ClipStudioStyle::obsidian, 0, 10, {}, {}, 1, std::nullopt, std::nullopt),
        Image::Failure);
}

}  // namespace
}  // namespace varn
