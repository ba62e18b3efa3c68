/*
 * Produces the still image once the checks have passed. image runs checkRequest, decoded and
 * recheck in that order, and the frame is returned only if the last one agrees. decoded maps the
 * clip time onto the recording, reads a frame inside the trim window and, for a studio style,
 * composes and then scales it. Reader failures and unusable input all end as GrabError::noFrame.
 */
#include "ClipFrameGrabDecode.h"

#include <algorithm>
#include <cmath>

#include "varn/clips/ClipStudioRenderer.h"
#include "varn/media/ImageScaler.h"
#include "varn/media/PNGCodec.h"
#include "varn/media/VideoReader.h"

namespace varn {

Image ClipFrameGrab::decoded(const ClipManifest& manifest, const std::filesystem::path& video,
                             double time, ClipStudioStyle style, std::optional<int> maxWidth) {
    // reopenPath gives an empty path when there is no descriptor.
    if (video.empty()) throw GrabError::noFrame();
    if (!std::isfinite(time)) throw GrabError::noFrame();
    const double start = manifest.trim.start;
    const double end = manifest.trim.end;

    // The last half frame before the trim end is never asked for: the end of the window is
    // its last frame.
    const double fps = std::max(static_cast<double>(manifest.fps), 1.0);
    // With a trim from 10 to 16 s at 30 fps, time 6 gives 16, which is limited to about 15.983.
    // The inner max keeps a window shorter than half a frame from ending before its start.
    const double source = std::max(start, std::min(start + time, std::max(start, end - 0.5 / fps)));
    const bool studio = isStudio(style);
    // As recorded, the reader scales in its colour conversion; a studio frame is scaled after
    // it is composed.
    const std::optional<int> readWidth = studio ? std::nullopt : maxWidth;

    std::optional<Image> frame;
    try {
        VideoReader reader(video);
        // The end is exclusive: a frame that starts exactly there lies outside the trim and must
        // not be shown.
        const auto inside = [&](double actual) { return actual >= start && actual < end; };
        auto read = reader.frame(source, readWidth);
        if (!read || !std::isfinite(read->time)) throw GrabError::noFrame();
        if (!inside(read->time)) {
            // Only a frame from before the start can be replaced; one at or after the end means
            // there is no frame to give.
            if (!(read->time < start)) throw GrabError::noFrame();
            // The frame shown at the trim start began before it: take the first frame that
            // starts inside the window instead.
            const auto first = reader.firstFrameTime(std::max(start, 0.0), kSearchSamples);
            if (!first) throw GrabError::noFrame();
            read = reader.frame(*first, readWidth);
            // The second read may land elsewhere too, so it passes the same tests again.
            if (!read || !std::isfinite(read->time) || !inside(read->time))
                throw GrabError::noFrame();
        }
        frame = std::move(read->image);
    } catch (const VideoReader::Failure&) {
        throw GrabError::noFrame();
    }

    if (studio) {
        // The sizes are compared before they are cast to int, so an oversized value is refused,
        // not narrowed.
        if (manifest.pixelWidth > Image::kMaxSide || manifest.pixelHeight > Image::kMaxSide ||
            !Image::isValidSize(static_cast<int>(manifest.pixelWidth),
                                static_cast<int>(manifest.pixelHeight)))
            throw GrabError::noFrame();
        ClipStudioRenderer renderer(
            style, static_cast<int>(manifest.pixelWidth), static_cast<int>(manifest.pixelHeight),
            manifest.clicks, manifest.cursor, manifest.duration, std::nullopt, manifest.camera);
        // The renderer gets the time on the untrimmed recording, not the clip time.
        auto composed = renderer.cgImage(*frame, source);
        if (!composed) throw GrabError::noFrame();
        frame = std::move(composed);
        // Only shrinks. A 1920 x 1080 frame with maxWidth 800 becomes 800 x 450; both sides stay
        // at least 1.
        if (maxWidth && *maxWidth < frame->width()) {
            const int width = std::max(*maxWidth, 1);
            const int height =
                std::max(static_cast<int>(std::lround(static_cast<double>(width) * frame->height() /
                                                      frame->width())),
                         1);
            if (auto scaled = ImageScaler::scaled(*frame, width, height)) frame = std::move(scaled);
        }
    }
    return std::move(*frame);
}

Image ClipFrameGrab::image(const ClipPackage& package, double time, ClipStudioStyle style,
                           std::optional<int> maxWidth, ClipSharePolicy::Destination destination) {
    Expected<ClipBoundFile, GrabError> video = checkRequest(package, time, destination);
    if (!video) throw std::move(video).error();
    // The video object must live through this call, as the path leads to its open descriptor.
    Image frame = decoded(package.manifest, video->reopenPath(), time, style, maxWidth);
    // On a refusal the decoded frame is dropped here and never reaches the caller.
    if (auto checked = recheck(package, destination, *video); !checked)
        throw std::move(checked).error();
    return frame;
}

std::optional<Bytes> ClipFrameGrab::pngData(const Image& image) {
    return PNGCodec::encode(image);
}

}  // namespace varn
