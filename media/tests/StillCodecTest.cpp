/*
 * Checks the PNG and JPEG codecs and the image scaler on pictures computed in memory. PNG must
 * return the same pixels; JPEG is lossy and is therefore judged by psnr against the source. Bad
 * input has to come back as an empty result, which the tests read as false.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "varn/media/ImageScaler.h"
#include "varn/media/JPEGCodec.h"
#include "varn/media/PNGCodec.h"

namespace varn {
namespace {

// A smooth opaque picture with some detail, the kind of still a clip gives.
Image picture(int width, int height) {
    // Integer division keeps the ramps below 255 (x = 95 of 96 gives 252), and the sine keeps blue
    // between 28 and 228, so no cast wraps.
    Image image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y,
                           {.r = static_cast<std::uint8_t>(x * 255 / width),
                            .g = static_cast<std::uint8_t>(y * 255 / height),
                            .b = static_cast<std::uint8_t>(128 + 100 * std::sin(x * 0.1)),
                            .a = 255});
    return image;
}

// Peak signal-to-noise ratio in decibels over red, green and blue; alpha is left out. Both
// pictures need the same size, as b is read at a's coordinates. Identical ones have a mean error
// of 0 and give infinity. The 35 asked for below allows a mean squared error of about 20.6.
double psnr(const Image& a, const Image& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const auto p = a.pixel(x, y);
            const auto q = b.pixel(x, y);
            for (const auto& [u, v] : {std::pair{p.r, q.r}, {p.g, q.g}, {p.b, q.b}})
                sum += (u - v) * (u - v);
        }
    const double mse = sum / (3.0 * a.width() * a.height());
    return 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(StillCodecTest, PngKeepsEveryPixelIncludingTranslucentOnes) {
    Image image = picture(33, 17);
    // Premultiplied translucent pixels survive the straight-alpha file form.
    image.setPixel(0, 0, {.r = 0, .g = 0, .b = 0, .a = 0});
    // Straight alpha turns red into 64 * 255 / 128 = 127.5; stored as 127 or 128, it still comes
    // back as 64 after multiplying by 128 / 255 and rounding.
    image.setPixel(1, 0, {.r = 64, .g = 32, .b = 0, .a = 128});
    image.setPixel(2, 0, {.r = 255, .g = 255, .b = 255, .a = 255});
    const auto png = PNGCodec::encode(image);
    ASSERT_TRUE(png);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Stops the test before the comparison could run past the end.
    ASSERT_GE(png->size(), 8U);
    EXPECT_TRUE(std::equal(signature, signature + 8, png->begin()));
    const auto back = PNGCodec::decode(*png);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width(), 33);
    ASSERT_EQ(back->height(), 17);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 33; ++x)
            ASSERT_EQ(back->pixel(x, y), image.pixel(x, y)) << x << "," << y;
}

TEST(StillCodecTest, JpegAtQuality085StaysCloseToTheSource) {
    const Image image = picture(96, 64);
    const auto jpeg = JPEGCodec::encode(image, 0.85);
    ASSERT_TRUE(jpeg);
    // FF D8 is the marker that starts a JPEG stream.
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);
    const auto back = JPEGCodec::decode(*jpeg);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width(), 96);
    EXPECT_GT(psnr(image, *back), 35.0);
    // JPEG carries no alpha, so decoding has to fill in opaque.
    EXPECT_EQ(back->pixel(5, 5).a, 255);
    // Qualities outside 0…1 or not a number are clamped, not refused.
    for (double quality : {-1.0, 0.0, 2.0, std::nan("")})
        EXPECT_TRUE(JPEGCodec::encode(image, quality));
}

TEST(StillCodecTest, BadInputGivesNoValue) {
    const Image empty;
    EXPECT_FALSE(PNGCodec::encode(empty));
    EXPECT_FALSE(JPEGCodec::encode(empty, 0.8));
    const Bytes junk{1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_FALSE(PNGCodec::decode(junk));
    EXPECT_FALSE(JPEGCodec::decode(junk));
    EXPECT_FALSE(PNGCodec::decode({}));
    // A truncated file is refused, not read past its end.
    auto png = *PNGCodec::encode(picture(40, 40));
    // The front half still begins with the PNG signature, so the refusal has to come from what
    // follows it.
    png.resize(png.size() / 2);
    EXPECT_FALSE(PNGCodec::decode(png));
}

TEST(StillCodecTest, ScalerAveragesAndRefusesBadSizes) {
    // A one-pixel checkerboard halved is an even grey: point sampling would keep 0 or 200.
    Image image(64, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            // A 2 x 2 block holds two pixels of 200 and two of 0, so halving must give 400 / 4 =
            // 100.
            const auto v = static_cast<std::uint8_t>((x + y) % 2 == 0 ? 200 : 0);
            image.setPixel(x, y, {.r = v, .g = v, .b = v, .a = 255});
        }
    const auto half = ImageScaler::scaled(image, 32, 16);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->width(), 32);
    EXPECT_EQ(half->height(), 16);
    EXPECT_NEAR(half->pixel(10, 7).r, 100, 3);
    EXPECT_EQ(half->pixel(10, 7).a, 255);
    EXPECT_FALSE(ImageScaler::scaled(image, 0, 1));
    EXPECT_FALSE(ImageScaler::scaled(Image(), 2, 2));
}

}  // namespace
}  // namespace varn
