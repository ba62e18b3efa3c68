/*
 * Encodes thumbnails as JPEG, writes them to disk and reads them back, reporting failure through
 * the return value rather than an exception from file access.
 */
#include "varn/clips/ClipThumbnail.h"

#include <span>

#include "varn/media/JPEGCodec.h"
#include "varn/media/PNGCodec.h"
#include "varn/platform/Files.h"

namespace varn::ClipThumbnail {

std::optional<Bytes> jpegData(const Image& image, double quality) {
    return JPEGCodec::encode(image, quality);
}

bool writeJPEG(const Image& image, const std::filesystem::path& url, double quality) {
    const auto bytes = jpegData(image, quality);
    // Encoding finishes before the file is touched, so a failed encode leaves an existing
    // thumbnail in place.
    if (!bytes) return false;
    try {
        files::writeAtomically(url, *bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<Image> load(const std::filesystem::path& url) {
    std::string bytes;
    try {
        bytes = files::readRegularFile(url);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::span data(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    // The content decides the format, not the file extension: whatever JPEG decoding rejects is
    // tried as PNG.
    if (auto jpeg = JPEGCodec::decode(data)) return jpeg;
    return PNGCodec::decode(data);
}

}  // namespace varn::ClipThumbnail
