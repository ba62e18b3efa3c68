// Reads single frames of the video track of a local MP4/MOV file, exactly: `frame(at)` gives
// the frame shown at an instant (the last one whose presentation time is not after it), never
// a nearby key frame, decoding forward from the key frame before it. Frames come out as 8-bit
// sRGB images, converted with the stream's colour matrix and range and turned upright by the
// track's display rotation.
//
// Only local files are opened, through the file protocol and the mp4/mov demuxer, with data
// references off: a crafted container cannot make the reader fetch other files or URLs.
//
// Reading a time window in order, for re-encoding, is VideoWindowReader's.
//
// One thread at a time uses a reader; distinct readers share nothing.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "varn/media/Image.h"
#include "varn/media/VideoFrame.h"
#include "varn/platform/Error.h"

namespace varn {

class VideoReader {
public:
    class Failure : public Error {
    public:
        enum class Code {
            open,     // not a readable local MP4/MOV file
            noVideo,  // no video track, or no decoder for it
            decoder,  // the decoder could not be set up
        };
        explicit Failure(Code code);
        Code code() const { return code_; }

    private:
        Code code_;
    };

    // The YUV to RGB coefficients the stream declares (BT.709 for an undeclared HD stream,
    // BT.601 for an undeclared smaller one).
    using ColorMatrix = VideoFrame::ColorMatrix;
    using ColorRange = VideoFrame::ColorRange;

    struct Frame {
        Image image;
        double time = 0;  // presentation time in seconds
    };

    // Opens the file and its first video track. Throws Failure.
    explicit VideoReader(const std::filesystem::path& file);
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // Coded size of the stream, before rotation.
    int codedWidth() const;
    int codedHeight() const;
    // The display rotation, clockwise: 0, 90, 180 or 270 degrees.
    int rotation() const;
    ColorMatrix colorMatrix() const;
    ColorRange colorRange() const;
    // Seconds from the track's time line start to its end, or 0 when unknown.
    double duration() const;
    // The container's duration in seconds; not a number when it declares none.
    double containerDuration() const;
    // The track's average frame rate; 0 when unknown, not finite when the stream declares a
    // rate with a zero denominator.
    double frameRate() const;
    // Whether the file has an audio track.
    bool hasAudio() const;

    // The frame shown at `seconds`: the last frame whose presentation time is at most that
    // instant, or the first frame when the instant lies before it. With `maxWidth` below the
    // upright width the frame is scaled down to that width (at least 1 pixel) in the same
    // conversion. No value when nothing can be decoded there or the frame's size is not one
    // an Image can have. Never throws.
    std::optional<Frame> frame(double seconds, std::optional<int> maxWidth = std::nullopt);

    // The frame whose presentation time lies nearest to `seconds` (the earlier one on a tie)
    // among those at most `tolerance` seconds before or after it, scaled as in `frame`. No
    // value when no frame lies that near or nothing can be decoded there. Never throws.
    std::optional<Frame> nearestFrame(double seconds, double tolerance,
                                      std::optional<int> maxWidth = std::nullopt);

    // The earliest presentation time among the first `maxSamples` packets, in decode order
    // from the key frame before `from`, whose presentation time is at or after `from`. No
    // value when the track has none. Never throws.
    std::optional<double> firstFrameTime(double from, int maxSamples);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace varn
