#include "varn/media/VideoFrame.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace varn {

void VideoFrame::Deleter::operator()(AVFrame* frame) const {
    av_frame_free(&frame);
}

VideoFrame::VideoFrame(AVFrame* frame, ColorMatrix matrix, ColorRange range)
    : frame_(frame), matrix_(matrix), range_(range) {}

int VideoFrame::width() const {
    return frame_ ? frame_->width : 0;
}

int VideoFrame::height() const {
    return frame_ ? frame_->height : 0;
}

bool VideoFrame::isPlanar420() const {
    // The full-range variant has the same layout; its range is in `colorRange`.
    return frame_ &&
           (frame_->format == AV_PIX_FMT_YUV420P || frame_->format == AV_PIX_FMT_YUVJ420P);
}

}  // namespace varn
