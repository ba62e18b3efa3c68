// The one image type of clips and recording: 8-bit sRGB, premultiplied alpha, in Cairo's
// native ARGB32 layout (one native-endian 32-bit word per pixel, alpha in the high byte; on
// little-endian machines the bytes are B, G, R, A, FFmpeg's AV_PIX_FMT_BGRA). Rows start on
// 64-byte boundaries, so Cairo draws into the memory without a copy and libswscale reads it
// on its fast paths.
//
// An Image owns its pixel memory (or holds a buffer lent by an ImagePool, which gets it back
// when the image goes away). It is move-only: copies are explicit (`clone`). An image is used
// by one thread at a time; it may be handed to another thread and released there.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "varn/platform/Error.h"

namespace varn {

class Image {
public:
    class Failure : public Error {
    public:
        enum class Code { badSize, outOfMemory };
        Failure(Code code, int width, int height);
        Code code() const { return code_; }

    private:
        Code code_;
    };

    // One pixel as stored: premultiplied, so each of r, g, b is at most a.
    struct Pixel {
        std::uint8_t r = 0;
        std::uint8_t g = 0;
        std::uint8_t b = 0;
        std::uint8_t a = 0;
        friend bool operator==(const Pixel&, const Pixel&) = default;
    };

    // A side longer than this is refused: larger sizes come only from corrupt input.
    static constexpr int kMaxSide = 16384;
    static constexpr std::size_t kRowAlignment = 64;

    // Deleter of a Cairo surface or context handed out by an image.
    struct CairoDeleter {
        void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
        void operator()(cairo_t* context) const { cairo_destroy(context); }
    };
    using Surface = std::unique_ptr<cairo_surface_t, CairoDeleter>;
    using Context = std::unique_ptr<cairo_t, CairoDeleter>;

    // The empty image: 0 × 0, no memory. Never fails.
    Image() = default;
    // A new image, every pixel transparent black (all zero). Throws Failure: badSize unless
    // 1 ≤ width, height ≤ kMaxSide; outOfMemory.
    Image(int width, int height);

    // A moved-from image is empty.
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() = default;

    // Whether a side lies in 1 … kMaxSide.
    static bool isValidSize(int width, int height);

    bool empty() const { return width_ == 0; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Bytes from one row to the next: width × 4 rounded up to kRowAlignment.
    std::ptrdiff_t stride() const { return stride_; }
    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::uint32_t* row(int y) {
        return reinterpret_cast<std::uint32_t*>(data_.get() + y * stride_);
    }
    const std::uint32_t* row(int y) const {
        return reinterpret_cast<const std::uint32_t*>(data_.get() + y * stride_);
    }

    // The stored pixel at (x, y), top-left origin; the caller keeps x and y inside the image.
    Pixel pixel(int x, int y) const;
    void setPixel(int x, int y, Pixel value);
    // Every pixel set to one stored value.
    void fill(Pixel value);

    // A deep copy into fresh memory (not from a pool). Throws Failure: outOfMemory.
    Image clone() const;

    // A Cairo image surface over this image's memory (no copy). The surface must not outlive
    // the image, and drawing must be finished (`cairo_surface_flush`, or the context
    // destroyed) before the memory is read directly. Never fails for a non-empty image; an
    // empty image gives a surface in Cairo's error state.
    Surface surface();
    // A Cairo context drawing into this image, for the same lifetime rules.
    Context context();

private:
    friend class ImagePool;
    struct Release {
        std::shared_ptr<void> owner;  // the pool's shared state, or null for plain memory
        // No default member initialiser: it would keep the deleter from being default
        // constructible inside the enclosing class. Value initialisation nulls it.
        void (*give)(void* owner, std::uint8_t* memory);
        void operator()(std::uint8_t* memory) const;
    };
    using Memory = std::unique_ptr<std::uint8_t, Release>;

    Image(int width, int height, std::ptrdiff_t stride, Memory memory);
    static std::ptrdiff_t strideFor(int width);
    static Memory allocate(int width, int height, std::ptrdiff_t stride);

    int width_ = 0;
    int height_ = 0;
    std::ptrdiff_t stride_ = 0;
    Memory data_;
};

// Buffers of one image size, lent out and taken back, so a video pipeline does not allocate
// megabytes per frame. `acquire` never blocks: it reuses an idle buffer or allocates a new
// one; a returned buffer is kept while fewer than `maxIdle` are idle, else freed. Images may
// outlive the pool (their memory is then freed normally). Thread-safe.
class ImagePool {
public:
    static constexpr std::size_t kDefaultMaxIdle = 8;

    // Throws Image::Failure(badSize) for a size Image refuses.
    ImagePool(int width, int height, std::size_t maxIdle = kDefaultMaxIdle);
    ~ImagePool();
    ImagePool(const ImagePool&) = delete;
    ImagePool& operator=(const ImagePool&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }

    // An image of the pool's size. Its pixels are left as the previous user left them (a
    // fresh buffer is zeroed): callers draw the whole frame. Throws Image::Failure:
    // outOfMemory.
    Image acquire();

    // Buffers currently idle in the pool (for tests and diagnostics).
    std::size_t idleCount() const;

private:
    struct State;
    int width_;
    int height_;
    std::ptrdiff_t stride_;
    std::shared_ptr<State> state_;
};

}  // namespace varn
