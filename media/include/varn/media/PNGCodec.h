// PNG in memory, both ways, for still frames that leave the program. Files hold 8-bit sRGB
// RGBA with straight (not premultiplied) alpha; the conversion from and to the premultiplied
// Image layout happens here, at the codec boundary. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "varn/media/Image.h"
#include "varn/platform/Bytes.h"

namespace varn::PNGCodec {

// One PNG of the image (8-bit RGBA, no metadata). No value for an empty image or when the
// encoder fails. Never throws.
std::optional<Bytes> encode(const Image& image);

// The image of a PNG file in memory, converted to 8-bit sRGB and premultiplied. No value when
// the data is not a PNG, is damaged, or has a side above Image::kMaxSide. Never throws.
std::optional<Image> decode(std::span<const std::uint8_t> data);

}  // namespace varn::PNGCodec
