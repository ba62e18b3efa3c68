// A decoded video frame in its stream's own layout (planes and strides as the decoder made
// them, 4:2:0 YUV for most H.264), with the colour matrix and range that give its pixels their
// RGB meaning. A re-encode hands it from reader to writer without a round trip through RGB.
//
// It holds references to the decoder's buffers (RAII over an AVFrame): they go back to the
// decoder's pool when the frame is released. Move-only; used by one thread at a time, and may
// be handed to another thread and released there.
#pragma once

#include <memory>

struct AVFrame;

namespace varn {

class VideoFrame {
public:
    // The YUV to RGB coefficients of the pixels.
    enum class ColorMatrix { bt601, bt709, bt2020, smpte240m };
    enum class ColorRange { limited, full };

    // The empty frame. Never fails.
    VideoFrame() = default;
    // Takes over `frame` (which the caller allocated with av_frame_alloc); a null frame gives
    // the empty frame. For the media library's own reader and writer.
    VideoFrame(AVFrame* frame, ColorMatrix matrix, ColorRange range);

    VideoFrame(VideoFrame&&) noexcept = default;
    VideoFrame& operator=(VideoFrame&&) noexcept = default;
    VideoFrame(const VideoFrame&) = delete;
    VideoFrame& operator=(const VideoFrame&) = delete;
    ~VideoFrame() = default;

    bool empty() const { return frame_ == nullptr; }
    // Size of the pixels as stored (before any display rotation); 0 for the empty frame.
    int width() const;
    int height() const;
    ColorMatrix colorMatrix() const { return matrix_; }
    ColorRange colorRange() const { return range_; }
    // Whether the layout is 8-bit planar YUV with both chroma planes at half width and height
    // (the one an H.264 encoder takes as it is).
    bool isPlanar420() const;

    // The frame itself, for the media library's reader and writer; null when empty.
    const AVFrame* avFrame() const { return frame_.get(); }

private:
    struct Deleter {
        void operator()(AVFrame* frame) const;
    };
    std::unique_ptr<AVFrame, Deleter> frame_;
    ColorMatrix matrix_ = ColorMatrix::bt709;
    ColorRange range_ = ColorRange::limited;
};

}  // namespace varn
