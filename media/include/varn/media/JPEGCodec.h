// JPEG in memory, both ways (libjpeg-turbo), for thumbnails and poster frames. A JPEG has no
// alpha: a pixel that is not opaque is encoded as composited over black (which is what its
// premultiplied value already holds). Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "varn/media/Image.h"
#include "varn/platform/Bytes.h"

namespace varn::JPEGCodec {

// The quality scale of libjpeg ends at 100; 1 is its lowest useful setting.
constexpr int kMinQuality = 1;
constexpr int kMaxQuality = 100;

// Baseline JPEG, 4:2:0, at `quality` 0…1 (mapped to 1…100; a value that is not a number
// counts as 0). No value for an empty image or when the encoder fails. Never throws.
std::optional<Bytes> encode(const Image& image, double quality);

// The decoded image, opaque. No value when the data is not a JPEG, is damaged, or has a side
// above Image::kMaxSide. Never throws.
std::optional<Image> decode(std::span<const std::uint8_t> data);

}  // namespace varn::JPEGCodec
