/*
 * Pins down the memory layout and ownership rules of Image and ImagePool. The image tests cover
 * row alignment, size limits, the pixel word shared with Cairo and FFmpeg, and what clone and move
 * leave behind. The pool tests follow buffers as images release them, up to the idle limit, from
 * another thread and after the pool is gone.
 */
#include "varn/media/Image.h"

#include <gtest/gtest.h>

#include <thread>

namespace varn {
namespace {

TEST(ImageTest, NewImageIsTransparentBlackWithAlignedRows) {
    Image image(3, 2);
    EXPECT_EQ(image.width(), 3);
    EXPECT_EQ(image.height(), 2);
    // Three pixels take 12 bytes, rounded up to 64. The 17 pixels further down take 68 bytes and
    // so need 128.
    EXPECT_EQ(image.stride(), 64);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.data()) % Image::kRowAlignment, 0u);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(image.pixel(x, y), Image::Pixel{});
    EXPECT_EQ(Image(17, 1).stride(), 128);
}

TEST(ImageTest, RefusesSizesOutsideTheLimits) {
    const std::pair<int, int> bad[] = {
        {0, 1}, {1, 0}, {-4, 4}, {Image::kMaxSide + 1, 1}, {1, Image::kMaxSide + 1}};
    for (auto [w, h] : bad) {
        try {
            Image image(w, h);
            ADD_FAILURE() << w << " x " << h << " accepted";
        } catch (const Image::Failure& failure) {
            EXPECT_EQ(failure.code(), Image::Failure::Code::badSize);
        }
        // The constructor and isValidSize() must agree, as callers may use the check to avoid the
        // exception.
        EXPECT_FALSE(Image::isValidSize(w, h));
    }
    EXPECT_TRUE(Image::isValidSize(Image::kMaxSide, 1));
}

TEST(ImageTest, StoredWordIsCairoArgb32) {
    Image image(2, 1);
    image.setPixel(1, 0, {.r = 0x10, .g = 0x20, .b = 0x30, .a = 0x40});
    // Alpha is in the top byte, then red, green and blue. Pixel 1 starts at byte 4, so its blue is
    // byte 4 and its alpha byte 7.
    EXPECT_EQ(image.row(0)[1], 0x40102030u);
    // Little-endian byte order is B, G, R, A: FFmpeg's BGRA.
    EXPECT_EQ(image.data()[4], 0x30);
    EXPECT_EQ(image.data()[7], 0x40);
}

TEST(ImageTest, CairoDrawsIntoTheImageMemory) {
    Image image(8, 4);
    {
        // The inner block ends the Cairo context before the pixels are read.
        Image::Context cr = image.context();
        cairo_set_source_rgb(cr.get(), 1, 0, 0);
        cairo_rectangle(cr.get(), 0, 0, 4, 4);
        cairo_fill(cr.get());
        // Half-transparent blue over nothing is stored premultiplied.
        cairo_set_source_rgba(cr.get(), 0, 0, 1, 0.5);
        cairo_rectangle(cr.get(), 4, 0, 4, 4);
        cairo_fill(cr.get());
    }
    EXPECT_EQ(image.pixel(1, 2), (Image::Pixel{.r = 255, .g = 0, .b = 0, .a = 255}));
    const Image::Pixel blue = image.pixel(6, 1);
    EXPECT_EQ(blue.r, 0);
    EXPECT_NEAR(blue.b, 128, 1);
    // Premultiplied blue at full strength equals its alpha, both about 128; unmultiplied it would
    // be 255.
    EXPECT_EQ(blue.b, blue.a);
}

TEST(ImageTest, CloneIsIndependentAndMoveEmpties) {
    Image image(4, 4);
    image.fill({.r = 1, .g = 2, .b = 3, .a = 255});
    Image copy = image.clone();
    // Changing the original after cloning shows that the two do not share pixels.
    image.setPixel(0, 0, {});
    EXPECT_EQ(copy.pixel(0, 0), (Image::Pixel{.r = 1, .g = 2, .b = 3, .a = 255}));

    Image moved = std::move(copy);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): the documented state
    EXPECT_EQ(copy.width(), 0);
    EXPECT_EQ(moved.pixel(3, 3).b, 3);
    EXPECT_TRUE(Image().clone().empty());
}

TEST(ImagePoolTest, ReusesReturnedBuffersUpToTheIdleLimit) {
    ImagePool pool(16, 9, 2);
    std::uint8_t* first = nullptr;
    {
        Image a = pool.acquire();
        EXPECT_EQ(a.width(), 16);
        EXPECT_EQ(a.height(), 9);
        EXPECT_EQ(a.pixel(15, 8), Image::Pixel{});
        a.fill({.r = 9, .g = 9, .b = 9, .a = 255});
        first = a.data();
        EXPECT_EQ(pool.idleCount(), 0u);
    }
    EXPECT_EQ(pool.idleCount(), 1u);
    Image again = pool.acquire();
    // The same address proves that the buffer was reused, not allocated anew.
    EXPECT_EQ(again.data(), first);
    EXPECT_EQ(pool.idleCount(), 0u);
    {
        // `again` is still in use, so these three need buffers of their own. All three come back,
        // but the limit of 2 keeps only two of them idle.
        Image b = pool.acquire();
        Image c = pool.acquire();
        Image d = pool.acquire();
    }
    EXPECT_EQ(pool.idleCount(), 2u);
}

TEST(ImagePoolTest, ImagesMayOutliveThePoolAndReturnFromAnotherThread) {
    Image survivor;
    {
        ImagePool pool(32, 32);
        survivor = pool.acquire();
        Image other = pool.acquire();
        // The image is released inside the thread, and join() makes sure of that before the idle
        // count is read.
        std::thread([image = std::move(other)]() mutable { image = Image(); }).join();
        EXPECT_EQ(pool.idleCount(), 1u);
    }
    // Writing here shows that the pixels stay valid after the pool has been destroyed.
    survivor.fill({.r = 0, .g = 0, .b = 0, .a = 255});
    survivor = Image();  // freed, not returned to the gone pool (AddressSanitizer checks)
    EXPECT_THROW(ImagePool(0, 5), Image::Failure);
}

}  // namespace
}  // namespace varn
