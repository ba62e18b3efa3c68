// The MP4 writer of clip recording and share export: one H.264 video track fed with images
// (or decoded frames in their stream's own layout) at exact presentation times and an optional AAC
// track fed with 48 kHz stereo float audio. It refuses non-increasing frame times, drops a frame
// when the encoder is behind in realtime mode (waits at most kReadyWaitSeconds otherwise), keeps
// counters for progress reports and closes the file in `finish`.
//
// Frames go to an encoder thread through a queue of kQueueDepth frames ("ready for more
// data" = the queue has room); audio is always accepted, so nothing is left pending at the
// end. Every operation is called from one thread or queue at a time (the session queue, or
// the exporter); the encoder thread is internal. An unfinished writer that goes out of scope
// stops its thread and releases encoder, muxer and file handle (the file stays; `cancel`
// removes it).
//
// The stage times (timings()) count on the Env's monotonic clock. The encoder thread is a worker
// of the machine's scheduler whatever the Env: it runs for the writer's whole life and producers
// wait on its progress, which no manual time line could drive. The Env must outlive the writer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "varn/media/Image.h"
#include "varn/media/Mp4Writer.h"
#include "varn/media/VideoFrame.h"
#include "varn/platform/Env.h"
#include "varn/platform/Error.h"
#include "varn/platform/SerialQueue.h"

namespace varn {

class ClipWriter {
public:
    class WriterError : public Error {
    public:
        enum class Code { cannotStart, failed };
        WriterError(Code code, std::string text);
        static WriterError cannotStart(std::string text) {
            return WriterError(Code::cannotStart, std::move(text));
        }
        static WriterError failed(std::string text) {
            return WriterError(Code::failed, std::move(text));
        }
        Code code() const { return code_; }
        const std::string& text() const { return text_; }

    private:
        Code code_;
        std::string text_;
    };

    using Audio = Mp4Writer::Audio;
    enum class Feeding { offline, realtime };
    enum class HardwareEncoder { preferred, required };
    // The platform writer's states, with their numbers for "Status <n>".
    enum class Status { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };

    // A decoded audio block: interleaved 48 kHz stereo float and the time of its first frame.
    struct AudioSampleBuffer {
        std::vector<float> samples;
        double presentationTime = 0;
    };

    static constexpr std::size_t kQueueDepth = 3;
    static constexpr double kReadyWaitSeconds = 3;
    static constexpr std::int64_t kMinBitrate = 1200000;
    static constexpr double kBitsPerPixel = 0.07;
    // An audio block starting further than this beyond both the audio and the video written
    // so far is dropped: filling such a gap with silence could take without bound.
    static constexpr double kMaxAudioLeadSeconds = 60;

    struct Options {
        std::optional<std::int64_t> bitrate = std::nullopt;  // defaultBitrate when absent
        // Seam for tests: the encoder thread calls it before it takes each job, so a hook that
        // blocks makes the encoder fall behind and the queue fill. Called with no lock held;
        // it must return before the writer can finish or go out of scope.
        std::function<void()> beforeEncoding = nullptr;
    };

    // Removes a file at `url`, then starts the pipeline (the hardware attempt first, which
    // never succeeds here, then libx264). Throws WriterError (cannotStart) or the file
    // creation error (Mp4Writer::Failure, code open) unchanged.
    ClipWriter(std::filesystem::path url, int width, int height, int fps, Audio audio,
               Feeding feeding, const Env& env = Env::system());
    ClipWriter(std::filesystem::path url, int width, int height, int fps, Audio audio,
               Feeding feeding, Options options, const Env& env = Env::system());
    ~ClipWriter();
    ClipWriter(const ClipWriter&) = delete;
    ClipWriter& operator=(const ClipWriter&) = delete;

    // max(width × height × fps × 0.07, 1200000).
    static std::int64_t defaultBitrate(int width, int height, int fps);

    // Builds and starts the encoding pipeline. Throws WriterError (cannotStart: "Videoformat",
    // "Videospur", "Tonspur", the header's error text or "unbekannt") or the file creation
    // error unchanged. With HardwareEncoder::required it always throws: no hardware H.264
    // encoder is used on this platform.
    static std::unique_ptr<Mp4Writer> makeWriter(const std::filesystem::path& url, int width,
                                                 int height, int fps, Audio audio,
                                                 std::int64_t bitrate, HardwareEncoder hardware,
                                                 const Env& env = Env::system());

    // An image of the video size from the writer's pool; absent when memory runs out.
    std::optional<Image> makePixelBuffer();

    // Queues a frame shown from t seconds on; false when it was not taken (see the counters).
    [[nodiscard]] bool appendVideo(Image buffer, double t);
    // The same for a decoded frame, which the encoder takes without a round trip through RGB
    // when it is in the encoder's layout (Mp4Writer::writeVideo).
    [[nodiscard]] bool appendVideo(VideoFrame frame, double t);
    // Interleaved stereo samples at a 48 kHz frame number; overlaps with audio already
    // written are cut, gaps become silence.
    void appendAudio(std::span<const float> samples, std::int64_t startFrame);
    // A decoded block placed at its time minus `shift` seconds; a time that is not a number
    // is skipped.
    void appendAudioSampleBuffer(const AudioSampleBuffer& buffer, double shift);

    // Ends the video at max(endTime, last frame + 1 / fps) and closes the file. Blocking.
    // Throws WriterError failed: "keine Bilder" (no frame; the file is removed), the
    // encoder's or muxer's text, or "Status <n>".
    void finish(double endTime);
    // Stops writing and removes the file. Never fails.
    void cancel();

    const std::filesystem::path& url() const { return url_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int fps() const { return fps_; }
    bool hardwareRequired() const { return hardwareRequired_; }
    bool hasAudio() const { return hasAudio_; }
    std::int64_t videoFrames() const { return videoFrames_; }
    std::int64_t droppedVideoFrames() const { return droppedVideoFrames_; }
    std::int64_t audioFrames() const { return audioFrames_; }
    double lastVideoTime() const { return lastVideoTime_; }
    std::int64_t rejectedTimestamps() const { return rejectedTimestamps_; }
    Status status() const;
    // Conversion and encoding time of the encoder thread (complete after finish).
    Mp4Writer::Timings timings() const;

private:
    struct Job {
        Image image;       // a video frame, or empty for audio
        VideoFrame frame;  // a video frame, or empty for audio
        std::int64_t pts = 0;
        std::vector<float> samples;
        std::int64_t startFrame = 0;
        bool isVideo() const { return !image.empty() || !frame.empty(); }
    };

    void run();
    bool queueVideo(Job job, double t);
    void placeAudio(std::span<const float> samples, std::int64_t startFrame);
    void stopThread();
    // Waits for the encode loop to return, once it has been told to.
    void joinEncoder();
    void removeSidecarFiles() const;
    std::string statusText() const;

    std::filesystem::path url_;
    int width_;
    int height_;
    int fps_;
    bool hardwareRequired_ = false;
    bool hasAudio_;
    Feeding feeding_;
    std::function<void()> beforeEncoding_;
    std::int64_t videoFrames_ = 0;
    std::int64_t droppedVideoFrames_ = 0;
    std::int64_t audioFrames_ = 0;
    double lastVideoTime_ = 0;
    std::int64_t nextAudioFrame_ = 0;
    std::int64_t rejectedTimestamps_ = 0;
    std::unique_ptr<ImagePool> pool_;

    // Shared with the encoder thread, under lock_.
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    std::size_t queuedVideo_ = 0;
    bool stopping_ = false;
    std::optional<std::int64_t> endPts_;
    Status status_ = Status::writing;
    std::string errorText_;
    Mp4Writer::Timings timings_;
    std::unique_ptr<Mp4Writer> mp4_;  // used by the encoder thread only
    // The encoder thread: one queue whose only task is the encode loop, so that ending the
    // queue waits for the loop to return.
    std::unique_ptr<SerialQueue> encoder_;
};

}  // namespace varn
