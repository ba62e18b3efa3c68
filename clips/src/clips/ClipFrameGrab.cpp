#include "varn/clips/ClipFrameGrab.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "varn/clips/ClipProfileSeal.h"
#include "varn/clips/ClipStudioRenderer.h"
#include "varn/media/ImageScaler.h"
#include "varn/media/PNGCodec.h"
#include "varn/media/VideoReader.h"
#include "varn/platform/Text.h"

namespace varn {

namespace {

// The files a frame is made from, as the seal binds them.
constexpr std::array<std::string_view, 2> kBoundFiles{ClipPackage::videoName,
                                                      ClipPackage::transcriptName};

std::string decimal(double value) {
    return text::shortestDecimal(value);
}

}  // namespace

ClipFrameGrab::GrabError::GrabError(Code code, std::string text, std::string reason, double time,
                                    double length)
    : Error(std::move(text)),
      code_(code),
      reason_(std::move(reason)),
      time_(time),
      length_(length) {}

ClipFrameGrab::GrabError ClipFrameGrab::GrabError::localOnly(std::string reason) {
    std::string text = reason + " Kein Bild nach außen.";
    return GrabError(Code::localOnly, std::move(text), std::move(reason), 0, 0);
}

ClipFrameGrab::GrabError ClipFrameGrab::GrabError::outOfRange(double time, double length) {
    return GrabError(Code::outOfRange,
                     "Stelle " + decimal(time) + " s liegt außerhalb des Ausschnitts (0 bis " +
                         decimal(length) + " s).",
                     {}, time, length);
}

ClipFrameGrab::GrabError ClipFrameGrab::GrabError::notPlayable() {
    return GrabError(Code::notPlayable, "Clip ist noch nicht abspielbar.", {}, 0, 0);
}

ClipFrameGrab::GrabError ClipFrameGrab::GrabError::noFrame() {
    return GrabError(Code::noFrame, "An dieser Stelle ließ sich kein Bild lesen.", {}, 0, 0);
}

bool ClipFrameGrab::GrabError::operator==(const GrabError& other) const {
    if (code_ != other.code_) return false;
    switch (code_) {
        case Code::localOnly:
            return reason_ == other.reason_;
        case Code::outOfRange:
            // Equal values, NaN included: the same refusal twice compares equal.
            return (time_ == other.time_ || (std::isnan(time_) && std::isnan(other.time_))) &&
                   length_ == other.length_;
        case Code::notPlayable:
        case Code::noFrame:
            return true;
    }
    return false;
}

void ClipFrameGrab::checkPolicy(const ClipPackage& package,
                                ClipSharePolicy::Destination destination) {
    if (auto reason = ClipProfileSeal::denial(package, destination, kBoundFiles))
        throw GrabError::localOnly(std::move(*reason));
}

Image ClipFrameGrab::image(const ClipPackage& package, double time, ClipStudioStyle style,
                           std::optional<int> maxWidth, ClipSharePolicy::Destination destination) {
    checkPolicy(package, destination);
    const ClipManifest& manifest = package.manifest;
    if (!manifest.isPlayable()) throw GrabError::notPlayable();
    const double start = manifest.trim.start;
    const double end = manifest.trim.end;
    const double length = end - start;
    if (!std::isfinite(time) || time < 0 || time > length + kEndTolerance)
        throw GrabError::outOfRange(time, length);

    // The last half frame before the trim end is never asked for: the end of the window is
    // its last frame.
    const double fps = std::max(static_cast<double>(manifest.fps), 1.0);
    const double source = std::min(start + time, std::max(start, end - 0.5 / fps));
    const bool studio = isStudio(style);
    // As recorded, the reader scales in its colour conversion; a studio frame is scaled after
    // it is composed.
    const std::optional<int> readWidth = studio ? std::nullopt : maxWidth;

    std::optional<Image> frame;
    try {
        VideoReader reader(package.videoURL());
        const auto inside = [&](double actual) { return actual >= start && actual < end; };
        auto read = reader.frame(source, readWidth);
        if (!read || !std::isfinite(read->time)) throw GrabError::noFrame();
        if (!inside(read->time)) {
            if (!(read->time < start)) throw GrabError::noFrame();
            // The frame shown at the trim start began before it: take the first frame that
            // starts inside the window instead.
            const auto first = reader.firstFrameTime(std::max(start, 0.0), kSearchSamples);
            if (!first) throw GrabError::noFrame();
            read = reader.frame(*first, readWidth);
            if (!read || !std::isfinite(read->time) || !inside(read->time))
                throw GrabError::noFrame();
        }
        frame = std::move(read->image);
    } catch (const VideoReader::Failure&) {
        throw GrabError::noFrame();
    }

    if (studio) {
        if (manifest.pixelWidth > Image::kMaxSide || manifest.pixelHeight > Image::kMaxSide ||
            !Image::isValidSize(static_cast<int>(manifest.pixelWidth),
                                static_cast<int>(manifest.pixelHeight)))
            throw GrabError::noFrame();
        ClipStudioRenderer renderer(
            style, static_cast<int>(manifest.pixelWidth), static_cast<int>(manifest.pixelHeight),
            manifest.clicks, manifest.cursor, manifest.duration, std::nullopt, manifest.camera);
        auto composed = renderer.cgImage(*frame, source);
        if (!composed) throw GrabError::noFrame();
        frame = std::move(composed);
        if (maxWidth && *maxWidth < frame->width()) {
            const int width = std::max(*maxWidth, 1);
            const int height =
                std::max(static_cast<int>(std::lround(static_cast<double>(width) * frame->height() /
                                                      frame->width())),
                         1);
            if (auto scaled = ImageScaler::scaled(*frame, width, height)) frame = std::move(scaled);
        }
    }

    checkPolicy(package, destination);
    return std::move(*frame);
}

std::optional<Bytes> ClipFrameGrab::pngData(const Image& image) {
    return PNGCodec::encode(image);
}

}  // namespace varn
