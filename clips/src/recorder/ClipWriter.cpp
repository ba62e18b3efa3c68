/*
 * Encodes video frames and interleaved stereo audio into one MP4 on an encoder thread. The append
 * calls check each item and place it on the time line, then put it in a queue shared by both
 * kinds; run() takes items off in arrival order and hands them to the Mp4Writer. lock_ guards the
 * queue, the status and the end time, and changed_ wakes both the encoder and a producer waiting
 * for room. finish() lets the queue drain before the file is closed, while cancel() and the
 * destructor drop what is still queued.
 */
#include "varn/recorder/ClipWriter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include "ClipFrameGate.h"

namespace varn {

namespace {

constexpr int kAudioRate = Mp4Writer::kAudioSampleRate;

std::string writerText(ClipWriter::WriterError::Code code, const std::string& text) {
    return code == ClipWriter::WriterError::Code::cannotStart ? "Writer startet nicht: " + text
                                                              : "Writer-Fehler: " + text;
}

// t × scale rounded, or absent when not finite or beyond the 64-bit safe range.
std::optional<std::int64_t> ticks(double t, double scale) {
    const double scaled = std::round(t * scale);
    // Checked before the cast, since converting a double outside the integer's range is undefined
    // behaviour.
    if (!std::isfinite(scaled) || !(std::fabs(scaled) < ClipFrameGate::kMaxIndex))
        return std::nullopt;
    return static_cast<std::int64_t>(scaled);
}

// The error_code overload keeps a missing file or a failed removal from throwing, so this can run
// inside a catch block or during cleanup.
void removeFileQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

ClipWriter::WriterError::WriterError(Code code, std::string text)
    : Error(writerText(code, text)), code_(code), text_(std::move(text)) {}

// Pixels per second times kBitsPerPixel, but at least kMinBitrate. 1920 × 1080 at 60 fps gives
// 124,416,000 pixels per second before the factor. A product that overflows 64 bits counts as the
// largest value instead of wrapping around.
std::int64_t ClipWriter::defaultBitrate(int width, int height, int fps) {
    std::int64_t pixels = 0;
    std::int64_t product = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(width), height, &pixels) ||
        __builtin_mul_overflow(pixels, static_cast<std::int64_t>(fps), &product))
        product = std::numeric_limits<std::int64_t>::max();
    const auto scaled = static_cast<std::int64_t>(static_cast<double>(product) * kBitsPerPixel);
    return std::max(scaled, kMinBitrate);
}

std::unique_ptr<Mp4Writer> ClipWriter::makeWriter(const std::filesystem::path& url, int width,
                                                  int height, int fps, Audio audio,
                                                  std::int64_t bitrate, HardwareEncoder hardware,
                                                  const Env& env) {
    // Refused before the file is touched; the constructor catches this and asks again with
    // `preferred`.
    if (hardware == HardwareEncoder::required)
        throw WriterError::cannotStart("kein Hardware-Encoder");
    try {
        return std::make_unique<Mp4Writer>(
            url,
            Mp4Writer::Settings{
                .width = width, .height = height, .fps = fps, .bitrate = bitrate, .audio = audio},
            env);
    } catch (const Mp4Writer::Failure& failure) {
        using Code = Mp4Writer::Failure::Code;
        // Setup failures become cannotStart with a short reason, so callers handle one error type
        // for them. Only a file that could not be created keeps its original exception.
        switch (failure.code()) {
            case Code::open:
                throw;  // the file's own creation error, unchanged
            case Code::videoFormat:
                throw WriterError::cannotStart("Videoformat");
            case Code::videoTrack:
                throw WriterError::cannotStart("Videospur");
            case Code::audioTrack:
                throw WriterError::cannotStart("Tonspur");
            case Code::start:
            case Code::encode:
            case Code::write:
                throw WriterError::cannotStart(failure.detail().empty() ? "unbekannt"
                                                                        : failure.detail());
        }
        throw;
    }
}

ClipWriter::ClipWriter(std::filesystem::path url, int width, int height, int fps, Audio audio,
                       Feeding feeding, const Env& env)
    : ClipWriter(std::move(url), width, height, fps, audio, feeding, Options{}, env) {}

ClipWriter::ClipWriter(std::filesystem::path url, int width, int height, int fps, Audio audio,
                       Feeding feeding, Options options, const Env& env)
    : url_(std::move(url)),
      width_(width),
      height_(height),
      fps_(fps),
      hasAudio_(audio == Audio::aac),
      feeding_(feeding),
      beforeEncoding_(std::move(options.beforeEncoding)) {
    removeFileQuietly(url_);
    const std::int64_t rate = options.bitrate.value_or(defaultBitrate(width, height, fps));
    try {
        mp4_ = makeWriter(url_, width, height, fps, audio, rate, HardwareEncoder::required, env);
        hardwareRequired_ = true;
    } catch (const Error&) {
        // A failed attempt may leave a partial file behind, so the second one starts from a free
        // path. If that fails too, its exception leaves the constructor.
        removeFileQuietly(url_);
        mp4_ = makeWriter(url_, width, height, fps, audio, rate, HardwareEncoder::preferred, env);
    }
    // Besides the kQueueDepth images that can wait in the queue, one can be with the encoder and
    // one can be filled by the producer.
    pool_ = std::make_unique<ImagePool>(width, height, kQueueDepth + 2);
    // The machine's scheduler, not the Env's: see the header.
    encoder_ = std::make_unique<SerialQueue>("varn.clip-writer", Env::system().scheduler());
    // Started last, because run() uses the members set up above. It stays on this queue as one
    // long task until it returns.
    encoder_->async([this] { run(); });
}

// Without an earlier finish() the queued items are lost, and the file itself is not removed here.
ClipWriter::~ClipWriter() {
    stopThread();
}

// Makes run() return without draining the queue, then waits for it. The lines after the join touch
// jobs_ and mp4_ without the lock, which relies on the encoder thread being gone. Calling it again
// does no harm: the encoder is then already reset.
void ClipWriter::stopThread() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    joinEncoder();
    jobs_.clear();
    queuedVideo_ = 0;
    mp4_.reset();
}

void ClipWriter::joinEncoder() {
    encoder_.reset();
}

void ClipWriter::run() {
    for (;;) {
        Job job;
        std::optional<std::int64_t> endPts;
        if (beforeEncoding_) beforeEncoding_();
        {
            std::unique_lock guard(lock_);
            changed_.wait(guard,
                          [&] { return stopping_ || !jobs_.empty() || endPts_.has_value(); });
            // Tested before the queue, so a stop wins over items still waiting.
            if (stopping_) return;
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
                if (job.isVideo()) --queuedVideo_;
            } else {
                // The end is taken only once the queue is empty, so everything accepted before
                // finish() is written first.
                endPts = endPts_;
            }
            if (status_ != Status::writing) continue;
        }
        // A video job may just have left the queue, so a producer waiting in queueVideo() can go
        // on.
        changed_.notify_all();
        try {
            // Encoding runs without the lock, so producers can keep queueing meanwhile. The first
            // filled payload decides the kind: image, then frame, otherwise audio.
            if (endPts) {
                mp4_->finish(*endPts);
            } else if (!job.image.empty()) {
                mp4_->writeVideo(job.image, job.pts);
            } else if (!job.frame.empty()) {
                mp4_->writeVideo(job.frame, job.pts);
            } else {
                mp4_->writeAudio(job.samples, job.startFrame);
            }
        } catch (const std::exception& error) {
            {
                std::lock_guard guard(lock_);
                status_ = Status::failed;
                errorText_ = error.what();
                // Read before mp4_ is released below; timings() answers from this copy.
                timings_ = mp4_->timings();
                jobs_.clear();
                queuedVideo_ = 0;
                mp4_.reset();  // releases the file handle now
            }
            changed_.notify_all();  // a producer waiting for room gives up
        }
        // The frame's memory goes back to its pool here, on the encoder thread.
        job.image = Image();
        job.frame = VideoFrame();
        if (endPts) {
            std::lock_guard guard(lock_);
            // If closing the file threw, the status is already `failed` and must stay so.
            if (status_ == Status::writing) {
                status_ = Status::completed;
                timings_ = mp4_->timings();
                mp4_.reset();
            }
            return;
        }
    }
}

std::optional<Image> ClipWriter::makePixelBuffer() {
    try {
        return pool_->acquire();
    } catch (const Image::Failure&) {
        return std::nullopt;
    }
}

bool ClipWriter::appendVideo(Image buffer, double t) {
    Job job;
    job.image = std::move(buffer);
    return queueVideo(std::move(job), t);
}

bool ClipWriter::appendVideo(VideoFrame frame, double t) {
    Job job;
    job.frame = std::move(frame);
    return queueVideo(std::move(job), t);
}

bool ClipWriter::queueVideo(Job job, double t) {
    std::unique_lock guard(lock_);
    // Items arriving after the end was set or the writer stopped are refused without counting as
    // dropped.
    if (status_ != Status::writing || endPts_) return false;
    const auto pts = ticks(t, Mp4Writer::kTimeScale);
    // Times must be finite, not negative and strictly rising after the first frame: after 1.0,
    // another 1.0 or 0.9 is refused. Such a frame counts both as a rejected timestamp and as
    // dropped.
    if (!std::isfinite(t) || t < 0 || !pts || (videoFrames_ > 0 && !(t > lastVideoTime_))) {
        ++rejectedTimestamps_;
        ++droppedVideoFrames_;
        return false;
    }
    // With a full queue, a realtime source loses the frame at once so that it never stalls here.
    // Other sources wait up to kReadyWaitSeconds; the wait gives up the lock, which lets the
    // encoder take a job.
    if (queuedVideo_ >= kQueueDepth) {
        if (feeding_ == Feeding::realtime) {
            ++droppedVideoFrames_;
            return false;
        }
        const bool ready = changed_.wait_for(
            guard, std::chrono::duration<double>(kReadyWaitSeconds),
            [&] { return queuedVideo_ < kQueueDepth || status_ != Status::writing; });
        if (!ready || status_ != Status::writing) {
            ++droppedVideoFrames_;
            return false;
        }
    }
    if (!job.isVideo()) {  // the platform adaptor refuses a missing buffer
        ++droppedVideoFrames_;
        return false;
    }
    job.pts = *pts;
    jobs_.push_back(std::move(job));
    ++queuedVideo_;
    ++videoFrames_;
    lastVideoTime_ = std::max(lastVideoTime_, t);
    guard.unlock();
    changed_.notify_all();
    return true;
}

// Queues a block that was already cut to start at or after nextAudioFrame_. A block starting more
// than kMaxAudioLeadSeconds past both the audio written so far and the last video frame is
// discarded, and nextAudioFrame_ then stays put, so one wild timestamp cannot push the time line
// ahead. The lead is computed in double to avoid integer overflow.
void ClipWriter::placeAudio(std::span<const float> samples, std::int64_t startFrame) {
    const auto videoFrame = ticks(lastVideoTime_, kAudioRate).value_or(0);
    const double lead = static_cast<double>(startFrame) -
                        static_cast<double>(std::max(nextAudioFrame_, videoFrame));
    if (lead > kMaxAudioLeadSeconds * kAudioRate) return;
    const auto frames = static_cast<std::int64_t>(samples.size() / 2);
    nextAudioFrame_ = startFrame + frames;
    std::lock_guard guard(lock_);
    if (status_ != Status::writing || endPts_) return;
    // The samples are copied because the span points into the caller's memory, while the encoder
    // reads them later.
    jobs_.push_back(Job{.image = {},
                        .frame = {},
                        .pts = 0,
                        .samples = std::vector<float>(samples.begin(), samples.end()),
                        .startFrame = startFrame});
    changed_.notify_all();
}

void ClipWriter::appendAudio(std::span<const float> samples, std::int64_t startFrame) {
    if (!hasAudio_ || samples.size() < 2) return;
    auto frames = static_cast<std::int64_t>(samples.size() / 2);
    // Cuts what is already covered. With nextAudioFrame_ at 1000, a block of 480 frames at 900
    // loses its first 100 frames, which are 200 floats, and the remaining 380 start at 1000. A
    // block covered completely is skipped.
    if (startFrame < nextAudioFrame_) {
        const std::int64_t overlap = nextAudioFrame_ - startFrame;
        if (overlap >= frames) return;
        samples = samples.subspan(static_cast<std::size_t>(2 * overlap));
        frames -= overlap;
        startFrame = nextAudioFrame_;
    }
    audioFrames_ += frames;
    placeAudio(samples.first(static_cast<std::size_t>(2 * frames)), startFrame);
}

void ClipWriter::appendAudioSampleBuffer(const AudioSampleBuffer& buffer, double shift) {
    if (!hasAudio_) return;
    // `shift` is in seconds and moves the buffer's time onto the clip's time line before it is
    // turned into audio frames.
    const auto start = ticks(buffer.presentationTime - shift, kAudioRate);
    if (!start) return;
    const auto frames = static_cast<std::int64_t>(buffer.samples.size() / 2);
    audioFrames_ += frames;
    std::span<const float> samples(buffer.samples.data(), static_cast<std::size_t>(2 * frames));
    std::int64_t at = *start;
    // The encoder's time line only moves forward: an overlap is cut like appendAudio's.
    if (at < nextAudioFrame_) {
        const std::int64_t overlap = nextAudioFrame_ - at;
        if (overlap >= frames) return;
        samples = samples.subspan(static_cast<std::size_t>(2 * overlap));
        at = nextAudioFrame_;
    }
    if (!samples.empty()) placeAudio(samples, at);
}

void ClipWriter::finish(double endTime) {
    Status status;
    {
        std::lock_guard guard(lock_);
        status = status_;
    }
    if (status != Status::writing) {
        stopThread();
        removeSidecarFiles();
        throw WriterError::failed(statusText());
    }
    if (videoFrames_ == 0) {
        cancel();
        throw WriterError::failed("keine Bilder");
    }
    // The last frame has to stay visible for at least one frame interval. With it at 2.0 s and 50
    // fps, an end of 1.5 s or a NaN becomes 2.02 s. The max keeps a zero fps from dividing by
    // zero.
    const double minimumEnd = lastVideoTime_ + 1.0 / std::max(fps_, 1);
    const double end = std::isfinite(endTime) ? std::max(endTime, minimumEnd) : minimumEnd;
    const auto endPts = ticks(end, Mp4Writer::kTimeScale);
    {
        std::lock_guard guard(lock_);
        // A finite end too large for ticks falls back to the minimum end.
        endPts_ = endPts.value_or(*ticks(minimumEnd, Mp4Writer::kTimeScale));
    }
    changed_.notify_all();
    // The join has to come before stopThread(): setting stopping_ first would make run() return
    // with items still queued and the file not finished.
    joinEncoder();
    stopThread();
    removeSidecarFiles();
    if (status_ != Status::completed) throw WriterError::failed(statusText());
}

// The encoder is stopped first, so the file is closed before it is deleted. A status of completed
// or failed is kept, but the file goes in either case.
void ClipWriter::cancel() {
    stopThread();
    {
        std::lock_guard guard(lock_);
        if (status_ == Status::writing) status_ = Status::cancelled;
    }
    removeFileQuietly(url_);
    removeSidecarFiles();
}

std::string ClipWriter::statusText() const {
    std::lock_guard guard(lock_);
    if (!errorText_.empty()) return errorText_;
    return "Status " + std::to_string(static_cast<int>(status_));
}

ClipWriter::Status ClipWriter::status() const {
    std::lock_guard guard(lock_);
    return status_;
}

Mp4Writer::Timings ClipWriter::timings() const {
    std::lock_guard guard(lock_);
    return timings_;
}

// Removes neighbours whose names start with the clip's file name plus ".sb-", such as
// "clip.mp4.sb-1" for "clip.mp4". A bare file name has no parent path, so the current directory is
// searched. Errors only end the cleanup early.
void ClipWriter::removeSidecarFiles() const {
    const std::string prefix = url_.filename().string() + ".sb-";
    std::error_code error;
    std::filesystem::directory_iterator it(url_.parent_path().empty() ? "." : url_.parent_path(),
                                           error);
    if (error) return;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return;
        if (it->path().filename().string().starts_with(prefix)) removeFileQuietly(it->path());
    }
}

}  // namespace varn
