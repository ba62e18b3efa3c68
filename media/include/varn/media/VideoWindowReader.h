// Reads a time window of a local MP4/MOV file in order, for re-encoding: the video frames as
// stored (not rotated), converted to sRGB images or left in the stream's own layout, and the
// first audio track resampled to 48 kHz interleaved stereo float. Each stream is read on its
// own, so a caller can merge them by time; the reader keeps the compressed data of one stream
// that it passes while the other is asked for.
//
// The file is opened as VideoReader opens it: only local files, through the file protocol and
// the mp4/mov demuxer, with data references off.
//
// One thread at a time uses a reader; distinct readers share nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "varn/media/Image.h"
#include "varn/media/VideoFrame.h"
#include "varn/media/VideoReader.h"
#include "varn/platform/Expected.h"

namespace varn {

class VideoWindowReader {
public:
    // Why a window could not be read: FFmpeg's text for the failure, or the reader's own
    // (empty when FFmpeg gave none).
    struct ReadFailure {
        std::string text;
        friend bool operator==(const ReadFailure&, const ReadFailure&) = default;
    };

    using Frame = VideoReader::Frame;
    // A frame as the decoder made it.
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

    // Opens the file and its first video track. Throws VideoReader::Failure.
    explicit VideoWindowReader(const std::filesystem::path& file);
    ~VideoWindowReader();
    VideoWindowReader(const VideoWindowReader&) = delete;
    VideoWindowReader& operator=(const VideoWindowReader&) = delete;

    // Whether the file has an audio track.
    bool hasAudio() const;

    // Starts reading the window [from, to); a window already being read ends. With
    // AudioReading::decode the file must have an audio track. The failure when reading cannot
    // start. Never throws.
    Expected<void, ReadFailure> startReading(double from, double to, AudioReading audio);

    // The next frame of the window in presentation order, as stored (no rotation), converted
    // to sRGB; frames before `from` are dropped, frames without a time skipped. No value at
    // the window's end. Never throws.
    //
    // Once reading fails, this and every other next… call give that failure until the next
    // window starts.
    Expected<std::optional<Frame>, ReadFailure> nextFrame();
    // The same as `nextFrame`, but the frame as the decoder made it: the stream's own layout,
    // neither converted nor rotated, tagged with the stream's colour matrix and range. Each
    // window is read in one of the two forms. Never throws.
    Expected<std::optional<StoredFrame>, ReadFailure> nextStoredFrame();
    // The next audio block overlapping the window (blocks wholly before it are dropped, blocks
    // without a time skipped); no value at its end. Never throws.
    Expected<std::optional<AudioBlock>, ReadFailure> nextAudio();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace varn
