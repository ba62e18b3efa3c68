// Still frames of a clip as JPEG files: the poster image in a package (`thumbnail.jpg`).
// Composed frames are opaque; the colour of a pixel that is not comes out as over black.
// Stateless; any thread.
#pragma once

#include <filesystem>
#include <optional>

#include "varn/media/Image.h"
#include "varn/platform/Bytes.h"

namespace varn::ClipThumbnail {

// The JPEG bytes of an image at a lossy quality 0…1 (4:2:0, baseline); no value when encoding
// fails. A quality that is not a number counts as 0.
std::optional<Bytes> jpegData(const Image& image, double quality);

// Writes the JPEG atomically at `url`; false when encoding or writing fails. Never throws.
[[nodiscard]] bool writeJPEG(const Image& image, const std::filesystem::path& url, double quality);

}  // namespace varn::ClipThumbnail
