// A share export as the uploads take it: the video file made for one share inside the clip's
// package folder, and the SHA-256 taken of it when it was written. The exporter names the
// file (`kSharePrefix` + lower-case UUID + `kShareSuffix`) and gives this record
// (ClipExporter::Result::shareExport); the uploads send only a file that is a share file of
// the package and remove it when they end. A plain value; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "varn/clips/ClipPackage.h"

namespace varn {

struct ClipShareExport {
    // "share-" + uuid + ".mp4": a finished share file.
    static constexpr std::string_view kSharePrefix = "share-";
    static constexpr std::string_view kShareSuffix = ".mp4";

    std::filesystem::path url;
    std::optional<std::string> sha256;  // lower-case hex; absent when the file was unreadable

    // Whether `file` lies directly in the package's folder (both compared lexically
    // normalised) and is named "share-<uuid>.mp4" with a valid UUID of either case.
    static bool isShareFile(const std::filesystem::path& file, const ClipPackage& package);

    // Removes the file; a file already gone or a failed removal is ignored.
    void discard() const;

    bool operator==(const ClipShareExport&) const = default;
};

}  // namespace varn
