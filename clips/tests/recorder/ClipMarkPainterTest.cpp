/*
 * Paints clip marks onto a 200 × 200 image and checks the result in three ways: against stored PNG
 * files, at single pixels worked out from the geometry, and by comparing two paintings with each
 * other. Mark coordinates are fractions of the canvas, so 0.5 is pixel 100.
 */
#include "recorder/ClipMarkPainter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "varn/media/Image.h"
#include "varn/platform/EnvironmentVariables.h"

namespace varn {
namespace {

constexpr int kSide = 200;

Image painted(const std::vector<ClipMark>& marks, double pointScale = 1) {
    Image image(kSide, kSide);
    Image::Context cr = image.context();
    ClipMarkPainter::paint(marks, cr.get(), {kSide, kSide}, pointScale);
    return image;
}

bool blank(const Image& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != Image::Pixel{}) return false;
    return true;
}

// Mean absolute channel difference of two images of one size, in 1/255 steps.
double meanError(const Image& a, const Image& b) {
    // Images of different size score 255, the largest possible error, so they fail any sensible
    // limit. Otherwise the sum is averaged over four channels: a difference of 2 in one channel of
    // every pixel gives 0.5.
    if (a.width() != b.width() || a.height() != b.height()) return 255;
    double total = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const auto p = a.pixel(x, y);
            const auto q = b.pixel(x, y);
            total += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) +
                     std::abs(p.a - q.a);
        }
    }
    return total / (4.0 * a.width() * a.height());
}

// The error against a reviewed PNG beside the tests. VARN_UPDATE_GOLDENS=1 rewrites the file
// instead (review it before committing).
double goldenError(Image& image, const std::string& name) {
    const auto path = std::filesystem::path(VARN_TEST_FIXTURES) / "recorder" / (name + ".png");
    // The new file is read back below like any other, so an updating run compares the painting
    // with what it has just written.
    if (environment::get("VARN_UPDATE_GOLDENS")) {
        std::filesystem::create_directories(path.parent_path());
        cairo_surface_write_to_png(image.surface().get(), path.c_str());
    }
    Image::Surface golden(cairo_image_surface_create_from_png(path.c_str()));
    // A missing or unreadable file counts as the largest error, so the test fails instead of
    // passing unchecked.
    if (cairo_surface_status(golden.get()) != CAIRO_STATUS_SUCCESS) return 255;
    const int width = cairo_image_surface_get_width(golden.get());
    const int height = cairo_image_surface_get_height(golden.get());
    if (!Image::isValidSize(width, height)) return 255;
    Image loaded(width, height);
    {
        Image::Context cr = loaded.context();
        cairo_set_source_surface(cr.get(), golden.get(), 0, 0);
        // SOURCE copies colour and alpha as they are instead of blending them over the empty
        // image.
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr.get());
    }
    return meanError(image, loaded);
}

TEST(ClipMarkPainterTest, MatchesReviewedImages) {
    struct Case {
        std::string name;
        std::vector<ClipMark> marks;
    };
    const Case cases[] = {
        // 100 px long at s = 1: a 20 px head, 9 px half-wide.
        {"arrow-100", {ClipMark::Arrow{.start = {0.25, 0.5}, .end = {0.75, 0.5}}}},
        {"pin-12", {ClipMark::Pin{.number = 12, .point = {0.5, 0.5}}}},
        // 8 px high: radius 4.
        {"rect-8", {ClipMark::Rectangle{.rect = Rect::make(0.2, 0.48, 0.6, 0.04)}}},
        {"stroke", {ClipMark::Stroke{.points = {{0.1, 0.8}, {0.3, 0.3}, {0.6, 0.6}, {0.9, 0.2}}}}},
    };
    for (const auto& c : cases) {
        Image image = painted(c.marks);
        EXPECT_LE(goldenError(image, c.name), 3.0) << c.name;
    }
}

TEST(ClipMarkPainterTest, ArrowHeadGeometry) {
    const Image arrow = painted({ClipMark::Arrow{.start = {0.25, 0.5}, .end = {0.75, 0.5}}});
    // Head from x 130 to 150, 9 px half-wide at its base: ink inside, halo just outside.
    const auto ink = [](Image::Pixel p) { return p.a > 240 && p.r > 200 && p.g < 120; };
    EXPECT_TRUE(ink(arrow.pixel(132, 100 - 7)));
    EXPECT_TRUE(ink(arrow.pixel(132, 100 + 7)));
    EXPECT_FALSE(ink(arrow.pixel(132, 100 - 11)));
    EXPECT_TRUE(ink(arrow.pixel(140, 100)));
    EXPECT_FALSE(ink(arrow.pixel(127, 100 - 7)));  // behind the base only the shaft

    // 10 px long: a 7 px head; so the base lies 7 px before the end.
    const Image short10 = painted({ClipMark::Arrow{.start = {0.5, 0.5}, .end = {0.55, 0.5}}});
    EXPECT_TRUE(ink(short10.pixel(104, 100)));
    EXPECT_FALSE(blank(short10));
}

TEST(ClipMarkPainterTest, DegenerateMarksDrawNothing) {
    EXPECT_TRUE(blank(painted({})));
    EXPECT_TRUE(blank(painted({ClipMark::Stroke{.points = {{0.5, 0.5}}}})));
    // 0.001 of 200 px is an arrow 0.2 px long, too short to draw.
    EXPECT_TRUE(blank(painted({ClipMark::Arrow{.start = {0.5, 0.5}, .end = {0.501, 0.5}}})));
    EXPECT_FALSE(blank(painted({ClipMark::Stroke{.points = {{0.2, 0.5}, {0.8, 0.5}}}})));
}

TEST(ClipMarkPainterTest, NormalisesRectanglesAndScale) {
    Image normal = painted({ClipMark::Rectangle{.rect = Rect::make(0.2, 0.2, 0.5, 0.4)}});
    // The same rectangle given from its opposite corner: 0.7 − 0.5 = 0.2 and 0.6 − 0.4 = 0.2.
    Image negative = painted({ClipMark::Rectangle{.rect = Rect::make(0.7, 0.6, -0.5, -0.4)}});
    EXPECT_EQ(meanError(normal, negative), 0.0);
    Image half = painted({ClipMark::Pin{.number = 7, .point = {0.5, 0.5}}}, 0.5);
    Image one = painted({ClipMark::Pin{.number = 7, .point = {0.5, 0.5}}}, 1);
    // A scale below 1 paints like 1, while 2 must visibly differ.
    EXPECT_EQ(meanError(half, one), 0.0);
    Image two = painted({ClipMark::Pin{.number = 7, .point = {0.5, 0.5}}}, 2);
    EXPECT_GT(meanError(two, one), 1.0);
}

}  // namespace
}  // namespace varn
