// Writes one MP4 file: an H.264 video track (libx264, High profile, no B-frames, a key frame
// every 2 × fps frames, average bitrate, BT.709 tags) fed with images at exact presentation
// times, and an optional AAC track (48 kHz stereo, 128 kbit/s) fed with interleaved float
// samples placed by frame number, gaps filled with silence. The index ("moov") is moved in
// front of the media data when the file is finished, so players can start before the whole
// file has arrived.
//
// Images are converted to yuv420p with BT.709 coefficients (limited range). yuv420p needs
// even sides: an odd width or height is padded by one pixel that repeats the edge, and the
// stream reports the padded size. Decoded frames that already are 4:2:0, BT.709, limited
// range and of the coded size go to the encoder as they are; others are converted likewise.
//
// Synchronous and without a lock: one thread uses a writer at a time. Dropping an unfinished
// writer releases the encoders, the muxer and the file handle; the file stays as it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "varn/media/Image.h"
#include "varn/media/VideoFrame.h"
#include "varn/platform/Env.h"
#include "varn/platform/Error.h"

namespace varn {

class Mp4Writer {
public:
    class Failure : public Error {
    public:
        enum class Code {
            open,         // the output file could not be made
            videoFormat,  // no H.264 encoder, or it refused the settings
            videoTrack,   // the video track could not be added
            audioTrack,   // the audio encoder or track could not be set up
            start,        // the file header could not be written
            encode,       // an encoder failed on a frame
            write,        // the muxer failed to write
        };
        Failure(Code code, std::string detail);
        Code code() const { return code_; }
        // FFmpeg's own text, or a short name of what failed.
        const std::string& detail() const { return detail_; }

    private:
        Code code_;
        std::string detail_;
    };

    enum class Audio { none, aac };

    static constexpr int kTimeScale = 600000;  // video presentation times: 1 / 600000 s
    static constexpr int kAudioSampleRate = 48000;
    static constexpr int kAudioChannels = 2;
    static constexpr std::int64_t kAudioBitrate = 128000;

    struct Settings {
        int width = 0;
        int height = 0;
        int fps = 30;
        std::int64_t bitrate = 0;
        Audio audio = Audio::none;
        // libx264 speed preset; "veryfast" keeps 1080p recording within real time.
        std::string preset = "veryfast";
        // Encoder threads; 0 lets the encoder choose.
        int threads = 0;
    };

    // Time spent converting and encoding so far (on the Env's monotonic clock), and the frames
    // that needed no conversion (diagnostics and benchmarks).
    struct Timings {
        double convertSeconds = 0;
        double encodeSeconds = 0;
        std::int64_t directFrames = 0;
    };

    // Creates (or replaces) the file and writes its header. Throws Failure. The Env must
    // outlive the writer.
    Mp4Writer(const std::filesystem::path& path, const Settings& settings,
              const Env& env = Env::system());
    ~Mp4Writer();
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    // The coded size (the settings' size rounded up to even sides).
    int codedWidth() const;
    int codedHeight() const;
    bool hasAudio() const;

    // Encodes one frame shown from `pts` (in 1 / kTimeScale s) on. Times must increase; an
    // image of another size is scaled to the video size. Throws Failure: encode, write.
    void writeVideo(const Image& image, std::int64_t pts);
    // The same for a decoded frame: one in the encoder's layout (4:2:0, BT.709, limited range,
    // the coded size) is encoded without a copy or conversion; any other is converted from
    // its own matrix and range (and scaled) like an image. An empty frame is ignored.
    // Throws Failure: encode, write.
    void writeVideo(const VideoFrame& frame, std::int64_t pts);

    // Places interleaved stereo samples at a 48 kHz frame number. Frames before the end of
    // what was already placed are dropped; a gap is filled with silence. Nothing without an
    // audio track. Throws Failure: encode, write.
    void writeAudio(std::span<const float> interleaved, std::int64_t startFrame);

    // Frames of audio placed so far (the end of the audio time line).
    std::int64_t audioEndFrame() const;

    // Flushes the encoders, lets the video end at `endPts` (when later than the last frame),
    // cuts audio placed beyond it (audio packets wait for the video to reach them, so they can
    // still be dropped here), writes the index in front and closes the file.
    // Throws Failure: encode, write.
    void finish(std::int64_t endPts);

    Timings timings() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace varn
