#include "varn/clips/ClipThumbnail.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "varn/platform/Files.h"

namespace varn::ClipThumbnail {

namespace {

constexpr int kMinQuality = 1;
constexpr int kMaxQuality = 100;

struct CompressorDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
struct BufferDeleter {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

std::optional<Bytes> jpegData(const Image& image, double quality) {
    if (image.empty()) return std::nullopt;
    const double scaled = std::isnan(quality) ? 0 : std::round(quality * kMaxQuality);
    const int level =
        static_cast<int>(std::clamp(scaled, double{kMinQuality}, double{kMaxQuality}));
    const std::unique_ptr<void, CompressorDeleter> compressor(tjInitCompress());
    if (!compressor) return std::nullopt;
    unsigned char* raw = nullptr;
    unsigned long size = 0;
    // Cairo's ARGB32 lies in memory as B, G, R, A on a little-endian machine.
    const int status =
        tjCompress2(compressor.get(), image.data(), image.width(), static_cast<int>(image.stride()),
                    image.height(), TJPF_BGRA, &raw, &size, TJSAMP_420, level, TJFLAG_ACCURATEDCT);
    const std::unique_ptr<unsigned char, BufferDeleter> owned(raw);
    if (status != 0 || raw == nullptr || size == 0) return std::nullopt;
    return Bytes(raw, raw + size);
}

bool writeJPEG(const Image& image, const std::filesystem::path& url, double quality) {
    const auto bytes = jpegData(image, quality);
    if (!bytes) return false;
    try {
        files::writeAtomically(url, *bytes);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace varn::ClipThumbnail
