// The share export of a clip: a re-encoded MP4 of the trim window inside the clip's package
// folder ("share-<uuid>.mp4"), which the uploader sends and then discards; pruning of old
// share files. Static operations without state of their own; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "varn/clips/ClipPackage.h"
#include "varn/clips/ClipShareExport.h"
#include "varn/clips/ClipStudioStyle.h"
#include "varn/media/Image.h"
#include "varn/platform/Env.h"
#include "varn/platform/Error.h"
#include "varn/platform/Time.h"

namespace varn::ClipExporter {

using Path = std::filesystem::path;

// Share files older than this are removed by the pruning at the start of every export.
constexpr double kStaleShareAge = 6 * 3600;
// "share-" + uuid + ".mp4": the finished share file, named as ClipShareExport reads it back.
constexpr std::string_view kSharePrefix = ClipShareExport::kSharePrefix;
// ".share-" + uuid + ".partial.mp4": the file being written during an export.
constexpr std::string_view kPartialPrefix = ".share-";
constexpr std::string_view kShareSuffix = ClipShareExport::kShareSuffix;
// The single share file name of older versions; every pruning removes it.
constexpr std::string_view kLegacyShareName = "share.mp4";
// A still frame may come from this far before or after the instant asked for.
constexpr double kStillFrameTolerance = 1.0 / 30;
// Still-frame instants are taken on this grid (ticks per second).
constexpr double kStillFrameTimescale = 600;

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

// The audio of an export is cut on this rate's frames.
constexpr int kAudioRate = 48000;
// The compositor's points-to-pixels scale during an export.
constexpr double kExportPointScale = 2;

// Re-encodes the trim window of the package's "clip.mp4" into a new
// "share-<lower-case uuid>.mp4" in the package folder (mode 0600; written as
// ".share-<uuid>.partial.mp4" first): a plain re-encode, zoomed on clicks, or in a studio look.
// `autoZoom` and `style` default to the manifest's. Prunes stale share files first (their age
// counted on the Env's wall clock); the writer's stage times count on its monotonic clock.
// Blocking.
// Throws ExportError, VideoReader::Failure (open) for a source that cannot be opened,
// ClipWriter::WriterError and Mp4Writer::Failure from the writer, FileError when the file
// cannot be made private or renamed. Any failure leaves no partial file behind.
Result exportClip(const ClipPackage& package, std::optional<bool> autoZoom = std::nullopt,
                  std::optional<ClipStudioStyle> style = std::nullopt,
                  const Env& env = Env::system());

// Removes from `folder` "share.mp4" whatever its age and every "share-*.mp4" and ".share-*.mp4"
// whose modification time lies more than `olderThan` seconds before `now` (an unreadable
// time counts as the most distant past). Other entries are left alone. Never fails.
void pruneStaleShares(const Path& folder, double olderThan, double now);

// Whether `file` lies directly in the package's folder (both compared lexically normalised)
// and is named "share-<uuid>.mp4" with a valid UUID of either case.
bool isShareFile(const Path& file, const ClipPackage& package);

// A still frame of the video at `file`: the frame nearest to `seconds` (on a 1/600 s grid)
// within kStillFrameTolerance, turned upright by the track's display rotation and scaled down
// so that neither edge exceeds `maxWidth` (never scaled up). Absent on any failure: no such
// file, not a readable MP4/MOV video, no frame that near, `maxWidth` below 1. Never throws.
std::optional<Image> thumbnail(const Path& file, double seconds, int maxWidth);

// The still frame behind `thumbnail` for a box of any shape and any tolerance (infinity: the
// nearest frame wherever it lies), so the video import shares it. Never throws.
std::optional<Image> stillFrame(const Path& file, double seconds, int maxWidth, int maxHeight,
                                double tolerance);

}  // namespace varn::ClipExporter
