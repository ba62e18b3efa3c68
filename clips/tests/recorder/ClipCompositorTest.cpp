#include "varn/recorder/ClipCompositor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ClipTestSupport.h"

namespace varn {
namespace {

constexpr Image::Pixel kRed{.r = 255, .g = 0, .b = 0, .a = 255};
constexpr Image::Pixel kBlue{.r = 0, .g = 0, .b = 255, .a = 255};
constexpr Image::Pixel kBlack{.r = 0, .g = 0, .b = 0, .a = 255};
constexpr Image::Pixel kWhite{.r = 255, .g = 255, .b = 255, .a = 255};
constexpr Image::Pixel kGreen{.r = 0, .g = 255, .b = 0, .a = 255};
constexpr Image::Pixel kCyan{.r = 0, .g = 255, .b = 255, .a = 255};

TEST(ClipCompositorTest, EmptyFrameIsTheBackgroundEverywhere) {
    ClipCompositor compositor(320, 180, 1);
    const Image image = compositor.compose({});
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(image.pixel(x, y), ClipCompositor::background) << x << "," << y;
    EXPECT_FALSE(compositor.usesMetal());
    EXPECT_EQ(compositor.colorSpace(), ClipCompositor::ColorSpace::sRGB);
}

TEST(ClipCompositorTest, ScreenIsFittedAndCentred) {
    ClipCompositor compositor(1280, 720, 1);
    const Image square = compositor.compose({.screen = solid(1000, 1000, kRed)});
    EXPECT_EQ(square.pixel(278, 360), ClipCompositor::background);
    EXPECT_EQ(square.pixel(1001, 360), ClipCompositor::background);
    EXPECT_EQ(square.pixel(282, 360), kRed);
    EXPECT_EQ(square.pixel(997, 360), kRed);
    EXPECT_EQ(square.pixel(640, 0), kRed);
    EXPECT_EQ(square.pixel(640, 719), kRed);

    const Image wide = compositor.compose({.screen = solid(1920, 1080, kRed)});
    for (auto [x, y] : {std::pair{0, 0}, {1279, 0}, {0, 719}, {1279, 719}})
        EXPECT_EQ(wide.pixel(x, y), kRed) << x << "," << y;
}

TEST(ClipCompositorTest, ZoomOnlyForARealCrop) {
    ClipCompositor compositor(320, 180, 1);
    // Red top-left quadrant on blue.
    auto screen = std::make_shared<Image>(320, 180);
    screen->fill(kBlue);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x)
            screen->setPixel(x, y, kRed);
    const auto plain = compositor.compose({.screen = screen});
    const std::optional<Rect> noZoom[] = {Rect::make(0, 0, 320, 180), Rect::make(10, 10, 1, 100),
                                          Rect::make(10, 10, 100, 0.5)};
    for (const auto& crop : noZoom) {
        const auto image = compositor.compose({.screen = screen, .crop = crop});
        EXPECT_EQ(image.pixel(300, 170), plain.pixel(300, 170));
        EXPECT_EQ(image.pixel(300, 170), kBlue);
    }
    const auto zoomed = compositor.compose({.screen = screen, .crop = Rect::make(0, 0, 160, 90)});
    EXPECT_EQ(zoomed.pixel(0, 0), kRed);
    EXPECT_EQ(zoomed.pixel(316, 176), kRed);  // the crop's edge, not blended with the blue beyond
    // Beyond the image the edge pixels extend.
    const auto edge = compositor.compose({.screen = screen, .crop = Rect::make(-80, 0, 160, 90)});
    EXPECT_EQ(edge.pixel(2, 2), kRed);
}

TEST(ClipCompositorTest, ZoomShowsOnlyTheCropWithItsEdgesExtended) {
    // A canvas-sized screen, red beyond the crop; inside it blue with a green top row and a
    // cyan bottom row. No colour of the crop has any red.
    const auto screenFor = [](const Rect& crop) {
        auto screen = std::make_shared<Image>(160, 90);
        screen->fill(kRed);
        const int left = std::max(static_cast<int>(crop.minX()), 0);
        const int right = std::min(static_cast<int>(crop.maxX()), 160);
        const int top = std::max(static_cast<int>(crop.minY()), 0);
        const int bottom = std::min(static_cast<int>(crop.maxY()), 90);
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                screen->setPixel(x, y, y == top ? kGreen : y == bottom - 1 ? kCyan : kBlue);
        return screen;
    };
    struct Expected {
        int x;
        int y;
        Image::Pixel pixel;
    };
    const struct {
        const char* name;
        Rect crop;
        std::vector<Expected> expected;
    } cases[] = {
        // Twice the size: 160 × 60 at the bottom, the top row extended through the 30 rows
        // above it.
        {"flatter than the canvas",
         Rect::make(40, 30, 80, 30),
         {{0, 0, kGreen}, {159, 0, kGreen}, {80, 29, kGreen}, {80, 60, kBlue}, {0, 89, kCyan}}},
        // Four times the size: the bottom 22.5 rows fill the canvas, the top is cut off.
        {"taller than the canvas",
         Rect::make(60, 10, 40, 60),
         {{0, 0, kBlue}, {159, 0, kBlue}, {80, 45, kBlue}, {0, 89, kCyan}, {159, 89, kCyan}}},
        // Only its right half lies on the picture: that half's left column extends to the left.
        {"partly beyond the canvas",
         Rect::make(-40, 20, 80, 45),
         {{10, 0, kGreen}, {10, 45, kBlue}, {10, 89, kCyan}, {159, 45, kBlue}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClipCompositor compositor(160, 90, 1);
        const Image image = compositor.compose({.screen = screenFor(c.crop), .crop = c.crop});
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                ASSERT_EQ(image.pixel(x, y).r, 0) << x << "," << y;
        for (const auto& e : c.expected)
            EXPECT_EQ(image.pixel(e.x, e.y), e.pixel) << e.x << "," << e.y;
        // The same through zoom() of the unzoomed frame.
        const Image plain = compositor.compose({.screen = screenFor(c.crop)});
        const Image zoomed = compositor.zoom(plain, c.crop);
        for (const auto& e : c.expected)
            EXPECT_EQ(zoomed.pixel(e.x, e.y), e.pixel) << e.x << "," << e.y;
    }

    // A crop beside the picture holds nothing of it: the background.
    ClipCompositor compositor(160, 90, 1);
    const Image beside =
        compositor.compose({.screen = solid(160, 90, kRed), .crop = Rect::make(200, 0, 80, 45)});
    for (int y = 0; y < beside.height(); ++y)
        for (int x = 0; x < beside.width(); ++x)
            ASSERT_EQ(beside.pixel(x, y), ClipCompositor::background) << x << "," << y;
}

class BubbleTest : public ::testing::Test {
protected:
    // A white screen so the shadow shows; a black camera so the rim shows. The box spans
    // x 100 … 300 and y 50 … 200.
    static Image render(double amount, double pointScale) {
        ClipCompositor compositor(400, 300, pointScale);
        return compositor.compose(
            {.screen = solid(400, 300, kWhite),
             .camera = solid(200, 150, kBlack),
             .cameraState = CameraRenderState{.frame = Rect::make(100, 50, 200, 150),
                                              .cornerRadius = 20,
                                              .fullscreenAmount = amount}});
    }
};

TEST_F(BubbleTest, FullscreenBubbleHasNoRimOrShadow) {
    const Image image = render(1, 2);
    EXPECT_EQ(image.pixel(99, 125), kWhite);
    EXPECT_EQ(image.pixel(301, 125), kWhite);
    EXPECT_EQ(image.pixel(200, 49), kWhite);
    EXPECT_EQ(image.pixel(200, 201), kWhite);
    EXPECT_EQ(image.pixel(200, 208), kWhite);
    EXPECT_EQ(image.pixel(100, 125), kBlack);
    EXPECT_EQ(image.pixel(200, 199), kBlack);
    // 1 - f at or below 0.01 counts as fullscreen; 0.99 itself keeps a faint rim.
    EXPECT_EQ(render(0.995, 2).pixel(200, 201), kWhite);
    EXPECT_NE(render(0.99, 2).pixel(100, 125), kBlack);
}

TEST_F(BubbleTest, RimAndShadowFollowScaleAndIntensity) {
    const Image image = render(0.5, 2);
    // Rim 2.5 wide centred 0.5 inside the box edge, white at 0.85 × 0.5 over the black camera.
    EXPECT_NEAR(image.pixel(100, 125).r, 108, 3);
    EXPECT_NEAR(image.pixel(101, 125).r, 81, 3);
    EXPECT_EQ(image.pixel(103, 125), kBlack);
    // Shadow 8 px lower, sigma 18, alpha 0.38 × 0.5: 1 px below the box, 6.5 px inside it.
    const double expected = 255 * (1 - 0.19 * 0.6410);
    EXPECT_NEAR(image.pixel(200, 201).g, expected, 2);
    // Rounded corners: the box corner itself is not camera.
    EXPECT_NE(image.pixel(100, 50), kBlack);

    // pointScale 1: rim 1.5 wide.
    const Image small = render(0.5, 1);
    EXPECT_NEAR(small.pixel(100, 125).r, 108, 3);
    EXPECT_NEAR(small.pixel(101, 125).r, 27, 3);
    // Not a number or negative: full intensity.
    EXPECT_NEAR(render(std::nan(""), 1).pixel(100, 125).r, 217, 3);
    EXPECT_NEAR(render(-1, 1).pixel(100, 125).r, 217, 3);
    // Below 1 counts as 1.
    EXPECT_EQ(render(0.5, 0.25).pixel(101, 125), small.pixel(101, 125));
}

TEST(ClipCompositorTest, UnchangedBubbleBlursOnceAndCameraIsMirrored) {
    ClipCompositor compositor(400, 300, 1);
    auto camera = std::make_shared<Image>(200, 100);
    camera->fill(kRed);
    for (int y = 0; y < 100; ++y)
        for (int x = 100; x < 200; ++x)
            camera->setPixel(x, y, kBlue);
    const ClipCompositor::Frame frame{
        .camera = camera,
        .cameraState = CameraRenderState{
            .frame = Rect::make(100, 100, 200, 100), .cornerRadius = 0, .fullscreenAmount = 1}};
    const Image mirrored = compositor.compose(frame);
    EXPECT_EQ(mirrored.pixel(120, 150), kBlue);
    EXPECT_EQ(mirrored.pixel(280, 150), kRed);
    compositor.mirrorCamera = false;
    const Image straight = compositor.compose(frame);
    EXPECT_EQ(straight.pixel(120, 150), kRed);
    EXPECT_EQ(compositor.blurCount(), 0);

    ClipCompositor::Frame bubble = frame;
    bubble.cameraState->fullscreenAmount = 0;
    (void)compositor.compose(bubble);
    (void)compositor.compose(bubble);
    EXPECT_EQ(compositor.blurCount(), 1);
    bubble.cameraState->fullscreenAmount = 0.2;
    (void)compositor.compose(bubble);
    EXPECT_EQ(compositor.blurCount(), 2);
}

TEST(ClipCompositorTest, OutOfRangeGeometryDrawsWhatItCan) {
    ClipCompositor compositor(320, 180, 1);
    const auto screen = solid(320, 180, kBlue);
    const auto camera = solid(64, 64, kRed);
    const double inf = std::numeric_limits<double>::infinity();
    // A crop without a finite size does not zoom.
    EXPECT_EQ(
        compositor.compose({.screen = screen, .crop = Rect::make(10, 10, inf, 50)}).pixel(300, 170),
        kBlue);
    // A box far off the canvas, or not a number, draws no bubble.
    for (const Rect& box : {Rect::make(1e12, 0, 100, 100), Rect::make(0, 0, 1e12, 1e12),
                            Rect::make(std::nan(""), 0, 100, 100)}) {
        const Image image = compositor.compose(
            {.screen = screen,
             .camera = camera,
             .cameraState = CameraRenderState{.frame = box, .fullscreenAmount = 0}});
        EXPECT_EQ(image.pixel(50, 50), kBlue);
    }
    // A point scale whose shadow no image can hold: the bubble without its shadow (its rim,
    // 1.25 million pixels wide, covers the canvas).
    compositor.pointScale = 1e6;
    (void)compositor.compose(
        {.screen = screen,
         .camera = camera,
         .cameraState = CameraRenderState{
             .frame = Rect::make(100, 50, 64, 64), .cornerRadius = 0, .fullscreenAmount = 0.5}});
    EXPECT_EQ(compositor.blurCount(), 0);
}

TEST(ClipCompositorTest, MarksArePaintedOncePerChange) {
    ClipCompositor compositor(320, 180, 1);
    const std::vector<ClipMark> marks{ClipMark::Pin{.number = 3, .point = {0.5, 0.5}}};
    const Image first = compositor.compose({.marks = marks});
    const Image second = compositor.compose({.marks = marks});
    EXPECT_EQ(compositor.overlayPaintCount(), 1);
    EXPECT_EQ(first.pixel(160, 80), second.pixel(160, 80));
    EXPECT_NE(first.pixel(150, 90), ClipCompositor::background);
    (void)compositor.compose({.marks = {ClipMark::Pin{.number = 4, .point = {0.5, 0.5}}}});
    EXPECT_EQ(compositor.overlayPaintCount(), 2);
    // No marks: nothing painted, and the old overlay is not shown.
    EXPECT_EQ(compositor.compose({}).pixel(150, 90), ClipCompositor::background);
}

TEST(ClipCompositorTest, ThumbnailsAreNeverUpscaled) {
    ClipCompositor large(1920, 1080, 1);
    const auto thumb = large.thumbnail({.screen = solid(1920, 1080, kRed)}, 640);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width(), 640);
    EXPECT_EQ(thumb->height(), 360);
    EXPECT_EQ(thumb->pixel(320, 180), kRed);
    ClipCompositor narrow(480, 270, 1);
    EXPECT_EQ(narrow.thumbnail({}, 640)->width(), 480);
    EXPECT_FALSE(narrow.thumbnail({}, 0));
    EXPECT_FALSE(narrow.thumbnail({}, std::nan("")));
}

}  // namespace
}  // namespace varn
