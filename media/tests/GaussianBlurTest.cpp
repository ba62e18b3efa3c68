#include "varn/media/GaussianBlur.h"

#include <gtest/gtest.h>

#include <cmath>

namespace varn {
namespace {

double normalCdf(double x) {
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

TEST(GaussianBlurTest, AnEdgeFollowsTheNormalDistribution) {
    // Opaque black below row 100 of a 200 × 200 image: each row after the blur is the
    // distribution function of its distance to the edge.
    Image image(200, 200);
    for (int y = 100; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            image.setPixel(x, y, {.r = 0, .g = 0, .b = 0, .a = 255});
    const double sigma = 9;
    GaussianBlur::apply(image, sigma);
    for (int y : {80, 90, 95, 99, 100, 104, 110, 120}) {
        const double expected = 255 * normalCdf((y + 0.5 - 100) / sigma);
        EXPECT_NEAR(image.pixel(100, y).a, expected, 4) << y;
    }
    // Symmetric about the edge, and colour stays premultiplied black.
    EXPECT_NEAR(image.pixel(100, 99).a + image.pixel(100, 100).a, 255, 2);
    EXPECT_EQ(image.pixel(100, 105).r, 0);
}

TEST(GaussianBlurTest, KeepsTheMassOfASpotAndSpreadsItBySigma) {
    Image image(101, 101);
    for (int y = 45; y < 56; ++y)
        for (int x = 45; x < 56; ++x)
            image.setPixel(x, y, {.r = 200, .g = 200, .b = 200, .a = 200});
    GaussianBlur::apply(image, 6);
    double mass = 0;
    double spread = 0;
    for (int y = 0; y < 101; ++y)
        for (int x = 0; x < 101; ++x) {
            mass += image.pixel(x, y).a;
            spread += image.pixel(x, y).a * (x - 50.0) * (x - 50.0);
        }
    EXPECT_NEAR(mass, 121 * 200.0, 121 * 200.0 * 0.02);
    // Variance of the 11-px square (10) plus sigma² (36).
    EXPECT_NEAR(spread / mass, 10 + 36, 3);
    EXPECT_EQ(image.pixel(50, 50).r, image.pixel(50, 50).a);
}

TEST(GaussianBlurTest, NoSigmaNoChange) {
    Image image(8, 8);
    image.setPixel(3, 3, {.r = 9, .g = 9, .b = 9, .a = 9});
    for (double sigma : {0.0, -1.0, std::nan("")}) {
        GaussianBlur::apply(image, sigma);
        EXPECT_EQ(image.pixel(3, 3).a, 9);
    }
    Image empty;
    GaussianBlur::apply(empty, 3);
    GaussianBlur::apply(image, 1e12);  // clamped, still finishes
}

}  // namespace
}  // namespace varn
