// Reads single frames of the video track of a local MP4/MOV file, exactly: `frame(at)` gives
// the frame shown at an instant (the last one whose presentation time is not after it), never
// a nearby key frame, decoding forward from the key frame before it. Frames come out as 8-bit
// sRGB images, converted with the stream's colour matrix and range and turned upright by the
// track's display rotation.
//
// Only local files are opened, through the file protocol and the mp4/mov demuxer, with data
// references off: a crafted container cannot make the reader fetch other files or URLs.
//
// For re-encoding, a reader also reads a time window in order: the video frames as stored
// (not rotated), converted to images or left in the stream's own layout, and the first audio
// track resampled to 48 kHz interleaved stereo float, each stream on its own, so a caller can
// merge them by time.
//
// One thread at a time uses a reader; distinct readers share nothing.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    // A frame of a window as the decoder made it.
    struct StoredFrame {
        VideoFrame frame;
        double time = 0;  // presentation time in seconds
    };

    // Decoded audio: interleaved stereo float at kAudioRate and the time of its first frame.
    struct AudioBlock {
        std::vector<float> samples;
        double time = 0;
    };
    static constexpr int kAudioRate = 48000;
    static constexpr int kAudioChannels = 2;
    // Compressed data read ahead for one stream while the other is asked for; a file whose
    // tracks lie further apart than this fails to read rather than filling memory.
    static constexpr std::size_t kMaxReadAheadBytes = 64u << 20;
    enum class AudioReading { skip, decode };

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

    // Starts reading the window [from, to) in order (sequential reading and `frame` do not
    // mix: each seeks). With AudioReading::decode the file must have an audio track. False
    // when reading cannot start; `readFailure` then says why.
    [[nodiscard]] bool startReading(double from, double to, AudioReading audio);
    // The next frame of the window in presentation order, as stored (no rotation), converted
    // to sRGB; frames before `from` are dropped, frames without a time skipped. No value at
    // the window's end or on failure (see `readFailure`). Never throws.
    std::optional<Frame> nextFrame();
    // The same as `nextFrame`, but the frame as the decoder made it: the stream's own layout,
    // neither converted nor rotated, tagged with the stream's colour matrix and range. Each
    // window is read in one of the two forms. Never throws.
    std::optional<StoredFrame> nextStoredFrame();
    // The next audio block overlapping the window (blocks wholly before it are dropped, blocks
    // without a time skipped); no value at its end or on failure. Never throws.
    std::optional<AudioBlock> nextAudio();
    // FFmpeg's text for a failure while reading (empty when it gave none); no value while
    // reading goes well.
    const std::optional<std::string>& readFailure() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace varn
