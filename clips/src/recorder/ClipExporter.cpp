/*
 * Exports the trimmed range of a clip package as a new video in the same package folder.
 * exportClip settles zoom and studio style, clears out old shares, and has render decode the
 * source and encode it under a partial name; the result is then restricted to its owner, renamed
 * and hashed. render merges video and audio by time and takes one of three picture paths: stored
 * frames passed on, a zoom crop, or the studio renderer. Encoding errors leave as exceptions after
 * the partial is removed, whereas the still-frame functions turn failures into an empty result.
 */
#include "varn/recorder/ClipExporter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>

#include "varn/clips/ClipAutoZoomPlan.h"
#include "varn/clips/ClipShareExport.h"
#include "varn/clips/ClipStudioRenderer.h"
#include "varn/media/VideoReader.h"
#include "varn/media/VideoWindowReader.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Files.h"
#include "varn/platform/Numeric.h"
#include "varn/platform/Uuid.h"
#include "varn/recorder/ClipCompositor.h"
#include "varn/recorder/ClipWriter.h"

namespace varn::ClipExporter {

namespace {

std::string exportErrorText(ExportError::Code code, const std::string& detail) {
    switch (code) {
        case ExportError::Code::reader:
            return "Lesen fehlgeschlagen: " + detail;
        case ExportError::Code::noVideo:
            return "Clip hat keine Videospur";
        case ExportError::Code::pixelBuffer:
            return "Für den Export ließ sich kein Bildpuffer anlegen. Der Clip ist unverändert, "
                   "bitte erneut exportieren.";
    }
    return {};
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The size test has to come first: the unsigned subtraction would wrap for a text shorter than the
// suffix and substr would throw.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The modification time of the entry itself (a symbolic link is not followed), in seconds
// since 1970; no value when it cannot be read.
std::optional<double> modificationTime(const Path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return static_cast<double>(status.st_mtim.tv_sec) +
           static_cast<double>(status.st_mtim.tv_nsec) * 1e-9;
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return text;
}

ExportError readerError(const VideoWindowReader::ReadFailure& failure) {
    return ExportError::reader(!failure.text.empty() ? failure.text : "unbekannt");
}

// Copies of what the studio renderer needs from the manifest; filled in only when the resolved
// style is not original, so its presence also selects the studio path.
struct StudioParameters {
    ClipStudioStyle style;
    std::vector<ClickEvent> clicks;
    std::vector<CursorSample> cursor;
    std::optional<ClipCameraTrack> camera;
    double duration;
};

struct Rendered {
    double duration = 0;
    std::int64_t videoFrames = 0;
    bool zoomed = false;
};

// Re-encodes [start, end) of `source` into `target`.
Rendered render(const Path& source, const Path& target, const ClipManifest& manifest,
                const std::optional<ClipAutoZoomPlan>& zoom,
                const std::optional<StudioParameters>& studio, const Env& env) {
    const double start = manifest.trim.start;
    const double end = manifest.trim.end;
    std::unique_ptr<VideoWindowReader> reader;
    try {
        reader = std::make_unique<VideoWindowReader>(source);
    } catch (const VideoReader::Failure& failure) {
        if (failure.code() == VideoReader::Failure::Code::noVideo) throw ExportError::noVideo();
        throw;
    }
    const bool audio = reader->hasAudio();
    if (auto started = reader->startReading(start, end,
                                            audio ? VideoWindowReader::AudioReading::decode
                                                  : VideoWindowReader::AudioReading::skip);
        !started)
        throw readerError(started.error());

    const int width = static_cast<int>(manifest.pixelWidth);
    const int height = static_cast<int>(manifest.pixelHeight);
    ClipWriter writer(target, width, height, static_cast<int>(manifest.fps),
                      audio ? ClipWriter::Audio::aac : ClipWriter::Audio::none,
                      ClipWriter::Feeding::offline, env);
    ClipCompositor compositor(width, height, kExportPointScale);
    std::optional<ClipStudioRenderer> renderer;
    // The renderer takes the zoom plan itself, so the crop in the loop below applies only to a
    // zoom without studio style.
    if (studio)
        renderer.emplace(studio->style, width, height, studio->clicks, studio->cursor,
                         studio->duration, zoom, studio->camera);

    // Trim and block times come from files: a frame number past the range is held at its end.
    const auto frameAt = [](double seconds) {
        return numeric::saturating<std::int64_t>(seconds * kAudioRate,
                                                 numeric::Rounding::halfAwayFromZero);
    };
    const std::int64_t startFrame = frameAt(start);
    const std::int64_t endFrame = frameAt(end);
    const bool plain = !renderer && !zoom;
    // Starts below zero so that a frame at output time 0 passes the strictly-later test.
    double lastWritten = -1;

    // A failure while reading ends both streams; what was read before it is still written,
    // and the export fails once both are drained.
    std::optional<VideoWindowReader::ReadFailure> failure;
    // Unwraps a read result: a value passes through, an error is stored if it is the first and
    // becomes an empty optional, which the loop below takes as the end of that stream.
    const auto untilFailure = [&](auto next) {
        if (next) return std::move(*next);
        if (!failure) failure = next.error();
        return std::remove_cvref_t<decltype(*next)>();
    };

    // The plain path hands the decoded frames on in the stream's own layout: the encoder
    // takes them without a round trip through RGB. The other paths draw on images.
    Image image;
    VideoFrame stored;
    const auto nextVideo = [&]() -> std::optional<double> {
        if (plain) {
            auto frame = untilFailure(reader->nextStoredFrame());
            if (!frame) return std::nullopt;
            stored = std::move(frame->frame);
            return frame->time;
        }
        auto frame = untilFailure(reader->nextFrame());
        if (!frame) return std::nullopt;
        image = std::move(frame->image);
        return frame->time;
    };
    const auto nextAudio = [&]() -> std::optional<VideoWindowReader::AudioBlock> {
        if (!audio) return std::nullopt;
        return untilFailure(reader->nextAudio());
    };

    std::optional<double> video = nextVideo();
    auto block = nextAudio();
    while (video || block) {
        // Merges the two streams by time, with video first on a tie. A block whose time is NaN
        // fails the comparison, goes to the audio branch and is dropped there, so it cannot hold
        // up the loop.
        if (video && (!block || *video <= block->time)) {
            const double s = *video;
            const double t = s - start;
            // The range is half open and output times must rise: with a trim of 2 to 5 s, a frame
            // at 2.0 is written at 0, one at 5.0 is left out, and a repeated time is skipped.
            if (start <= s && s < end && t > lastWritten) {
                if (plain) {
                    (void)writer.appendVideo(std::move(stored), t);
                } else {
                    auto buffer = writer.makePixelBuffer();
                    if (!buffer) {
                        writer.cancel();
                        throw ExportError::pixelBuffer();
                    }
                    if (renderer) {
                        // Drawing uses the clip time s, since clicks, cursor and zoom are recorded
                        // against it; the shift by the trim start is for the written time t.
                        renderer->render(image, s, *buffer);
                    } else {
                        ClipCompositor::Frame frame;
                        frame.screen = std::make_shared<const Image>(std::move(image));
                        frame.crop = zoom->cropRect(s, compositor.canvas());
                        compositor.render(frame, *buffer);
                    }
                    (void)writer.appendVideo(std::move(*buffer), t);
                }
                lastWritten = t;
            }
            // At most one video sample is held at a time.
            stored = VideoFrame();
            image = Image();
            video = nextVideo();
        } else {
            const std::int64_t a = frameAt(block->time);
            const auto n = static_cast<std::int64_t>(block->samples.size() / 2);
            std::int64_t past = 0;
            // frameAt may have pinned the start near the top of the 64-bit range; an end that
            // would overflow is held there too.
            if (__builtin_add_overflow(a, n, &past))
                past = std::numeric_limits<std::int64_t>::max();
            // Cuts the block to the trim in frame units. With startFrame 1000 and a later end, a
            // block of 1024 frames at 900 keeps 1000 to 1924: the span skips 200 floats, takes
            // 1848 and lands at output frame 0.
            const std::int64_t from = std::max(a, startFrame);
            const std::int64_t to = std::min(past, endFrame);
            if (n >= 1 && std::isfinite(block->time) && from < to)
                writer.appendAudio(std::span<const float>(block->samples)
                                       .subspan(static_cast<std::size_t>(2 * (from - a)),
                                                static_cast<std::size_t>(2 * (to - from))),
                                   from - startFrame);
            block = nextAudio();
        }
    }
    // Thrown before finish, so a file cut short by a read error is not completed; exportClip
    // removes it.
    if (failure) throw readerError(*failure);
    writer.finish(end - start);
    return {end - start, writer.videoFrames(), zoom.has_value()};
}

}  // namespace

ExportError::ExportError(Code code, std::string detail)
    : Error(exportErrorText(code, detail)), code_(code), detail_(std::move(detail)) {}

void Result::discard() const {
    std::error_code ignored;
    std::filesystem::remove(url, ignored);
}

// Deletes leftover exports in the folder. The legacy name goes at whatever age; share and partial
// files go when their age exceeds olderThan seconds or cannot be read. With olderThan 3600 and now
// 10000, a file from 6000 goes and one from 6400 stays.
void pruneStaleShares(const Path& folder, double olderThan, double now) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return;
    for (auto it = std::move(entries); it != std::filesystem::directory_iterator();) {
        const Path path = it->path();
        const std::string name = path.filename().string();
        bool remove = false;
        if (name == kLegacyShareName) {
            remove = true;
        } else if ((startsWith(name, kSharePrefix) || startsWith(name, kPartialPrefix)) &&
                   endsWith(name, kShareSuffix)) {
            const auto modified = modificationTime(path);
            remove = !modified || now - *modified > olderThan;
        }
        if (remove) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        // The overload with an error code keeps a failing directory read from throwing; pruning
        // simply stops there and the export goes on.
        it.increment(error);
        if (error) return;
    }
}

bool isShareFile(const Path& file, const ClipPackage& package) {
    return ClipShareExport::isShareFile(file, package);
}

Result exportClip(const ClipPackage& package, std::optional<bool> autoZoom,
                  std::optional<ClipStudioStyle> style, const Env& env) {
    const ClipManifest& manifest = package.manifest;
    std::optional<ClipAutoZoomPlan> zoom;
    // An argument given by the caller wins over the manifest's setting. An empty plan leaves zoom
    // unset, which keeps the plain path open.
    if (autoZoom.value_or(manifest.autoZoomOnClick)) {
        ClipAutoZoomPlan plan(manifest.clicks, manifest.duration);
        if (!plan.isEmpty()) zoom = std::move(plan);
    }
    const ClipStudioStyle resolved = style.value_or(manifest.studioStyle);
    std::optional<StudioParameters> studio;
    if (resolved != ClipStudioStyle::original)
        studio = StudioParameters{resolved, manifest.clicks, manifest.cursor, manifest.camera,
                                  manifest.duration};

    pruneStaleShares(package.url, kStaleShareAge, env.wallClock().now());
    const std::string id = lowerCase(uuid::v4());
    const Path source = package.url / "clip.mp4";
    // The partial carries a prefix and suffix that pruneStaleShares matches, so one left behind by
    // a crash is cleared by a later export once it is old enough.
    const Path partial =
        package.url / (std::string(kPartialPrefix) + id + ".partial" + std::string(kShareSuffix));
    const Path final = package.url / (std::string(kSharePrefix) + id + std::string(kShareSuffix));

    Rendered rendered;
    try {
        rendered = render(source, partial, manifest, zoom, studio, env);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw;
    }
    // The writer creates the file with the default mode; one that cannot be made private
    // would be shared readable by everyone on this machine, so the export fails instead.
    if (!files::restrictToOwner(partial)) {
        // errno is saved first because the removal below may overwrite it.
        const int error = errno;
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw FileError(error, partial, "chmod");
    }
    try {
        // The share name appears only now, when the file is complete and already restricted. Both
        // names lie in the same folder, so no data has to be copied.
        files::renameNoReplace(partial, final);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw;
    }
    return Result{final,           rendered.duration, rendered.videoFrames,
                  rendered.zoomed, resolved,          crypto::sha256Hex(final)};
}

// The box is square, so a portrait clip taller than the box is limited by its height and comes out
// narrower than maxWidth.
std::optional<Image> thumbnail(const Path& file, double seconds, int maxWidth) {
    return stillFrame(file, seconds, maxWidth, maxWidth, kStillFrameTolerance);
}

std::optional<Image> stillFrame(const Path& file, double seconds, int maxWidth, int maxHeight,
                                double tolerance) {
    if (maxWidth < 1 || maxHeight < 1 || !std::isfinite(seconds)) return std::nullopt;
    try {
        VideoReader reader(file);
        // A quarter turn swaps the sides: coded 1920x1080 at 90 degrees is treated as 1080x1920.
        const bool sideways = reader.rotation() == 90 || reader.rotation() == 270;
        const std::int64_t width = sideways ? reader.codedHeight() : reader.codedWidth();
        const std::int64_t height = sideways ? reader.codedWidth() : reader.codedHeight();
        if (width < 1 || height < 1) return std::nullopt;
        // The reader scales to a width and keeps the aspect. When the height is what limits,
        // the width is rounded down so that the height cannot round above the box.
        std::int64_t fitted = std::min<std::int64_t>(width, maxWidth);
        // Compares the two ratios by cross products in 64 bits, without a division. For 1080x1920
        // in a 320x320 box, 345600 < 614400, so the width becomes 345600 / 1920 = 180; at least 1
        // is kept for very narrow pictures.
        if (height > maxHeight && maxHeight * width < maxWidth * height)
            fitted = std::max<std::int64_t>(1, maxHeight * width / height);
        const double instant = std::round(seconds * kStillFrameTimescale) / kStillFrameTimescale;
        auto frame = reader.nearestFrame(instant, tolerance, static_cast<int>(fitted));
        if (!frame) return std::nullopt;
        return std::move(frame->image);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace varn::ClipExporter
