/*
 * Encodes images or decoded frames as H.264 and, if asked, stereo sound as AAC, and muxes both
 * into a local MP4 file. The constructor opens the encoders, then the file, and writes the header.
 * Each picture is converted to the encoder's layout or lent to it unchanged, while sound collects
 * in a queue until a whole encoder frame is there. Finished packets are held back briefly, because
 * only `finish` knows where the file ends: it cuts the sound, stretches the last picture and
 * writes the trailer. Without that call the file has no index.
 */
#include "varn/media/Mp4Writer.h"

#include "FFmpegHandles.h"
#include "SwsColorspace.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "FFmpegLog.h"

namespace varn {

namespace {

// Silence for an audio gap is encoded in slices of this many frames, so a long gap never
// sits in memory at once.
constexpr std::int64_t kSilenceSliceFrames = 48000;

// Falls back to the bare number, so a failure's detail still says something when FFmpeg has no
// text.
std::string avText(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buffer, sizeof buffer) < 0) return "Fehler " + std::to_string(code);
    return buffer;
}

// The four setup codes share one text; the detail tells them apart.
std::string mp4FailureText(Mp4Writer::Failure::Code code, const std::string& detail) {
    using Code = Mp4Writer::Failure::Code;
    switch (code) {
        case Code::open:
            return "MP4-Datei nicht angelegt: " + detail;
        case Code::videoFormat:
        case Code::videoTrack:
        case Code::audioTrack:
        case Code::start:
            return "MP4-Writer startet nicht: " + detail;
        case Code::encode:
            return "Kodieren fehlgeschlagen: " + detail;
        case Code::write:
            return "MP4 schreiben fehlgeschlagen: " + detail;
    }
    return detail;
}

constexpr double kStopwatchMsPerSecond = 1000;

// Adds the seconds of its scope, on the writer's monotonic clock, to a total.
class Stopwatch {
public:
    // Both references must outlive the watch. Two nested watches on one total would count the same
    // time twice, which is why `finish` calls encodeAudio directly and not encodeWholeAudioFrames.
    Stopwatch(const MonotonicClock& clock, double& total)
        : clock_(clock), total_(total), startMs_(clock.nowMs()) {}
    // Runs on exceptions too, so a failed step's time still counts; 250 ms add 0.25.
    ~Stopwatch() { total_ += (clock_.nowMs() - startMs_) / kStopwatchMsPerSecond; }
    Stopwatch(const Stopwatch&) = delete;
    Stopwatch& operator=(const Stopwatch&) = delete;

private:
    const MonotonicClock& clock_;
    double& total_;
    double startMs_;
};

}  // namespace

// The base class is built first, so `detail` is read for the message before it is moved into the
// member.
Mp4Writer::Failure::Failure(Code code, std::string detail)
    : Error(mp4FailureText(code, detail)), code_(code), detail_(std::move(detail)) {}

struct Mp4Writer::Impl {
    Settings settings;
    int codedWidth = 0;
    int codedHeight = 0;

    // Declared before the codecs and packets, so it is destroyed after them.
    ffmpeg::Output format;
    ffmpeg::Codec video;
    ffmpeg::Codec audio;
    // Both streams belong to `format` and are freed with it.
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    // Converts Images; only their size can change between calls, so the size alone decides whether
    // it is made again.
    ffmpeg::Scaler scaler;
    int scalerWidth = 0;
    int scalerHeight = 0;
    // Converts decoded frames that are not in the encoder's layout; made again when the
    // source's size, layout, matrix or range changes.
    ffmpeg::Scaler frameScaler;
    struct FrameKey {
        int width = 0;
        int height = 0;
        int format = -1;
        VideoFrame::ColorMatrix matrix = VideoFrame::ColorMatrix::bt709;
        VideoFrame::ColorRange range = VideoFrame::ColorRange::limited;
        bool operator==(const FrameKey&) const = default;
    } frameKey;
    // The writer's own picture buffer, the target of both conversions and reused for each frame.
    ffmpeg::Frame videoFrame;
    // A decoded frame's planes lent to the encoder, without its side data or picture type.
    ffmpeg::Frame lentFrame;
    ffmpeg::Frame audioFrame;
    // Scratch packet that `drain` receives into; its contents are moved out before the next one
    // arrives.
    ffmpeg::Packet packet;
    // The newest video packet waits until the next one (or the end) gives its duration.
    ffmpeg::Packet heldVideo;
    // Audio packets wait until video has reached them, so audio placed beyond the end that
    // `finish` sets can still be cut.
    std::deque<ffmpeg::Packet> heldAudio;
    bool headerWritten = false;
    bool finished = false;

    // Planar audio waiting for a whole encoder frame: frames [fifoStart + read, end).
    std::vector<float> left;
    std::vector<float> right;
    // Frames at the front of `left` and `right` that are already encoded but not yet erased.
    std::size_t readOffset = 0;
    // Position in the file's sound of left[0], not of the next frame to encode.
    std::int64_t fifoStart = 0;

    Timings timings;
    const MonotonicClock* clock = nullptr;  // the stage times' clock, the Env's

    std::size_t fifoFrames() const { return left.size() - readOffset; }
    // Where the next sample would go. With fifoStart 2048, readOffset 1024 and 3000 queued
    // samples, 1976 still wait and the end is 5048. Erasing encoded samples does not change it.
    std::int64_t audioEnd() const {
        return fifoStart + static_cast<std::int64_t>(readOffset) +
               static_cast<std::int64_t>(fifoFrames());
    }

    // Opens the encoder before its parameters are copied to the stream, because the H.264 headers
    // the MP4 needs exist only once it is open.
    void openVideo() {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (codec == nullptr) throw Failure(Failure::Code::videoFormat, "Videoformat");
        videoStream = avformat_new_stream(format.get(), nullptr);
        if (videoStream == nullptr) throw Failure(Failure::Code::videoTrack, "Videospur");
        video.reset(avcodec_alloc_context3(codec));
        if (video == nullptr) throw Failure(Failure::Code::videoFormat, "Videoformat");
        video->width = codedWidth;
        video->height = codedHeight;
        video->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick is 1/kTimeScale second, so the `pts` given to writeVideo and the `endPts` of
        // `finish` count in these ticks.
        video->time_base = AVRational{1, kTimeScale};
        video->framerate = AVRational{settings.fps, 1};
        video->sample_aspect_ratio = AVRational{1, 1};
        // Asks for a key frame at least every 2 · fps pictures: 60 at 30 frames per second.
        video->gop_size = 2 * settings.fps;
        // Without B-frames packets leave the encoder in presentation order. `drain` and `finish`
        // rely on that: the held packet is the latest picture, and its time tells how far the
        // sound may go.
        video->max_b_frames = 0;
        video->bit_rate = settings.bitrate;
        video->thread_count = settings.threads;
        video->color_primaries = AVCOL_PRI_BT709;
        video->color_trc = AVCOL_TRC_BT709;
        video->colorspace = AVCOL_SPC_BT709;
        video->color_range = AVCOL_RANGE_MPEG;
        // MP4 keeps the codec headers once in the file header, so the encoder must hand them over
        // separately instead of repeating them in the stream.
        if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0)
            video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", settings.preset.c_str(), 0);
        av_dict_set(&options, "profile", "high", 0);
        const int opened = avcodec_open2(video.get(), codec, &options);
        // avcodec_open2 leaves options it did not use in the dictionary, so it is freed before the
        // result is checked.
        av_dict_free(&options);
        if (opened < 0) throw Failure(Failure::Code::videoFormat, "Videoformat");
        if (avcodec_parameters_from_context(videoStream->codecpar, video.get()) < 0)
            throw Failure(Failure::Code::videoTrack, "Videospur");
        videoStream->time_base = video->time_base;
        videoStream->avg_frame_rate = AVRational{settings.fps, 1};

        videoFrame.reset(av_frame_alloc());
        if (videoFrame == nullptr) throw Failure(Failure::Code::videoFormat, "Videoformat");
        videoFrame->format = AV_PIX_FMT_YUV420P;
        videoFrame->width = codedWidth;
        videoFrame->height = codedHeight;
        videoFrame->color_primaries = AVCOL_PRI_BT709;
        videoFrame->color_trc = AVCOL_TRC_BT709;
        videoFrame->colorspace = AVCOL_SPC_BT709;
        videoFrame->color_range = AVCOL_RANGE_MPEG;
        // Format and size must be set before this call, which derives the plane sizes from them.
        if (av_frame_get_buffer(videoFrame.get(), 0) < 0)
            throw Failure(Failure::Code::videoFormat, "Videoformat");
        lentFrame.reset(av_frame_alloc());
        if (lentFrame == nullptr) throw Failure(Failure::Code::videoFormat, "Videoformat");
    }

    void openAudio() {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (codec == nullptr) throw Failure(Failure::Code::audioTrack, "Tonspur");
        audioStream = avformat_new_stream(format.get(), nullptr);
        audio.reset(avcodec_alloc_context3(codec));
        if (audioStream == nullptr || audio == nullptr)
            throw Failure(Failure::Code::audioTrack, "Tonspur");
        audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        audio->sample_rate = kAudioSampleRate;
        av_channel_layout_default(&audio->ch_layout, kAudioChannels);
        audio->bit_rate = kAudioBitrate;
        audio->time_base = AVRational{1, kAudioSampleRate};
        if ((format->oformat->flags & AVFMT_GLOBALHEADER) != 0)
            audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(audio.get(), codec, nullptr) < 0 ||
            avcodec_parameters_from_context(audioStream->codecpar, audio.get()) < 0)
            throw Failure(Failure::Code::audioTrack, "Tonspur");
        audioStream->time_base = audio->time_base;

        audioFrame.reset(av_frame_alloc());
        if (audioFrame == nullptr) throw Failure(Failure::Code::audioTrack, "Tonspur");
        audioFrame->format = AV_SAMPLE_FMT_FLTP;
        audioFrame->sample_rate = kAudioSampleRate;
        // The encoder sets its frame size when it opens, so the buffer can only be sized after
        // that.
        audioFrame->nb_samples = audio->frame_size;
        if (av_channel_layout_copy(&audioFrame->ch_layout, &audio->ch_layout) < 0 ||
            av_frame_get_buffer(audioFrame.get(), 0) < 0)
            throw Failure(Failure::Code::audioTrack, "Tonspur");
    }

    // The muxer takes over the packet's data and leaves the packet blank, so callers can reuse or
    // drop it. It may buffer packets to interleave the streams by time.
    void write(AVPacket* pkt) {
        const int result = av_interleaved_write_frame(format.get(), pkt);
        if (result < 0) throw Failure(Failure::Code::write, avText(result));
    }

    // Moves every packet the encoder has ready to the muxer. `flushing` accepts end of stream.
    void drain(AVCodecContext* codec, AVStream* stream) {
        for (;;) {
            const int result = avcodec_receive_packet(codec, packet.get());
            // EAGAIN means the encoder wants more input, end of stream that a flush is complete;
            // neither is a failure.
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
            if (result < 0) throw Failure(Failure::Code::encode, avText(result));
            // The muxer may have chosen another time base for the stream when the header was
            // written, so times are converted from the encoder's.
            av_packet_rescale_ts(packet.get(), codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (codec == video.get()) {
                // One nominal frame, for instance 20 ticks at 30 fps in a time base of 1/600.
                // `finish` may lengthen it for the last picture.
                packet->duration = av_rescale_q(1, AVRational{1, settings.fps}, stream->time_base);
                // On the first packet nothing is held yet, so nothing is written.
                if (heldVideo->data != nullptr) write(heldVideo.get());
                av_packet_unref(heldVideo.get());
                av_packet_move_ref(heldVideo.get(), packet.get());
                // Sound may go out up to the start of the picture now held. In a 1/48000 time base
                // a picture at 0.5 s gives the limit 24000: a packet starting at 23552 is written,
                // one at 24576 waits.
                if (audio != nullptr)
                    releaseAudio(
                        av_rescale_q(heldVideo->pts, stream->time_base, audioStream->time_base));
            } else {
                // The scratch packet is used again at once, so each queued packet needs one of its
                // own.
                ffmpeg::Packet held(av_packet_alloc());
                if (held == nullptr) throw Failure(Failure::Code::encode, "kein Speicher");
                av_packet_move_ref(held.get(), packet.get());
                heldAudio.push_back(std::move(held));
            }
        }
    }

    // Writes the held audio packets that start before `limit` (audio stream time base).
    void releaseAudio(std::int64_t limit) {
        // Packets are queued in time order, so checking the front is enough. One that starts
        // exactly at the limit stays.
        while (!heldAudio.empty() && heldAudio.front()->pts < limit) {
            const ffmpeg::Packet held = std::move(heldAudio.front());
            heldAudio.pop_front();
            write(held.get());
        }
    }

    // A null frame starts the flush, after which the encoder takes no more input. Draining after
    // every send keeps its output from piling up, so avcodec_send_frame has no reason to refuse a
    // frame with EAGAIN.
    void send(AVCodecContext* codec, AVStream* stream, const AVFrame* frame) {
        const int result = avcodec_send_frame(codec, frame);
        if (result < 0) throw Failure(Failure::Code::encode, avText(result));
        drain(codec, stream);
    }

    // Scales to the requested size, not the coded one; padOddSides then fills any extra column or
    // row.
    void convert(const Image& image) {
        if (scaler == nullptr || scalerWidth != image.width() || scalerHeight != image.height()) {
            // RGB32 is the native-endian word with alpha on top, the way Image packs its pixels.
            scaler.reset(sws_getContext(image.width(), image.height(), AV_PIX_FMT_RGB32,
                                        settings.width, settings.height, AV_PIX_FMT_YUV420P,
                                        SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (scaler == nullptr) throw Failure(Failure::Code::encode, "Bildumwandlung");
            // In the call below, 0 leaves brightness alone and 1 << 16 is 1.0 in 16.16 fixed
            // point, for contrast and saturation.
            const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
            // Source RGB is full range; the video is limited-range BT.709.
            sws_setColorspaceDetails(scaler.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
            scalerWidth = image.width();
            scalerHeight = image.height();
        }
        // The encoder may still hold a reference to the previous picture; this gives the frame a
        // buffer of its own instead of overwriting a queued one.
        if (av_frame_make_writable(videoFrame.get()) < 0)
            throw Failure(Failure::Code::encode, "Bildpuffer");
        const std::uint8_t* source[1] = {image.data()};
        const int stride[1] = {static_cast<int>(image.stride())};
        sws_scale(scaler.get(), source, stride, 0, image.height(), videoFrame->data,
                  videoFrame->linesize);
        padOddSides();
    }

    // Whether a decoded frame can go to the encoder as it is.
    bool isEncoderLayout(const VideoFrame& frame) const {
        const AVFrame* f = frame.avFrame();
        // The encoder's size and colour tags are fixed when it opens, so a BT.601 or full-range
        // frame must be converted even if its size fits. With an odd requested width such as 641,
        // a 641-wide frame does not match either, as the coded width is 642.
        return f->format == AV_PIX_FMT_YUV420P && f->width == codedWidth &&
               f->height == codedHeight && frame.colorMatrix() == VideoFrame::ColorMatrix::bt709 &&
               frame.colorRange() == VideoFrame::ColorRange::limited;
    }

    // Lends the frame's planes to the encoder. Only the planes: the source's picture type,
    // side data (captions, regions of interest) and timing are not the share file's, and
    // some encoders act on them.
    void lend(const AVFrame* frame) {
        av_frame_unref(lentFrame.get());
        lentFrame->format = frame->format;
        lentFrame->width = frame->width;
        lentFrame->height = frame->height;
        for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
            lentFrame->data[i] = frame->data[i];
            lentFrame->linesize[i] = frame->linesize[i];
            // Several planes may share one buffer, so an entry can be empty although its data
            // pointer is set.
            if (frame->buf[i] == nullptr) continue;
            // The new reference keeps the planes alive after the caller's frame is gone, without
            // copying a pixel.
            lentFrame->buf[i] = av_buffer_ref(frame->buf[i]);
            if (lentFrame->buf[i] == nullptr) {
                // Drops the references taken so far, so a failed call leaves no half-lent frame
                // behind.
                av_frame_unref(lentFrame.get());
                throw Failure(Failure::Code::encode, "kein Speicher");
            }
        }
        // isEncoderLayout has already made sure that matrix and range match these tags.
        lentFrame->color_primaries = AVCOL_PRI_BT709;
        lentFrame->color_trc = AVCOL_TRC_BT709;
        lentFrame->colorspace = AVCOL_SPC_BT709;
        lentFrame->color_range = AVCOL_RANGE_MPEG;
    }

    void convert(const VideoFrame& frame) {
        const AVFrame* f = frame.avFrame();
        const FrameKey key{.width = f->width,
                           .height = f->height,
                           .format = f->format,
                           .matrix = frame.colorMatrix(),
                           .range = frame.colorRange()};
        // The scaler's colour tables depend on matrix and range, so a change in either needs a new
        // one even at the same size and layout.
        if (frameScaler == nullptr || !(frameKey == key)) {
            frameScaler.reset(sws_getContext(
                f->width, f->height, static_cast<AVPixelFormat>(f->format), settings.width,
                settings.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (frameScaler == nullptr) throw Failure(Failure::Code::encode, "Bildumwandlung");
            // From the source's own matrix and range to limited-range BT.709.
            sws_setColorspaceDetails(frameScaler.get(),
                                     sws_getCoefficients(swsColorspace(key.matrix)),
                                     key.range == VideoFrame::ColorRange::full ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
            // Stored only after the scaler is set up, so the key describes the scaler in use.
            frameKey = key;
        }
        if (av_frame_make_writable(videoFrame.get()) < 0)
            throw Failure(Failure::Code::encode, "Bildpuffer");
        if (sws_scale(frameScaler.get(), f->data, f->linesize, 0, f->height, videoFrame->data,
                      videoFrame->linesize) != settings.height)
            throw Failure(Failure::Code::encode, "Bildumwandlung");
        padOddSides();
    }

    // Odd sides: repeat the last luma column and row into the padding. The chroma planes
    // already cover the padded size (their sides round up).
    void padOddSides() {
        std::uint8_t* luma = videoFrame->data[0];
        const int lumaStride = videoFrame->linesize[0];
        // The column goes first, so the row copied below already contains the padded corner. For
        // 641 × 361, coded 642 × 362, column 641 repeats column 640 in rows 0 to 360, then row 361
        // repeats row 360 over 642 bytes.
        if (codedWidth > settings.width) {
            for (int y = 0; y < settings.height; ++y) {
                std::uint8_t* row = luma + y * lumaStride;
                row[settings.width] = row[settings.width - 1];
            }
        }
        if (codedHeight > settings.height) {
            std::memcpy(luma + settings.height * lumaStride,
                        luma + (settings.height - 1) * lumaStride,
                        static_cast<std::size_t>(codedWidth));
        }
    }

    // Encodes the next `frames` queued samples; the count must not exceed the encoder's frame size
    // or what is waiting.
    void encodeAudio(int frames) {
        if (av_frame_make_writable(audioFrame.get()) < 0)
            throw Failure(Failure::Code::encode, "Tonpuffer");
        const auto count = static_cast<std::size_t>(frames);
        std::memcpy(audioFrame->data[0], left.data() + readOffset, count * sizeof(float));
        std::memcpy(audioFrame->data[1], right.data() + readOffset, count * sizeof(float));
        audioFrame->nb_samples = frames;
        // The audio time base is one sample frame, so the position in the sound is the timestamp
        // itself.
        audioFrame->pts = fifoStart + static_cast<std::int64_t>(readOffset);
        // Advanced before sending, so samples are not encoded again if the send throws.
        readOffset += count;
        send(audio.get(), audioStream, audioFrame.get());
        // Erasing only once at least half is used keeps the moving of samples cheap. With 4096
        // queued and frames of 1024, nothing is erased after the first; after the second, 2048 go
        // and fifoStart grows by 2048.
        if (readOffset * 2 >= left.size()) {
            left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(readOffset));
            right.erase(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(readOffset));
            fifoStart += static_cast<std::int64_t>(readOffset);
            readOffset = 0;
        }
    }

    // Leaves less than one frame waiting. A short frame may only be the last one, so just `finish`
    // sends it.
    void encodeWholeAudioFrames() {
        const auto frameSize = static_cast<std::size_t>(audio->frame_size);
        while (fifoFrames() >= frameSize) {
            Stopwatch watch(*clock, timings.encodeSeconds);
            encodeAudio(audio->frame_size);
        }
    }
};

Mp4Writer::Mp4Writer(const std::filesystem::path& path, const Settings& settings, const Env& env)
    : impl_(std::make_unique<Impl>()) {
    FFmpegLog::install();
    Impl& m = *impl_;
    m.clock = &env.monotonicClock();
    if (!Image::isValidSize(settings.width, settings.height) || settings.fps < 1 ||
        settings.bitrate < 1)
        throw Failure(Failure::Code::videoFormat, "Videoformat");
    m.settings = settings;
    // 4:2:0 video halves both sides for chroma, so they must be even: 641 becomes 642.
    m.codedWidth = settings.width + (settings.width % 2);
    m.codedHeight = settings.height + (settings.height % 2);

    // Only the file protocol: a path that looks like "name:rest" must not select another one.
    const std::string url = "file:" + std::filesystem::absolute(path).string();
    AVFormatContext* output = nullptr;
    const int allocated = avformat_alloc_output_context2(&output, nullptr, "mp4", nullptr);
    // Handed to the owner before the check, so every later throw releases it along with the other
    // handles.
    m.format.reset(output);
    if (allocated < 0 || m.format == nullptr) throw Failure(Failure::Code::open, "MP4");
    // FFmpeg frees both strings with the context, so they must come from its own allocator. The
    // muxer opens the file again by this name when it moves the index to the front.
    m.format->url = av_strdup(url.c_str());
    m.format->protocol_whitelist = av_strdup("file");
    m.packet.reset(av_packet_alloc());
    m.heldVideo.reset(av_packet_alloc());
    if (m.format->url == nullptr || m.format->protocol_whitelist == nullptr ||
        m.packet == nullptr || m.heldVideo == nullptr)
        throw Failure(Failure::Code::open, "kein Speicher");

    // The encoders come before the file, so an unusable format fails without creating or
    // truncating anything at the path. The streams must also exist before the header is written.
    m.openVideo();
    if (settings.audio == Audio::aac) m.openAudio();

    AVDictionary* ioOptions = nullptr;
    av_dict_set(&ioOptions, "protocol_whitelist", "file", 0);
    const int opened = avio_open2(&m.format->pb, url.c_str(), AVIO_FLAG_WRITE,
                                  &m.format->interrupt_callback, &ioOptions);
    av_dict_free(&ioOptions);
    if (opened < 0) throw Failure(Failure::Code::open, avText(opened));

    AVDictionary* muxOptions = nullptr;
    // Has the trailer step move the index ahead of the media data, so playback can begin before
    // the whole file has loaded.
    av_dict_set(&muxOptions, "movflags", "+faststart", 0);
    const int header = avformat_write_header(m.format.get(), &muxOptions);
    av_dict_free(&muxOptions);
    if (header < 0) throw Failure(Failure::Code::start, avText(header));
    m.headerWritten = true;
}

// Releases the encoders and closes the file but writes no trailer; that is left to `finish`.
Mp4Writer::~Mp4Writer() = default;

int Mp4Writer::codedWidth() const {
    return impl_->codedWidth;
}
int Mp4Writer::codedHeight() const {
    return impl_->codedHeight;
}
bool Mp4Writer::hasAudio() const {
    return impl_->audio != nullptr;
}
// Giving this as the next `startFrame` continues the sound without gap or overlap. It stays 0
// without an audio track.
std::int64_t Mp4Writer::audioEndFrame() const {
    return impl_->audioEnd();
}
Mp4Writer::Timings Mp4Writer::timings() const {
    return impl_->timings;
}

// Times must rise from call to call, since the muxer refuses packets that go back in time. An
// empty image is skipped without a failure.
void Mp4Writer::writeVideo(const Image& image, std::int64_t pts) {
    Impl& m = *impl_;
    if (image.empty()) return;
    {
        // The inner scope ends the conversion's time before the encoding's begins.
        Stopwatch watch(*m.clock, m.timings.convertSeconds);
        m.convert(image);
    }
    Stopwatch watch(*m.clock, m.timings.encodeSeconds);
    m.videoFrame->pts = pts;
    m.send(m.video.get(), m.videoStream, m.videoFrame.get());
}

void Mp4Writer::writeVideo(const VideoFrame& frame, std::int64_t pts) {
    Impl& m = *impl_;
    if (frame.empty()) return;
    AVFrame* input = m.videoFrame.get();
    // Lending saves both the conversion and a copy; directFrames counts the pictures that took
    // this way.
    if (m.isEncoderLayout(frame)) {
        m.lend(frame.avFrame());
        input = m.lentFrame.get();
        ++m.timings.directFrames;
    } else {
        Stopwatch watch(*m.clock, m.timings.convertSeconds);
        m.convert(frame);
    }
    Stopwatch watch(*m.clock, m.timings.encodeSeconds);
    input->pts = pts;
    // The lent planes go back on every path, so the decoder's pool is not held up.
    struct Return {
        // After a conversion lentFrame is already blank, and releasing it again does nothing.
        AVFrame* lent;
        ~Return() { av_frame_unref(lent); }
    } giveBack{m.lentFrame.get()};
    m.send(m.video.get(), m.videoStream, input);
}

void Mp4Writer::writeAudio(std::span<const float> interleaved, std::int64_t startFrame) {
    Impl& m = *impl_;
    if (m.audio == nullptr) return;
    // Counts left and right pairs; an odd sample at the end is ignored.
    auto frames = static_cast<std::int64_t>(interleaved.size() / 2);
    std::int64_t skip = 0;
    const std::int64_t end = m.audioEnd();
    // Sound already queued wins over an overlap. With the end at 48000, a block of 1000 frames
    // from 47500 loses its first 500 and continues at 48000; a block of 500 or fewer from there is
    // dropped whole.
    if (startFrame < end) {
        skip = end - startFrame;
        if (skip >= frames) return;
        startFrame = end;
    }
    // A gap of 100000 frames goes out as 48000, 48000 and 4000, each encoded before the next is
    // added. After an overlap the gap is 0.
    for (std::int64_t gap = startFrame - end; gap > 0;) {
        const std::int64_t slice = std::min(gap, kSilenceSliceFrames);
        m.left.resize(m.left.size() + static_cast<std::size_t>(slice), 0.0f);
        m.right.resize(m.right.size() + static_cast<std::size_t>(slice), 0.0f);
        gap -= slice;
        m.encodeWholeAudioFrames();
    }
    frames -= skip;
    const float* s = interleaved.data() + 2 * skip;
    m.left.reserve(m.left.size() + static_cast<std::size_t>(frames));
    m.right.reserve(m.right.size() + static_cast<std::size_t>(frames));
    for (std::int64_t i = 0; i < frames; ++i) {
        m.left.push_back(s[2 * i]);
        m.right.push_back(s[2 * i + 1]);
    }
    m.encodeWholeAudioFrames();
}

void Mp4Writer::finish(std::int64_t endPts) {
    Impl& m = *impl_;
    // A second call after the trailer step does nothing.
    if (m.finished) return;
    Stopwatch watch(*m.clock, m.timings.encodeSeconds);
    if (m.audio != nullptr) {
        // Audio placed beyond the end is cut; the rest goes out, the last frame short.
        const std::int64_t endFrame = av_rescale(endPts, kAudioSampleRate, kTimeScale);
        // Frames still queued that lie before the end. With an end of 96000, fifoStart 94208 and
        // readOffset 1024, 768 are kept; if more were waiting, the queue shrinks to 1792, its
        // encoded front included.
        const std::int64_t keep = std::max<std::int64_t>(
            0, endFrame - m.fifoStart - static_cast<std::int64_t>(m.readOffset));
        if (keep < static_cast<std::int64_t>(m.fifoFrames())) {
            const std::size_t size = m.readOffset + static_cast<std::size_t>(keep);
            m.left.resize(size);
            m.right.resize(size);
        }
        const auto frameSize = static_cast<std::size_t>(m.audio->frame_size);
        while (m.fifoFrames() > 0)
            m.encodeAudio(static_cast<int>(std::min(m.fifoFrames(), frameSize)));
        // Sound is flushed first, so its last packets are queued when the video flush and the
        // release below let them out in step.
        m.send(m.audio.get(), m.audioStream, nullptr);
    }
    m.send(m.video.get(), m.videoStream, nullptr);
    if (m.audio != nullptr) {
        // Whole frames beyond the end may have been encoded before the end was known; their
        // packets start at or after this limit and are discarded by the clear.
        m.releaseAudio(av_rescale_q(endPts, AVRational{1, kTimeScale}, m.audioStream->time_base));
        m.heldAudio.clear();
    }
    if (m.heldVideo->data != nullptr) {
        const std::int64_t end =
            av_rescale_q(endPts, AVRational{1, kTimeScale}, m.videoStream->time_base);
        // The last picture stays up until the end: if it starts at 1.9 s and the end is 2.0 s, it
        // lasts 0.1 s. If the end is not later, it keeps its nominal length.
        if (end > m.heldVideo->pts) m.heldVideo->duration = end - m.heldVideo->pts;
        m.write(m.heldVideo.get());
        av_packet_unref(m.heldVideo.get());
    }
    const int trailer = av_write_trailer(m.format.get());
    // Set before either failure is thrown, so a further call does not write a second trailer.
    m.finished = true;
    // Closing writes out buffered bytes, so a full disk may show only here. The file is closed
    // even if the trailer failed, and the cleared pointer keeps the handle from closing it again.
    const int closed = avio_closep(&m.format->pb);
    if (trailer < 0) throw Failure(Failure::Code::write, avText(trailer));
    if (closed < 0) throw Failure(Failure::Code::write, avText(closed));
}

}  // namespace varn
