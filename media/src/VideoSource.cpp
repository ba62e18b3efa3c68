/*
 * Opens an MP4/MOV file with FFmpeg and leaves its best video stream ready for decoding. The
 * constructor settles the demuxer, the stream, the decoder and the display rotation in that order,
 * and throws a Failure at the first step that cannot go on. The const methods then read colour and
 * time facts from the chosen stream. seek() moves the demuxer and clears the decoder together, so
 * packets read afterwards meet a decoder without old state. Reading packets and decoding frames is
 * left to the code that holds the source.
 */
#include "VideoSource.h"

extern "C" {
#include <libavutil/display.h>
}

#include <cmath>
#include <limits>
#include <string>

#include "FFmpegLog.h"
#include "varn/media/VideoReader.h"

namespace varn {

namespace {

// The one demuxer family a clip may come in; FFmpeg's name for it lists every alias.
constexpr char kDemuxer[] = "mov";
constexpr char kFormatWhitelist[] = "mov,mp4,m4a,3gp,3g2,mj2";
// Undeclared streams at least this tall are taken as HD (BT.709), smaller ones as SD.
constexpr int kHDHeight = 720;
// From this many pixels per frame on the decoder runs on several threads.
constexpr long kThreadedPixels = 640L * 360;

using Failure = VideoReader::Failure;

}  // namespace

VideoSource::VideoSource(const std::filesystem::path& file) {
    FFmpegLog::install();
    AVDictionary* raw = nullptr;
    av_dict_set(&raw, "protocol_whitelist", "file", 0);
    av_dict_set(&raw, "format_whitelist", kFormatWhitelist, 0);
    av_dict_set(&raw, "enable_drefs", "0", 0);
    av_dict_set(&raw, "use_absolute_path", "0", 0);
    ffmpeg::Dictionary options(raw);
    const AVInputFormat* demuxer = av_find_input_format(kDemuxer);
    if (!demuxer) throw Failure(Failure::Code::open);
    // "file:" keeps a path that looks like a URL a path.
    const std::string url = "file:" + file.string();
    AVFormatContext* context = nullptr;
    raw = options.release();
    // FFmpeg frees the dictionary it is given and hands back one with the options it did not use,
    // so ownership leaves `options` before the call and returns after it. On failure it also frees
    // the context, which is why `format` takes it over only after the check.
    const int opened = avformat_open_input(&context, url.c_str(), demuxer, &raw);
    options.reset(raw);
    if (opened < 0) throw Failure(Failure::Code::open);
    format.reset(context);
    if (avformat_find_stream_info(context, nullptr) < 0) throw Failure(Failure::Code::open);
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) throw Failure(Failure::Code::noVideo);
    streamIndex = index;
    stream = context->streams[index];
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (static_cast<int>(i) == index) continue;
        // Only the index of the first audio stream is kept. That stream is discarded like the
        // others here, so a reader that wants sound must change its discard setting first.
        if (audioIndex < 0 && context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            audioIndex = static_cast<int>(i);
        context->streams[i]->discard = AVDISCARD_ALL;
    }
    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        throw Failure(Failure::Code::decoder);
    // Frame threads pay off for large frames only; each one holds a whole decoder state.
    const auto* parameters = stream->codecpar;
    // 0 lets FFmpeg choose the number of threads. 640 × 360 = 230400 just reaches the limit and
    // gets 0; 480 × 270 = 129600 gets a single thread.
    decoder->thread_count =
        static_cast<long>(parameters->width) * parameters->height >= kThreadedPixels ? 0 : 1;
    decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    decoder->pkt_timebase = stream->time_base;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) throw Failure(Failure::Code::decoder);
    if (const auto* matrix = reinterpret_cast<const std::int32_t*>(
            av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
        const double counterClockwise = av_display_rotation_get(matrix);
        if (std::isfinite(counterClockwise)) {
            // FFmpeg gives the angle counter-clockwise, so it is negated and rounded to quarter
            // turns. The double modulo is needed because % keeps the sign: 90 gives -1, then 3, so
            // 270 clockwise; -90 gives 1, so 90.
            const long quarter = std::lround(-counterClockwise / 90.0);
            rotation = static_cast<int>(((quarter % 4) + 4) % 4) * 90;
        }
    }
}

VideoFrame::ColorMatrix VideoSource::colorMatrix() const {
    using ColorMatrix = VideoFrame::ColorMatrix;
    switch (stream->codecpar->color_space) {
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
            // Also taken for declared values without a case above. A 1280 × 720 stream gets
            // BT.709, a 720 × 576 one BT.601.
            return stream->codecpar->height >= kHDHeight ? ColorMatrix::bt709 : ColorMatrix::bt601;
    }
}

VideoFrame::ColorRange VideoSource::colorRange() const {
    const auto* parameters = stream->codecpar;
    const auto pixels = static_cast<AVPixelFormat>(parameters->format);
    // The YUVJ formats mean full range by themselves, even when the range field says nothing.
    // Without either sign the range counts as limited.
    const bool jpegFormat = pixels == AV_PIX_FMT_YUVJ420P || pixels == AV_PIX_FMT_YUVJ422P ||
                            pixels == AV_PIX_FMT_YUVJ444P;
    return parameters->color_range == AVCOL_RANGE_JPEG || jpegFormat
               ? VideoFrame::ColorRange::full
               : VideoFrame::ColorRange::limited;
}

double VideoSource::seconds(std::int64_t pts) const {
    // pts × num / den in this order keeps times such as 2.0 exact.
    return static_cast<double>(pts) * stream->time_base.num / stream->time_base.den;
}

// The result is still AV_NOPTS_VALUE when the frame has neither time, so callers must check before
// converting it to seconds.
std::int64_t VideoSource::framePts(const AVFrame* frame) {
    return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                          : frame->pts;
}

bool VideoSource::seek(double seconds) {
    // The minimum stands for "from the start" and becomes timestamp 0 below. Zero, negative,
    // infinite and NaN times keep it.
    std::int64_t target = std::numeric_limits<std::int64_t>::min();
    if (std::isfinite(seconds) && seconds > 0) {
        // Rounding down keeps the target from passing the requested time: 1.5 s at a time base of
        // 1/90000 gives 135000.
        const double ts = std::floor(seconds * stream->time_base.den / stream->time_base.num);
        // Casting a double beyond the range of int64 is undefined, so from 9e18 on the largest
        // value is used instead.
        target =
            ts < 9e18 ? static_cast<std::int64_t>(ts) : std::numeric_limits<std::int64_t>::max();
    }
    int status = av_seek_frame(format.get(), streamIndex,
                               target == std::numeric_limits<std::int64_t>::min() ? 0 : target,
                               AVSEEK_FLAG_BACKWARD);
    // A failed seek is tried once more at the start. Landing too early only costs decoding, since
    // the window reader drops frames before its window.
    if (status < 0) status = av_seek_frame(format.get(), streamIndex, 0, AVSEEK_FLAG_BACKWARD);
    // The decoder still holds frames and references from the old position, and may have been
    // drained at the end of the file; it takes new packets only after a flush.
    avcodec_flush_buffers(decoder.get());
    return status >= 0;
}

}  // namespace varn
