/*
 * Translates between PNG data in memory and Image, whose pixels are 32-bit words with alpha in the
 * top byte and colour premultiplied by it. PNG stores straight alpha, so encoding divides the
 * alpha out and decoding multiplies it back in, both with rounding. Empty input, a libpng error or
 * a failed allocation comes back as nullopt.
 */
#include "varn/media/PNGCodec.h"

#include <png.h>

#include <cstring>
#include <new>
#include <vector>

namespace varn::PNGCodec {

namespace {

// Frees whatever the simplified reading interface still holds when a read ends early.
struct ReadGuard {
    png_image* image;
    ~ReadGuard() { png_image_free(image); }
};

}  // namespace

std::optional<Bytes> encode(const Image& image) {
    if (image.empty()) return std::nullopt;
    try {
        // libpng's 8-bit formats take straight alpha, so each pixel is divided back out.
        const auto width = static_cast<std::size_t>(image.width());
        std::vector<std::uint8_t> rgba(width * static_cast<std::size_t>(image.height()) * 4);
        std::uint8_t* out = rgba.data();
        for (int y = 0; y < image.height(); ++y) {
            const std::uint32_t* row = image.row(y);
            for (std::size_t x = 0; x < width; ++x, out += 4) {
                const std::uint32_t p = row[x];
                const auto a = static_cast<std::uint32_t>(p >> 24);
                // Undoes the premultiplication with rounding: c = 64 at a = 128 gives (16320 + 64)
                // / 128 = 128. Zero alpha has to be caught before the division. The cap matters
                // when c exceeds a: c = 200 at a = 100 gives 510, which would wrap in a byte.
                auto straight = [a](std::uint32_t c) -> std::uint8_t {
                    if (a == 255) return static_cast<std::uint8_t>(c);
                    if (a == 0) return 0;
                    return static_cast<std::uint8_t>(
                        std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
                };
                out[0] = straight((p >> 16) & 0xFF);
                out[1] = straight((p >> 8) & 0xFF);
                out[2] = straight(p & 0xFF);
                out[3] = static_cast<std::uint8_t>(a);
            }
        }
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        png.width = static_cast<png_uint_32>(image.width());
        png.height = static_cast<png_uint_32>(image.height());
        png.format = PNG_FORMAT_RGBA;
        png_alloc_size_t size = 0;
        // With a null buffer libpng only reports the size needed; the second call fills a buffer
        // of that size and sets `size` to the bytes written. A row stride of 0 stands for tightly
        // packed rows, as in `rgba`.
        if (!png_image_write_to_memory(&png, nullptr, &size, 0, rgba.data(), 0, nullptr) ||
            size == 0)
            return std::nullopt;
        Bytes bytes(size);
        if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, rgba.data(), 0, nullptr) ||
            size == 0)
            return std::nullopt;
        bytes.resize(size);
        return bytes;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<Image> decode(std::span<const std::uint8_t> data) {
    if (data.empty()) return std::nullopt;
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    const ReadGuard guard{&png};
    if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) return std::nullopt;
    // Compared as unsigned values before the casts to int, and before the pixel memory is
    // allocated.
    if (png.width > static_cast<png_uint_32>(Image::kMaxSide) ||
        png.height > static_cast<png_uint_32>(Image::kMaxSide))
        return std::nullopt;
    const int width = static_cast<int>(png.width);
    const int height = static_cast<int>(png.height);
    if (!Image::isValidSize(width, height)) return std::nullopt;
    try {
        // BGRA is Cairo's byte order on little-endian machines; alpha is straight here and
        // multiplied in below.
        png.format = PNG_FORMAT_BGRA;
        Image image(width, height);
        if (!png_image_finish_read(&png, nullptr, image.data(),
                                   static_cast<png_int_32>(image.stride()), nullptr))
            return std::nullopt;
        for (int y = 0; y < height; ++y) {
            std::uint32_t* row = image.row(y);
            for (int x = 0; x < width; ++x) {
                const std::uint32_t p = row[x];
                const std::uint32_t a = p >> 24;
                if (a == 255) continue;
                // Rounds c * a / 255 to the nearest integer: c = 128 at a = 128 gives (16384 +
                // 127) / 255 = 64. Opaque pixels would come out unchanged, hence the shortcut
                // above; at a = 0 the whole word becomes 0.
                auto mul = [a](std::uint32_t c) { return (c * a + 127) / 255; };
                row[x] = (a << 24) | (mul((p >> 16) & 0xFF) << 16) | (mul((p >> 8) & 0xFF) << 8) |
                         mul(p & 0xFF);
            }
        }
        return image;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace varn::PNGCodec
