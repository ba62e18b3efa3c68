/*
 * Writes small H.264 MP4 clips with FFmpeg whose frames can be identified by colour. With
 * paintIndex set, each frame is filled with the colour that testClipColor gives its index, and
 * testClipIndex turns a decoded colour back into that index; otherwise a moving pattern is drawn.
 * writeTestClip sets up muxer and encoder, then sends frames one by one and drains the finished
 * packets into the file, while Writer owns the FFmpeg objects.
 */
#include "varn/testing/TestClip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace varn::testing {

namespace {

// The eight levels run from 24 to 227 in steps of 29, so a channel may drift by up to 14 in
// encoding and still round to its own level.
constexpr int kLevels = 8;
constexpr int kLevelBase = 24;
constexpr int kLevelStep = 29;

struct Yuv {
    std::uint8_t y = 0;
    std::uint8_t u = 0;
    std::uint8_t v = 0;
};

std::uint8_t clampByte(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// BT.709, limited range.
Yuv toYuv(Rgb color) {
    const double r = color.r / 255.0;
    const double g = color.g / 255.0;
    const double b = color.b / 255.0;
    // White gives ey = 1 and so y = 235. The chroma divisors are 2 * (1 - 0.0722) and 2 * (1 -
    // 0.2126), which keep each difference within half a unit: pure blue gives u = 128 + 112 = 240.
    const double ey = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {clampByte(16 + 219 * ey), clampByte(128 + 224 * (b - ey) / 1.8556),
            clampByte(128 + 224 * (r - ey) / 1.5748)};
}

// Frees whatever has been allocated so far, so writeTestClip can return early at any step. The
// output must be closed before the format context that holds pb is freed.
struct Writer {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool opened = false;
    ~Writer() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) {
            if (opened) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    bool drain(AVStream* stream) {
        while (true) {
            const int status = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants another frame and EOF that flushing is complete;
            // neither is a failure.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
            if (status < 0) return false;
            // Without a duration the muxer cannot tell how long the last frame lasts.
            if (packet->duration == 0) packet->duration = 1;
            // The muxer may replace the stream time base when the header is written. With 30 fps
            // and a stream base of 1/15360, timestamp 3 becomes 1536.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(format, packet) < 0) return false;
        }
    }
};

}  // namespace

// Writes the index as three base-8 digits, red lowest. Index 83 is 3 + 2 * 8 + 1 * 64 and gives
// (111, 82, 53). Indices wrap at 512, and -1 maps to 511.
Rgb testClipColor(int index) {
    const int i = ((index % 512) + 512) % 512;
    auto level = [](int k) { return static_cast<std::uint8_t>(kLevelBase + kLevelStep * k); };
    return {level(i % kLevels), level((i / kLevels) % kLevels), level(i / (kLevels * kLevels))};
}

int testClipIndex(Rgb color) {
    auto level = [](std::uint8_t value) {
        // A red of 118 gives 94 / 29 = 3.24 and so digit 3; the clamp keeps 0 at digit 0 and 255
        // at digit 7.
        const long k = std::lround((value - kLevelBase) / static_cast<double>(kLevelStep));
        return static_cast<int>(std::clamp(k, 0L, static_cast<long>(kLevels - 1)));
    };
    return level(color.r) + kLevels * level(color.g) + kLevels * kLevels * level(color.b);
}

bool writeTestClip(const std::filesystem::path& file, const TestClipRecipe& recipe) {
    av_log_set_level(AV_LOG_ERROR);
    Writer w;
    const std::string path = file.string();
    if (avformat_alloc_output_context2(&w.format, nullptr, "mp4", path.c_str()) < 0) return false;
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder) return false;
    AVStream* stream = avformat_new_stream(w.format, nullptr);
    w.codec = avcodec_alloc_context3(encoder);
    w.frame = av_frame_alloc();
    w.packet = av_packet_alloc();
    if (!stream || !w.codec || !w.frame || !w.packet) return false;
    w.codec->width = recipe.width;
    w.codec->height = recipe.height;
    w.codec->time_base = {1, recipe.fps};
    w.codec->framerate = {recipe.fps, 1};
    w.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    w.codec->gop_size = recipe.gop;
    w.codec->max_b_frames = recipe.bFrames;
    w.codec->color_primaries = AVCOL_PRI_BT709;
    w.codec->color_trc = AVCOL_TRC_BT709;
    w.codec->colorspace = AVCOL_SPC_BT709;
    w.codec->color_range = AVCOL_RANGE_MPEG;
    // Has to be set before the encoder is opened, so that its headers land in the extradata copied
    // to the stream below.
    if (w.format->oformat->flags & AVFMT_GLOBALHEADER)
        w.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(w.codec->priv_data, "preset", "veryfast", 0);
    // Fixed B-frame runs and no scene cuts, so every clip has the same frame structure.
    const std::string params = "keyint=" + std::to_string(recipe.gop) +
                               ":min-keyint=" + std::to_string(recipe.gop) +
                               ":scenecut=0:b-adapt=0:bframes=" + std::to_string(recipe.bFrames);
    av_opt_set(w.codec->priv_data, "x264-params", params.c_str(), 0);
    if (avcodec_open2(w.codec, encoder, nullptr) < 0) return false;
    if (avcodec_parameters_from_context(stream->codecpar, w.codec) < 0) return false;
    stream->time_base = w.codec->time_base;
    if (recipe.rotation != 0) {
        auto* matrix = reinterpret_cast<std::int32_t*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
        if (!matrix) return false;
        // Through the mov muxer this angle comes back as the clockwise display rotation that
        // FFmpeg's own tools apply.
        av_display_rotation_set(matrix, recipe.rotation);
    }
    if (avio_open(&w.format->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    w.opened = true;
    if (avformat_write_header(w.format, nullptr) < 0) return false;

    w.frame->format = AV_PIX_FMT_YUV420P;
    w.frame->width = recipe.width;
    w.frame->height = recipe.height;
    if (av_frame_get_buffer(w.frame, 0) < 0) return false;
    for (int i = 0; i < recipe.frames; ++i) {
        // The encoder may still hold a reference to the previous picture, and this gives the frame
        // its own buffer before it is overwritten.
        if (av_frame_make_writable(w.frame) < 0) return false;
        const Yuv flat = toYuv(testClipColor(i));
        // The pattern shifts with every frame and keeps luma within 16 to 235: x = 10, y = 20, i =
        // 3 gives 16 + 65 = 81.
        for (int y = 0; y < recipe.height; ++y) {
            std::uint8_t* row = w.frame->data[0] + y * w.frame->linesize[0];
            for (int x = 0; x < recipe.width; ++x)
                row[x] = recipe.paintIndex
                             ? flat.y
                             : static_cast<std::uint8_t>(16 + (x + 2 * y + 5 * i) % 220);
        }
        for (int y = 0; y < (recipe.height + 1) / 2; ++y) {
            std::uint8_t* u = w.frame->data[1] + y * w.frame->linesize[1];
            std::uint8_t* v = w.frame->data[2] + y * w.frame->linesize[2];
            for (int x = 0; x < (recipe.width + 1) / 2; ++x) {
                u[x] = recipe.paintIndex ? flat.u : static_cast<std::uint8_t>(64 + (x + i) % 128);
                v[x] =
                    recipe.paintIndex ? flat.v : static_cast<std::uint8_t>(64 + (y + 3 * i) % 128);
            }
        }
        w.frame->pts = i;
        if (avcodec_send_frame(w.codec, w.frame) < 0 || !w.drain(stream)) return false;
    }
    // A null frame flushes the encoder, which holds pictures back for reordering; without it the
    // last packets would be missing when the trailer is written.
    if (avcodec_send_frame(w.codec, nullptr) < 0 || !w.drain(stream)) return false;
    return av_write_trailer(w.format) >= 0;
}

}  // namespace varn::testing
