// The share export of a clip: a re-encoded MP4 of the trim window inside the clip's package
// folder ("share-<uuid>.mp4"), which the uploader sends and then discards; pruning of old
// share files. Static operations without state of their own; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "varn/clips/ClipPackage.h"
#include "varn/clips/ClipStudioStyle.h"
#include "varn/platform/Error.h"

namespace varn::ClipExporter {

using Path = std::filesystem::path;

// Share files older than this are removed by the pruning at the start of every export.
constexpr double kStaleShareAge = 6 * 3600;
// "share-" + uuid + ".mp4": the finished share file.
constexpr std::string_view kSharePrefix = "share-";
// ".share-" + uuid + ".partial.mp4": the file being written during an export.
constexpr std::string_view kPartialPrefix = ".share-";
constexpr std::string_view kShareSuffix = ".mp4";
// The single share file name of older versions; every pruning removes it.
constexpr std::string_view kLegacyShareName = "share.mp4";

class ExportError : public Error {
public:
    enum class Code { reader, noVideo, pixelBuffer };

    // The reader's error text, or "unbekannt" when it has none.
    static ExportError reader(std::string detail) {
        return ExportError(Code::reader, std::move(detail));
    }
    static ExportError noVideo() { return ExportError(Code::noVideo, {}); }
    static ExportError pixelBuffer() { return ExportError(Code::pixelBuffer, {}); }

    Code code() const { return code_; }
    // Empty except for `reader`.
    const std::string& detail() const { return detail_; }
    bool operator==(const ExportError& other) const {
        return code_ == other.code_ && detail_ == other.detail_;
    }

private:
    ExportError(Code code, std::string detail);
    Code code_;
    std::string detail_;
};

// A finished export. Equal when all fields are equal.
struct Result {
    Path url;             // the share file
    double duration = 0;  // trim end minus trim start, seconds
    std::int64_t videoFrames = 0;
    bool zoomed = false;  // a zoom plan with at least one segment took part
    ClipStudioStyle style = ClipStudioStyle::original;
    std::optional<std::string> sha256;  // lower-case hex; absent when the file was unreadable

    // Removes the share file; a file already gone or a failed removal is ignored.
    void discard() const;

    bool operator==(const Result&) const = default;
};

// Removes from `folder` "share.mp4" whatever its age and every "share-*.mp4" and ".share-*.mp4"
// whose modification time lies more than `olderThan` seconds before `now` (an unreadable
// time counts as the most distant past). Other entries are left alone. Never fails.
void pruneStaleShares(const Path& folder, double olderThan, double now);

// Whether `file` lies directly in the package's folder (both compared lexically normalised)
// and is named "share-<uuid>.mp4" with a valid UUID of either case.
bool isShareFile(const Path& file, const ClipPackage& package);

}  // namespace varn::ClipExporter
