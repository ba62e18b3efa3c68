#include "varn/media/VideoReader.h"

#include "SwsColorspace.h"
#include "varn/media/FFmpegLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace varn {

namespace {

// The one demuxer family a clip may come in; FFmpeg's name for it lists every alias.
constexpr char kDemuxer[] = "mov";
constexpr char kFormatWhitelist[] = "mov,mp4,m4a,3gp,3g2,mj2";
// Undeclared streams at least this tall are taken as HD (BT.709), smaller ones as SD.
constexpr int kHDHeight = 720;
// From this many pixels per frame on the decoder runs on several threads.
constexpr long kThreadedPixels = 640L * 360;
// Slack for comparing times computed in different ways (pts × time base against seconds).
constexpr double kTimeSlack = 1e-9;

std::string failureText(VideoReader::Failure::Code code) {
    switch (code) {
        case VideoReader::Failure::Code::open:
            return "Video ließ sich nicht öffnen.";
        case VideoReader::Failure::Code::noVideo:
            return "Video enthält keine lesbare Bildspur.";
        case VideoReader::Failure::Code::decoder:
            return "Video-Decoder ließ sich nicht starten.";
    }
    return "Video ließ sich nicht lesen.";
}

struct FormatDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScaleDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct ResampleDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
struct DictDeleter {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// FFmpeg's text for an error code; empty when it has none.
std::string errorText(int status) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(status, text, sizeof text) < 0) return {};
    return text;
}

constexpr char kTracksApartText[] = "Bild- und Tonspur liegen zu weit auseinander";
constexpr char kConvertText[] = "Bild ließ sich nicht umwandeln";

// Turns `source` upright for a clockwise display rotation of 90, 180 or 270 degrees.
Image rotated(const Image& source, int degrees) {
    const int w = source.width();
    const int h = source.height();
    Image out = degrees == 180 ? Image(w, h) : Image(h, w);
    for (int y = 0; y < out.height(); ++y) {
        std::uint32_t* row = out.row(y);
        for (int x = 0; x < out.width(); ++x) {
            int sx = 0;
            int sy = 0;
            if (degrees == 90) {
                sx = y;
                sy = h - 1 - x;
            } else if (degrees == 180) {
                sx = w - 1 - x;
                sy = h - 1 - y;
            } else {
                sx = w - 1 - y;
                sy = x;
            }
            row[x] = source.row(sy)[sx];
        }
    }
    return out;
}

}  // namespace

VideoReader::Failure::Failure(Code code) : Error(failureText(code)), code_(code) {}

struct VideoReader::Impl {
    std::unique_ptr<AVFormatContext, FormatDeleter> format;
    std::unique_ptr<AVCodecContext, CodecDeleter> decoder;
    AVStream* stream = nullptr;
    int streamIndex = -1;
    int rotation = 0;
    Packet packet{av_packet_alloc()};
    FramePtr decoded{av_frame_alloc()};
    FramePtr chosen{av_frame_alloc()};
    // The first frame after `chosen`, when decoding went that far.
    FramePtr following{av_frame_alloc()};
    bool haveFollowing = false;
    std::unique_ptr<SwsContext, ScaleDeleter> scaler;

    // Sequential reading of a window.
    int audioIndex = -1;  // the first audio track, or -1
    std::unique_ptr<AVCodecContext, CodecDeleter> audioDecoder;
    std::unique_ptr<SwrContext, ResampleDeleter> resampler;
    FramePtr audioFrame{av_frame_alloc()};
    int resampledRate = 0;
    int resampledFormat = -1;
    AVChannelLayout resampledLayout{};
    std::unique_ptr<SwsContext, ScaleDeleter> readScaler;
    int readScalerKey[3] = {0, 0, -1};  // width, height, pixel format
    std::unique_ptr<ImagePool> pool;
    std::deque<Packet> videoQueue;
    std::deque<Packet> audioQueue;
    std::size_t queuedBytes = 0;
    bool endOfFile = false;
    bool videoFlushed = false;
    bool audioFlushed = false;
    bool videoDone = true;
    bool audioDone = true;
    double windowStart = 0;
    double windowEnd = 0;
    double audioEnd = std::numeric_limits<double>::quiet_NaN();  // end of the last block
    std::optional<std::string> failure;

    ~Impl() { av_channel_layout_uninit(&resampledLayout); }

    void fail(std::string text) {
        if (!failure) failure = std::move(text);
        videoDone = true;
        audioDone = true;
    }

    // Reads one packet into the queue of a stream still being read. False at the end of the
    // file or on failure.
    bool demux() {
        if (endOfFile || failure) return false;
        const int read = av_read_frame(format.get(), packet.get());
        if (read == AVERROR_EOF) {
            endOfFile = true;
            return false;
        }
        if (read < 0) {
            fail(errorText(read));
            return false;
        }
        std::deque<Packet>* queue = nullptr;
        if (packet->stream_index == streamIndex && !videoDone) queue = &videoQueue;
        if (packet->stream_index == audioIndex && !audioDone) queue = &audioQueue;
        if (!queue) {
            av_packet_unref(packet.get());
            return true;
        }
        const auto size = static_cast<std::size_t>(std::max(packet->size, 0));
        Packet held(av_packet_alloc());
        if (!held || queuedBytes + size > kMaxReadAheadBytes) {
            av_packet_unref(packet.get());
            fail(held ? kTracksApartText : errorText(AVERROR(ENOMEM)));
            return false;
        }
        av_packet_move_ref(held.get(), packet.get());
        queuedBytes += size;
        queue->push_back(std::move(held));
        return true;
    }

    // The next decoded frame of a stream into `out`; false at its end or on failure.
    bool decodeNext(AVCodecContext* codec, std::deque<Packet>& queue, bool& flushed, AVFrame* out) {
        while (true) {
            const int status = avcodec_receive_frame(codec, out);
            if (status >= 0) return true;
            if (status == AVERROR_EOF) return false;
            if (status != AVERROR(EAGAIN)) {
                fail(errorText(status));
                return false;
            }
            if (flushed) return false;
            while (queue.empty() && demux()) {
            }
            if (failure) return false;
            if (queue.empty()) {
                avcodec_send_packet(codec, nullptr);
                flushed = true;
                continue;
            }
            Packet next = std::move(queue.front());
            queue.pop_front();
            queuedBytes -= static_cast<std::size_t>(std::max(next->size, 0));
            const int sent = avcodec_send_packet(codec, next.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                fail(errorText(sent));
                return false;
            }
        }
    }

    bool openAudio() {
        if (audioDecoder) return true;
        if (audioIndex < 0) {
            fail(errorText(AVERROR_STREAM_NOT_FOUND));
            return false;
        }
        const AVStream* audio = format->streams[audioIndex];
        const AVCodec* codec = avcodec_find_decoder(audio->codecpar->codec_id);
        if (!codec) {
            fail(errorText(AVERROR_DECODER_NOT_FOUND));
            return false;
        }
        audioDecoder.reset(avcodec_alloc_context3(codec));
        int status = audioDecoder
                         ? avcodec_parameters_to_context(audioDecoder.get(), audio->codecpar)
                         : AVERROR(ENOMEM);
        if (status >= 0) {
            audioDecoder->pkt_timebase = audio->time_base;
            status = avcodec_open2(audioDecoder.get(), codec, nullptr);
        }
        if (status < 0 || !audioFrame) {
            audioDecoder.reset();
            fail(errorText(status < 0 ? status : AVERROR(ENOMEM)));
            return false;
        }
        return true;
    }

    // A resampler from the format of `frame` to 48 kHz stereo float, kept while the input
    // format stays the same.
    bool resamplerFor(AVFrame* frame) {
        if (resampler && resampledRate == frame->sample_rate && resampledFormat == frame->format &&
            av_channel_layout_compare(&resampledLayout, &frame->ch_layout) == 0)
            return true;
        resampler.reset();
        AVChannelLayout stereo{};
        av_channel_layout_default(&stereo, kAudioChannels);
        SwrContext* raw = nullptr;
        int status = swr_alloc_set_opts2(
            &raw, &stereo, AV_SAMPLE_FMT_FLT, kAudioRate, &frame->ch_layout,
            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&stereo);
        resampler.reset(raw);
        if (status >= 0) status = swr_init(resampler.get());
        if (status < 0) {
            resampler.reset();
            fail(errorText(status));
            return false;
        }
        resampledRate = frame->sample_rate;
        resampledFormat = frame->format;
        av_channel_layout_uninit(&resampledLayout);
        av_channel_layout_copy(&resampledLayout, &frame->ch_layout);
        return true;
    }

    // Decodes the next frame of the window into `decoded` and gives its time; frames before
    // the window are dropped, frames without a time skipped. No value at the window's end or
    // on failure (the video stream is then done).
    std::optional<double> nextWindowFrame() {
        AVFrame* frame = decoded.get();
        while (!videoDone) {
            if (!decodeNext(decoder.get(), videoQueue, videoFlushed, frame)) break;
            const std::int64_t pts = framePts(frame);
            const double time = pts == AV_NOPTS_VALUE ? 0 : seconds(pts);
            if (pts == AV_NOPTS_VALUE || time < windowStart) {
                av_frame_unref(frame);
                continue;
            }
            if (time >= windowEnd) {
                av_frame_unref(frame);
                break;
            }
            return time;
        }
        endVideo();
        return std::nullopt;
    }

    void endVideo() {
        videoDone = true;
        drop(videoQueue);
    }

    // Empties a stream's queue; its bytes no longer count against the read-ahead limit.
    void drop(std::deque<Packet>& queue) {
        for (const Packet& held : queue)
            queuedBytes -= static_cast<std::size_t>(std::max(held->size, 0));
        queue.clear();
    }

    // Converts a stored frame as it is (no rotation, no scaling) into a pooled image.
    std::optional<Image> convertStored(const AVFrame* frame, ColorMatrix matrix, ColorRange range) {
        const int w = frame->width;
        const int h = frame->height;
        if (!Image::isValidSize(w, h)) return std::nullopt;
        if (!readScaler || readScalerKey[0] != w || readScalerKey[1] != h ||
            readScalerKey[2] != frame->format) {
            readScaler.reset(sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                                            AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                            nullptr));
            if (!readScaler) return std::nullopt;
            sws_setColorspaceDetails(readScaler.get(), sws_getCoefficients(swsColorspace(matrix)),
                                     range == ColorRange::full ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            readScalerKey[0] = w;
            readScalerKey[1] = h;
            readScalerKey[2] = frame->format;
        }
        try {
            if (!pool || pool->width() != w || pool->height() != h)
                pool = std::make_unique<ImagePool>(w, h);
            Image image = pool->acquire();
            std::uint8_t* planes[4] = {image.data(), nullptr, nullptr, nullptr};
            int strides[4] = {static_cast<int>(image.stride()), 0, 0, 0};
            if (sws_scale(readScaler.get(), frame->data, frame->linesize, 0, h, planes, strides) !=
                h)
                return std::nullopt;
            return image;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    double seconds(std::int64_t pts) const {
        // pts × num / den in this order keeps times such as 2.0 exact.
        return static_cast<double>(pts) * stream->time_base.num / stream->time_base.den;
    }

    static std::int64_t framePts(const AVFrame* frame) {
        return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                              : frame->pts;
    }

    // Seeks to the key frame at or before `seconds` (the stream start for a time before it)
    // and resets the decoder.
    bool seek(double seconds) {
        std::int64_t target = std::numeric_limits<std::int64_t>::min();
        if (std::isfinite(seconds) && seconds > 0) {
            const double ts = std::floor(seconds * stream->time_base.den / stream->time_base.num);
            target = ts < 9e18 ? static_cast<std::int64_t>(ts)
                               : std::numeric_limits<std::int64_t>::max();
        }
        int status = av_seek_frame(format.get(), streamIndex,
                                   target == std::numeric_limits<std::int64_t>::min() ? 0 : target,
                                   AVSEEK_FLAG_BACKWARD);
        if (status < 0) status = av_seek_frame(format.get(), streamIndex, 0, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(decoder.get());
        return status >= 0;
    }

    enum class Step { more, done, failed };

    // Decodes from the current position until the frame shown at `seconds` is known; it is
    // left in `chosen`. `fromStart` says the position is the stream start, so a first frame
    // later than the instant is the answer rather than a sign of a seek that went too far.
    Step decodeTo(double seconds, bool fromStart, bool& overshot) {
        bool haveChosen = false;
        bool first = true;
        overshot = false;
        av_frame_unref(following.get());
        haveFollowing = false;
        auto take = [&]() -> Step {
            while (true) {
                const int status = avcodec_receive_frame(decoder.get(), decoded.get());
                if (status == AVERROR(EAGAIN)) return Step::more;
                if (status == AVERROR_EOF) return haveChosen ? Step::done : Step::failed;
                if (status < 0) return Step::failed;
                const std::int64_t pts = framePts(decoded.get());
                if (pts == AV_NOPTS_VALUE) {
                    av_frame_unref(decoded.get());
                    continue;
                }
                const bool after = this->seconds(pts) > seconds;
                if (after && first && !fromStart) {
                    overshot = true;
                    av_frame_unref(decoded.get());
                    return Step::failed;
                }
                first = false;
                if (after && haveChosen) {
                    av_frame_move_ref(following.get(), decoded.get());
                    haveFollowing = true;
                    return Step::done;
                }
                av_frame_unref(chosen.get());
                av_frame_move_ref(chosen.get(), decoded.get());
                haveChosen = true;
                if (after) return Step::done;  // the instant lies before the first frame
            }
        };
        while (true) {
            const int read = av_read_frame(format.get(), packet.get());
            if (read < 0) {
                avcodec_send_packet(decoder.get(), nullptr);
                const Step step = take();
                return step == Step::more ? (haveChosen ? Step::done : Step::failed) : step;
            }
            if (packet->stream_index != streamIndex) {
                av_packet_unref(packet.get());
                continue;
            }
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) return haveChosen ? Step::done : Step::failed;
            const Step step = take();
            if (step != Step::more) return step;
        }
    }

    // Decodes so that `chosen` holds the frame shown at `seconds` (and `following` the one
    // after it, when there is one).
    bool decodeAt(double seconds) {
        if (std::isnan(seconds)) return false;
        bool overshot = false;
        Step step = Step::failed;
        if (seek(seconds)) step = decodeTo(seconds, false, overshot);
        // A key frame index that put the seek after the instant: decode from the start instead.
        if (step != Step::done && (overshot || step == Step::failed)) {
            if (!seek(-1)) return false;
            step = decodeTo(seconds, true, overshot);
        }
        return step == Step::done;
    }

    // Converts `frame` and releases it.
    std::optional<Frame> take(AVFrame* frame, std::optional<int> maxWidth, ColorMatrix matrix,
                              ColorRange range) {
        const std::int64_t pts = framePts(frame);
        auto image = convert(frame, maxWidth, matrix, range);
        av_frame_unref(frame);
        if (!image) return std::nullopt;
        return Frame{std::move(*image), seconds(pts)};
    }

    std::optional<Image> convert(const AVFrame* frame, std::optional<int> maxWidth,
                                 ColorMatrix matrix, ColorRange range) {
        const int w = frame->width;
        const int h = frame->height;
        if (!Image::isValidSize(w, h)) return std::nullopt;
        const bool sideways = rotation == 90 || rotation == 270;
        const int uprightWidth = sideways ? h : w;
        const int uprightHeight = sideways ? w : h;
        int outWidth = uprightWidth;
        int outHeight = uprightHeight;
        if (maxWidth && *maxWidth < uprightWidth) {
            outWidth = std::max(*maxWidth, 1);
            outHeight = std::max(static_cast<int>(std::lround(static_cast<double>(outWidth) *
                                                              uprightHeight / uprightWidth)),
                                 1);
        }
        const int convertWidth = sideways ? outHeight : outWidth;
        const int convertHeight = sideways ? outWidth : outHeight;
        const bool scaling = convertWidth != w || convertHeight != h;
        scaler.reset(
            sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), convertWidth,
                           convertHeight, AV_PIX_FMT_BGRA,
                           (scaling ? SWS_AREA : SWS_POINT) | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                           nullptr, nullptr, nullptr));
        if (!scaler) return std::nullopt;
        const int* coefficients = sws_getCoefficients(swsColorspace(matrix));
        sws_setColorspaceDetails(scaler.get(), coefficients, range == ColorRange::full ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        try {
            Image image(convertWidth, convertHeight);
            std::uint8_t* planes[4] = {image.data(), nullptr, nullptr, nullptr};
            int strides[4] = {static_cast<int>(image.stride()), 0, 0, 0};
            if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, h, planes, strides) !=
                convertHeight)
                return std::nullopt;
            if (rotation != 0) return rotated(image, rotation);
            return image;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

VideoReader::VideoReader(const std::filesystem::path& file) : impl_(std::make_unique<Impl>()) {
    FFmpegLog::install();
    if (!impl_->packet || !impl_->decoded || !impl_->chosen || !impl_->following)
        throw Failure(Failure::Code::decoder);
    AVDictionary* raw = nullptr;
    av_dict_set(&raw, "protocol_whitelist", "file", 0);
    av_dict_set(&raw, "format_whitelist", kFormatWhitelist, 0);
    av_dict_set(&raw, "enable_drefs", "0", 0);
    av_dict_set(&raw, "use_absolute_path", "0", 0);
    std::unique_ptr<AVDictionary, DictDeleter> options(raw);
    const AVInputFormat* demuxer = av_find_input_format(kDemuxer);
    if (!demuxer) throw Failure(Failure::Code::open);
    // "file:" keeps a path that looks like a URL a path.
    const std::string url = "file:" + file.string();
    AVFormatContext* context = nullptr;
    raw = options.release();
    const int opened = avformat_open_input(&context, url.c_str(), demuxer, &raw);
    options.reset(raw);
    if (opened < 0) throw Failure(Failure::Code::open);
    impl_->format.reset(context);
    if (avformat_find_stream_info(context, nullptr) < 0) throw Failure(Failure::Code::open);
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) throw Failure(Failure::Code::noVideo);
    impl_->streamIndex = index;
    impl_->stream = context->streams[index];
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (static_cast<int>(i) == index) continue;
        if (impl_->audioIndex < 0 &&
            context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            impl_->audioIndex = static_cast<int>(i);
        context->streams[i]->discard = AVDISCARD_ALL;
    }
    impl_->decoder.reset(avcodec_alloc_context3(codec));
    if (!impl_->decoder ||
        avcodec_parameters_to_context(impl_->decoder.get(), impl_->stream->codecpar) < 0)
        throw Failure(Failure::Code::decoder);
    // Frame threads pay off for large frames only; each one holds a whole decoder state.
    const auto* parameters = impl_->stream->codecpar;
    impl_->decoder->thread_count =
        static_cast<long>(parameters->width) * parameters->height >= kThreadedPixels ? 0 : 1;
    impl_->decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    impl_->decoder->pkt_timebase = impl_->stream->time_base;
    if (avcodec_open2(impl_->decoder.get(), codec, nullptr) < 0)
        throw Failure(Failure::Code::decoder);
    if (const auto* matrix = reinterpret_cast<const std::int32_t*>(
            av_stream_get_side_data(impl_->stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
        const double counterClockwise = av_display_rotation_get(matrix);
        if (std::isfinite(counterClockwise)) {
            const long quarter = std::lround(-counterClockwise / 90.0);
            impl_->rotation = static_cast<int>(((quarter % 4) + 4) % 4) * 90;
        }
    }
}

VideoReader::~VideoReader() = default;

int VideoReader::codedWidth() const {
    return impl_->stream->codecpar->width;
}

int VideoReader::codedHeight() const {
    return impl_->stream->codecpar->height;
}

int VideoReader::rotation() const {
    return impl_->rotation;
}

VideoReader::ColorMatrix VideoReader::colorMatrix() const {
    switch (impl_->stream->codecpar->color_space) {
        case AVCOL_SPC_BT709:
            return ColorMatrix::bt709;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
        case AVCOL_SPC_FCC:
            return ColorMatrix::bt601;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return ColorMatrix::bt2020;
        case AVCOL_SPC_SMPTE240M:
            return ColorMatrix::smpte240m;
        default:
            return codedHeight() >= kHDHeight ? ColorMatrix::bt709 : ColorMatrix::bt601;
    }
}

VideoReader::ColorRange VideoReader::colorRange() const {
    const auto* parameters = impl_->stream->codecpar;
    const auto format = static_cast<AVPixelFormat>(parameters->format);
    const bool jpegFormat = format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
                            format == AV_PIX_FMT_YUVJ444P;
    return parameters->color_range == AVCOL_RANGE_JPEG || jpegFormat ? ColorRange::full
                                                                     : ColorRange::limited;
}

double VideoReader::duration() const {
    const AVStream* stream = impl_->stream;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return impl_->seconds(stream->duration);
    const auto* format = impl_->format.get();
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        return static_cast<double>(format->duration) / AV_TIME_BASE;
    return 0;
}

double VideoReader::containerDuration() const {
    const auto* format = impl_->format.get();
    if (format->duration == AV_NOPTS_VALUE) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(format->duration) / AV_TIME_BASE;
}

double VideoReader::frameRate() const {
    const AVRational rate = impl_->stream->avg_frame_rate;
    if (rate.num == 0) return 0;
    if (rate.den == 0) return std::numeric_limits<double>::infinity();
    return av_q2d(rate);
}

bool VideoReader::hasAudio() const {
    return impl_->audioIndex >= 0;
}

bool VideoReader::startReading(double from, double to, AudioReading audio) {
    Impl& d = *impl_;
    d.failure.reset();
    d.videoQueue.clear();
    d.audioQueue.clear();
    d.queuedBytes = 0;
    d.endOfFile = false;
    d.videoFlushed = false;
    d.audioFlushed = false;
    d.windowStart = from;
    d.windowEnd = to;
    d.audioEnd = std::numeric_limits<double>::quiet_NaN();
    d.videoDone = false;
    d.audioDone = audio == AudioReading::skip;
    if (std::isnan(from) || std::isnan(to)) {
        d.fail(errorText(AVERROR(EINVAL)));
        return false;
    }
    if (d.audioIndex >= 0)
        d.format->streams[d.audioIndex]->discard =
            audio == AudioReading::decode ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (audio == AudioReading::decode) {
        if (!d.openAudio()) return false;
        avcodec_flush_buffers(d.audioDecoder.get());
        d.resampler.reset();
    }
    if (!d.seek(from)) {
        d.fail(errorText(AVERROR(EIO)));
        return false;
    }
    return true;
}

std::optional<VideoReader::Frame> VideoReader::nextFrame() {
    Impl& d = *impl_;
    std::optional<double> time = d.nextWindowFrame();
    if (!time) return std::nullopt;
    auto image = d.convertStored(d.decoded.get(), colorMatrix(), colorRange());
    av_frame_unref(d.decoded.get());
    if (!image) {
        d.fail(kConvertText);
        d.endVideo();
        return std::nullopt;
    }
    return Frame{std::move(*image), *time};
}

std::optional<VideoReader::StoredFrame> VideoReader::nextStoredFrame() {
    Impl& d = *impl_;
    std::optional<double> time = d.nextWindowFrame();
    if (!time) return std::nullopt;
    AVFrame* held = av_frame_alloc();
    if (!held) {
        av_frame_unref(d.decoded.get());
        d.fail(errorText(AVERROR(ENOMEM)));
        d.endVideo();
        return std::nullopt;
    }
    // The buffers change hands without a copy; the decoder's pool gets them back when the
    // frame is released.
    av_frame_move_ref(held, d.decoded.get());
    return StoredFrame{VideoFrame(held, colorMatrix(), colorRange()), *time};
}

std::optional<VideoReader::AudioBlock> VideoReader::nextAudio() {
    Impl& d = *impl_;
    AVFrame* frame = d.audioFrame.get();
    while (!d.audioDone) {
        AudioBlock block;
        int converted = 0;
        if (d.decodeNext(d.audioDecoder.get(), d.audioQueue, d.audioFlushed, frame)) {
            const std::int64_t pts = Impl::framePts(frame);
            if (pts == AV_NOPTS_VALUE || !d.resamplerFor(frame)) {
                av_frame_unref(frame);
                continue;
            }
            // Samples the resampler still holds come out first.
            const double held =
                static_cast<double>(swr_get_delay(d.resampler.get(), kAudioRate)) / kAudioRate;
            const AVRational base = d.format->streams[d.audioIndex]->time_base;
            block.time = static_cast<double>(pts) * base.num / base.den - held;
            const int capacity = swr_get_out_samples(d.resampler.get(), frame->nb_samples);
            if (capacity > 0) {
                block.samples.resize(static_cast<std::size_t>(capacity) * kAudioChannels);
                auto* out = reinterpret_cast<std::uint8_t*>(block.samples.data());
                converted = swr_convert(d.resampler.get(), &out, capacity,
                                        const_cast<const std::uint8_t**>(frame->extended_data),
                                        frame->nb_samples);
            }
            av_frame_unref(frame);
        } else {
            if (d.failure || !d.resampler || std::isnan(d.audioEnd)) break;
            // The end of the track: what the resampler still holds.
            const int capacity = swr_get_out_samples(d.resampler.get(), 0);
            if (capacity > 0) {
                block.samples.resize(static_cast<std::size_t>(capacity) * kAudioChannels);
                auto* out = reinterpret_cast<std::uint8_t*>(block.samples.data());
                converted = swr_convert(d.resampler.get(), &out, capacity, nullptr, 0);
            }
            block.time = d.audioEnd;
            d.audioDone = true;
        }
        if (converted < 0) {
            d.fail(errorText(converted));
            break;
        }
        if (converted == 0) continue;
        block.samples.resize(static_cast<std::size_t>(converted) * kAudioChannels);
        d.audioEnd = block.time + static_cast<double>(converted) / kAudioRate;
        if (block.time >= d.windowEnd) break;
        if (d.audioEnd <= d.windowStart) continue;
        return block;
    }
    d.audioDone = true;
    d.drop(d.audioQueue);
    return std::nullopt;
}

const std::optional<std::string>& VideoReader::readFailure() const {
    return impl_->failure;
}

std::optional<VideoReader::Frame> VideoReader::frame(double seconds, std::optional<int> maxWidth) {
    if (!impl_->decodeAt(seconds)) return std::nullopt;
    av_frame_unref(impl_->following.get());
    return impl_->take(impl_->chosen.get(), maxWidth, colorMatrix(), colorRange());
}

std::optional<VideoReader::Frame> VideoReader::nearestFrame(double seconds, double tolerance,
                                                            std::optional<int> maxWidth) {
    if (!(tolerance >= 0) || !impl_->decodeAt(seconds)) return std::nullopt;
    const auto distance = [&](const AVFrame* frame) {
        return std::abs(impl_->seconds(Impl::framePts(frame)) - seconds);
    };
    AVFrame* best = impl_->chosen.get();
    if (impl_->haveFollowing && distance(impl_->following.get()) < distance(best))
        best = impl_->following.get();
    std::optional<Frame> result;
    if (distance(best) <= tolerance + kTimeSlack)
        result = impl_->take(best, maxWidth, colorMatrix(), colorRange());
    av_frame_unref(impl_->chosen.get());
    av_frame_unref(impl_->following.get());
    return result;
}

std::optional<double> VideoReader::firstFrameTime(double from, int maxSamples) {
    if (std::isnan(from) || maxSamples <= 0) return std::nullopt;
    if (!impl_->seek(from)) return std::nullopt;
    std::optional<std::int64_t> earliest;
    int counted = 0;
    AVPacket* packet = impl_->packet.get();
    while (counted < maxSamples && av_read_frame(impl_->format.get(), packet) >= 0) {
        if (packet->stream_index == impl_->streamIndex && packet->pts != AV_NOPTS_VALUE &&
            impl_->seconds(packet->pts) >= from) {
            ++counted;
            if (!earliest || packet->pts < *earliest) earliest = packet->pts;
        }
        av_packet_unref(packet);
    }
    if (!earliest) return std::nullopt;
    return impl_->seconds(*earliest);
}

}  // namespace varn
