#include "varn/clips/ClipFrameMaker.h"

#include "varn/clips/ClipFrameGrabDecode.h"
#include "varn/clips/ClipThumbnail.h"

namespace varn {

ClipFrameMaker::Result ClipFrameMaker::inProcess(const ClipPackage& package, const Order& order) {
    std::optional<Image> image;
    try {
        image = ClipFrameGrab::decoded(package, order.time, order.style, order.maxWidth);
    } catch (const ClipFrameGrab::GrabError&) {
        return Unexpected(Failure::noFrame);
    }
    std::optional<Bytes> data = order.format == Format::png
                                    ? ClipFrameGrab::pngData(*image)
                                    : ClipThumbnail::jpegData(*image, kJPEGQuality);
    if (!data || data->empty()) return Unexpected(Failure::notEncoded);
    return Frame{.data = std::move(*data), .width = image->width(), .height = image->height()};
}

}  // namespace varn
