/*
 * Resizes an image to an exact size with swscale's area averaging, treating the pixels as four
 * plain BGRA channels, and gives no value when a size is invalid or the scaler cannot be made.
 */
#include "varn/media/ImageScaler.h"

#include "FFmpegHandles.h"
#include "FFmpegLog.h"

namespace varn::ImageScaler {

std::optional<Image> scaled(const Image& image, int width, int height) {
    if (image.empty() || !Image::isValidSize(width, height)) return std::nullopt;
    FFmpegLog::install();
    const ffmpeg::Scaler scaler(
        sws_getContext(image.width(), image.height(), AV_PIX_FMT_BGRA, width, height,
                       AV_PIX_FMT_BGRA, SWS_AREA | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!scaler) return std::nullopt;
    try {
        Image out(width, height);
        const std::uint8_t* const sourcePlanes[4] = {image.data(), nullptr, nullptr, nullptr};
        const int sourceStrides[4] = {static_cast<int>(image.stride()), 0, 0, 0};
        std::uint8_t* const planes[4] = {out.data(), nullptr, nullptr, nullptr};
        const int strides[4] = {static_cast<int>(out.stride()), 0, 0, 0};
        // swscale returns the number of output rows it wrote; fewer than `height` would leave the
        // rest of the image blank, so that counts as failure.
        if (sws_scale(scaler.get(), sourcePlanes, sourceStrides, 0, image.height(), planes,
                      strides) != height)
            return std::nullopt;
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace varn::ImageScaler
