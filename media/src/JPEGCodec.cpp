#include "varn/media/JPEGCodec.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace varn::JPEGCodec {

namespace {

struct HandleDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

struct BufferDeleter {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

std::optional<Bytes> encode(const Image& image, double quality) {
    if (image.empty()) return std::nullopt;
    const double scaled = std::isnan(quality) ? 0 : std::round(quality * kMaxQuality);
    const int level =
        static_cast<int>(std::clamp(scaled, double{kMinQuality}, double{kMaxQuality}));
    const Handle compressor(tjInitCompress());
    if (!compressor) return std::nullopt;
    unsigned char* raw = nullptr;
    unsigned long size = 0;
    // The image's bytes lie as B, G, R, A on a little-endian machine; the alpha byte is
    // ignored, and premultiplied colour is the colour over black.
    const int status =
        tjCompress2(compressor.get(), image.data(), image.width(), static_cast<int>(image.stride()),
                    image.height(), TJPF_BGRA, &raw, &size, TJSAMP_420, level, TJFLAG_ACCURATEDCT);
    const std::unique_ptr<unsigned char, BufferDeleter> owned(raw);
    if (status != 0 || raw == nullptr || size == 0) return std::nullopt;
    try {
        return Bytes(raw, raw + size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<Image> decode(std::span<const std::uint8_t> data) {
    if (data.empty() || data.size() > static_cast<std::size_t>(~0UL)) return std::nullopt;
    const Handle decompressor(tjInitDecompress());
    if (!decompressor) return std::nullopt;
    // turbojpeg's interface takes a non-const pointer but does not write through it.
    auto* bytes = const_cast<unsigned char*>(data.data());
    const auto size = static_cast<unsigned long>(data.size());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(decompressor.get(), bytes, size, &width, &height, &subsampling,
                            &colorspace) != 0)
        return std::nullopt;
    if (!Image::isValidSize(width, height)) return std::nullopt;
    try {
        Image image(width, height);
        // Decoding into BGRA sets every alpha byte to 255: the image is opaque.
        if (tjDecompress2(decompressor.get(), bytes, size, image.data(), width,
                          static_cast<int>(image.stride()), height, TJPF_BGRA,
                          TJFLAG_ACCURATEDCT) != 0)
            return std::nullopt;
        return image;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace varn::JPEGCodec
