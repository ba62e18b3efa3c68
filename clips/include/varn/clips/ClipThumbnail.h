// Still frames of a clip as JPEG: the poster image of a package (`thumbnail.jpg`), the
// uploader's poster frame and the agent's JPEG frames; and reading a still image file back.
// Composed frames are opaque; a pixel that is not comes out as over black. Stateless; any
// thread.
#pragma once

#include <filesystem>
#include <optional>

#include "varn/media/Image.h"
#include "varn/platform/Bytes.h"

namespace varn::ClipThumbnail {

// The JPEG bytes of an image at a lossy quality 0…1 (baseline, 4:2:0); no value when encoding
// fails or gives nothing. A quality that is not a number counts as 0.
std::optional<Bytes> jpegData(const Image& image, double quality);

// Writes the JPEG at `url` atomically (a crash never leaves a torn thumbnail); false when
// encoding or writing fails. Never throws.
[[nodiscard]] bool writeJPEG(const Image& image, const std::filesystem::path& url, double quality);

// The image of a JPEG or PNG file; no value when the file cannot be read or decoded. Never
// throws.
std::optional<Image> load(const std::filesystem::path& url);

}  // namespace varn::ClipThumbnail
