/*
 * Grabs one still of a clip from an open video descriptor and returns it encoded, together with
 * its pixel size. The descriptor becomes a path for the decoder, and the decoded image then goes
 * to the PNG or JPEG encoder that the order asks for.
 */
#include "varn/clips/ClipFrameMaker.h"

#include "ClipFrameGrabDecode.h"
#include "varn/clips/ClipThumbnail.h"
#include "varn/platform/Files.h"

namespace varn {

ClipFrameMaker::Result ClipFrameMaker::inProcess(const ClipManifest& manifest, const Order& order,
                                                 int video) {
    if (video < 0) return Unexpected(Failure::noFrame);
    std::optional<Image> image;
    try {
        image = ClipFrameGrab::decoded(manifest, files::descriptorPath(video), order.time,
                                       order.style, order.maxWidth);
    } catch (const ClipFrameGrab::GrabError&) {
        // Only a GrabError becomes noFrame; an exception of another type passes on to the caller.
        return Unexpected(Failure::noFrame);
    }
    std::optional<Bytes> data = order.format == Format::png
                                    ? ClipFrameGrab::pngData(*image)
                                    : ClipThumbnail::jpegData(*image, kJPEGQuality);
    // An encoder that gives nothing and one that gives zero bytes count as the same failure.
    if (!data || data->empty()) return Unexpected(Failure::notEncoded);
    return Frame{.data = std::move(*data), .width = image->width(), .height = image->height()};
}

}  // namespace varn
