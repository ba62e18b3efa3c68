/*
 * Holds 32-bit ARGB pixels in aligned, padded rows and recycles such memory for images of one
 * size. An image owns its bytes through a deleter that either frees them or hands them back to the
 * pool they came from. The pool keeps its idle buffers in a shared state that each lent image also
 * holds, so an image may outlive its pool. Cairo draws straight into the same bytes.
 */
#include "varn/media/Image.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace varn {

namespace {

std::string imageFailureText(Image::Failure::Code code, int width, int height) {
    const std::string size = std::to_string(width) + " × " + std::to_string(height);
    switch (code) {
        case Image::Failure::Code::badSize:
            return "Bildgröße ungültig: " + size;
        case Image::Failure::Code::outOfMemory:
            return "Kein Speicher für ein Bild von " + size;
    }
    return "Bildfehler";
}

// Alpha sits in the top byte and blue in the lowest, the native-endian word Cairo's ARGB32 uses: a
// 255, r 16, g 32, b 48 give 0xFF102030.
std::uint32_t pack(Image::Pixel p) {
    return (std::uint32_t{p.a} << 24) | (std::uint32_t{p.r} << 16) | (std::uint32_t{p.g} << 8) |
           std::uint32_t{p.b};
}

}  // namespace

Image::Failure::Failure(Code code, int width, int height)
    : Error(imageFailureText(code, width, height)), code_(code) {}

// Pool memory goes back through `give`; without an owner the bytes came from aligned_alloc and
// std::free releases them. The deleter's own reference keeps the pool's state alive during the
// call.
void Image::Release::operator()(std::uint8_t* memory) const {
    if (owner && give) {
        give(owner.get(), memory);
    } else {
        std::free(memory);
    }
}

bool Image::isValidSize(int width, int height) {
    return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide;
}

std::ptrdiff_t Image::strideFor(int width) {
    // Rounds the row's bytes up to a multiple of the alignment: were that 64, 17 pixels would take
    // 68 bytes and get a stride of 128.
    const auto bytes = static_cast<std::ptrdiff_t>(width) * 4;
    constexpr auto align = static_cast<std::ptrdiff_t>(kRowAlignment);
    return (bytes + align - 1) / align * align;
}

Image::Memory Image::allocate(int width, int height, std::ptrdiff_t stride) {
    const auto size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    // The size is a multiple of the alignment, as aligned_alloc requires.
    auto* memory = static_cast<std::uint8_t*>(std::aligned_alloc(kRowAlignment, size));
    if (memory == nullptr) throw Failure(Failure::Code::outOfMemory, width, height);
    std::memset(memory, 0, size);
    return Memory(memory, Release{});
}

Image::Image(int width, int height) {
    if (!isValidSize(width, height)) throw Failure(Failure::Code::badSize, width, height);
    const auto stride = strideFor(width);
    data_ = allocate(width, height, stride);
    width_ = width;
    height_ = height;
    stride_ = stride;
}

Image::Image(int width, int height, std::ptrdiff_t stride, Memory memory)
    : width_(width), height_(height), stride_(stride), data_(std::move(memory)) {}

// The source is left 0 × 0 without memory, so its sides do not describe bytes it no longer owns.
Image::Image(Image&& other) noexcept
    : width_(std::exchange(other.width_, 0)),
      height_(std::exchange(other.height_, 0)),
      stride_(std::exchange(other.stride_, 0)),
      data_(std::move(other.data_)) {}

Image& Image::operator=(Image&& other) noexcept {
    if (this != &other) {
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        stride_ = std::exchange(other.stride_, 0);
        data_ = std::move(other.data_);
    }
    return *this;
}

Image::Pixel Image::pixel(int x, int y) const {
    const std::uint32_t w = row(y)[x];
    return Pixel{.r = static_cast<std::uint8_t>(w >> 16),
                 .g = static_cast<std::uint8_t>(w >> 8),
                 .b = static_cast<std::uint8_t>(w),
                 .a = static_cast<std::uint8_t>(w >> 24)};
}

void Image::setPixel(int x, int y, Pixel value) {
    row(y)[x] = pack(value);
}

void Image::fill(Pixel value) {
    const std::uint32_t word = pack(value);
    // Goes row by row, since padding may lie between the end of one row and the start of the next.
    for (int y = 0; y < height_; ++y) {
        std::uint32_t* r = row(y);
        for (int x = 0; x < width_; ++x)
            r[x] = word;
    }
}

Image Image::clone() const {
    if (empty()) return Image();
    // Keeping the source's stride lets one memcpy cover all rows. The copy's memory is simply
    // freed on release, even if the source came from a pool.
    Image copy(width_, height_, stride_, allocate(width_, height_, stride_));
    std::memcpy(copy.data(), data(),
                static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height_));
    return copy;
}

// Cairo borrows the bytes without copying them, so the image must keep its memory for as long as
// the surface is used.
Image::Surface Image::surface() {
    return Surface(cairo_image_surface_create_for_data(data(), CAIRO_FORMAT_ARGB32, width_, height_,
                                                       static_cast<int>(stride_)));
}

Image::Context Image::context() {
    Surface s = surface();
    // The context keeps its own reference to the surface.
    return Context(cairo_create(s.get()));
}

// ---------------------------------------------------------------------------------------

struct ImagePool::State {
    std::mutex lock;
    std::vector<std::uint8_t*> idle;
    std::size_t maxIdle = 0;
    bool open = true;

    ~State() {
        for (auto* memory : idle)
            std::free(memory);
    }

    static void give(void* owner, std::uint8_t* memory) {
        auto* state = static_cast<State*>(owner);
        {
            std::lock_guard guard(state->lock);
            // A closed pool or a full list takes nothing back; the buffer is then freed below,
            // outside the lock.
            if (state->open && state->idle.size() < state->maxIdle) {
                state->idle.push_back(memory);
                return;
            }
        }
        std::free(memory);
    }
};

ImagePool::ImagePool(int width, int height, std::size_t maxIdle)
    : width_(width), height_(height), stride_(0), state_(std::make_shared<State>()) {
    if (!Image::isValidSize(width, height))
        throw Image::Failure(Image::Failure::Code::badSize, width, height);
    stride_ = Image::strideFor(width);
    state_->maxIdle = maxIdle;
}

ImagePool::~ImagePool() {
    std::vector<std::uint8_t*> idle;
    {
        std::lock_guard guard(state_->lock);
        // Images still lent out find the pool closed and free their memory themselves.
        state_->open = false;
        idle.swap(state_->idle);
    }
    for (auto* memory : idle)
        std::free(memory);
}

Image ImagePool::acquire() {
    std::uint8_t* reused = nullptr;
    {
        std::lock_guard guard(state_->lock);
        if (!state_->idle.empty()) {
            reused = state_->idle.back();
            state_->idle.pop_back();
        }
    }
    // A reused buffer still holds its last user's pixels; only a fresh one is zeroed. Both start
    // with the plain deleter and are bound to the pool just below.
    Image::Memory memory = reused != nullptr ? Image::Memory(reused, Image::Release{})
                                             : Image::allocate(width_, height_, stride_);
    memory.get_deleter() = Image::Release{.owner = state_, .give = &State::give};
    return Image(width_, height_, stride_, std::move(memory));
}

std::size_t ImagePool::idleCount() const {
    std::lock_guard guard(state_->lock);
    return state_->idle.size();
}

}  // namespace varn
