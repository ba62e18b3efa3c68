/*
 * Finds the video frame shown at a given time and returns it as an upright, optionally downscaled
 * Image with its own timestamp. A lookup seeks, decodes forward until a frame later than the
 * instant turns up, and converts the winner through libswscale before rotating it. When the seek
 * lands too late or decoding fails, it starts over from the beginning of the stream. The lookups
 * share one demuxer, decoder, packet and set of frames, so calls on one reader must not overlap;
 * each seeks first and so does not depend on where the last one stopped.
 */
#include "varn/media/VideoReader.h"

#include "FFmpegHandles.h"
#include "SwsColorspace.h"
#include "VideoSource.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace varn {

namespace {

// Slack for comparing times computed in different ways (pts × time base against seconds).
constexpr double kTimeSlack = 1e-9;

// The text after the switch serves any value outside the listed codes.
std::string videoReaderFailureText(VideoReader::Failure::Code code) {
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
            // The loops walk the output and look up the source pixel for each position. For a
            // source 4 wide and 3 high at 90 degrees, output (0, 0) reads source (0, 2), the
            // bottom left corner; at 270 degrees it reads (3, 0), the top right. The last branch
            // takes every angle other than 90 and 180.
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

VideoReader::Failure::Failure(Code code) : Error(videoReaderFailureText(code)), code_(code) {}

struct VideoReader::Impl {
    // Declared first: the decoder and demuxer go last, after every frame and packet.
    VideoSource source;
    ffmpeg::Packet packet{av_packet_alloc()};
    ffmpeg::Frame decoded{av_frame_alloc()};
    ffmpeg::Frame chosen{av_frame_alloc()};
    // The first frame after `chosen`, when decoding went that far.
    ffmpeg::Frame following{av_frame_alloc()};
    // Set by decodeTo for its latest pass. Releasing `following` does not clear it, so it is only
    // meaningful between decodeAt and that release.
    bool haveFollowing = false;
    ffmpeg::Scaler scaler;

    // The allocators return null when memory runs out; checking once here lets the other methods
    // use the packet and frames without tests.
    explicit Impl(const std::filesystem::path& file) : source(file) {
        if (!packet || !decoded || !chosen || !following) throw Failure(Failure::Code::decoder);
    }

    double seconds(std::int64_t pts) const { return source.seconds(pts); }

    // `more` means the decoder needs another packet. It passes only between the `take` lambda and
    // the read loop; decodeTo itself returns `done` or `failed`.
    enum class Step { more, done, failed };
    // Where decoding starts: after a seek to a key frame index entry, or at the stream start.
    enum class From { seekPoint, streamStart };

    // Decodes from the current position until the frame shown at `seconds` is known; it is
    // left in `chosen`. From the stream start, a first frame later than the instant is the
    // answer rather than a sign of a seek that went too far.
    Step decodeTo(double seconds, From from, bool& overshot) {
        // `chosen` may still hold a frame from an earlier pass, so this flag, not the frame's
        // content, tells whether the current pass found one.
        bool haveChosen = false;
        bool first = true;
        overshot = false;
        av_frame_unref(following.get());
        haveFollowing = false;
        auto take = [&]() -> Step {
            while (true) {
                const int status = avcodec_receive_frame(source.decoder.get(), decoded.get());
                if (status == AVERROR(EAGAIN)) return Step::more;
                if (status == AVERROR_EOF) return haveChosen ? Step::done : Step::failed;
                if (status < 0) return Step::failed;
                const std::int64_t pts = VideoSource::framePts(decoded.get());
                // A frame without a timestamp cannot be placed in time, so it is skipped.
                if (pts == AV_NOPTS_VALUE) {
                    av_frame_unref(decoded.get());
                    continue;
                }
                // Strictly later: a frame that starts exactly at the instant is itself the answer.
                // With frames at 0, 0.04 and 0.08 and an instant of 0.05, the first two are chosen
                // in turn, and 0.08 ends the pass as `following`.
                const bool after = this->seconds(pts) > seconds;
                if (after && first && from == From::seekPoint) {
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
                // av_frame_move_ref overwrites its target without releasing it, so the previous
                // candidate has to be dropped first.
                av_frame_unref(chosen.get());
                av_frame_move_ref(chosen.get(), decoded.get());
                haveChosen = true;
                if (after) return Step::done;  // the instant lies before the first frame
            }
        };
        while (true) {
            const int read = av_read_frame(source.format.get(), packet.get());
            // The end of the stream and a read error are handled alike. The null packet makes the
            // decoder hand out the frames it still holds back, so an instant past the last frame
            // yields that last frame.
            if (read < 0) {
                avcodec_send_packet(source.decoder.get(), nullptr);
                const Step step = take();
                return step == Step::more ? (haveChosen ? Step::done : Step::failed) : step;
            }
            if (packet->stream_index != source.streamIndex) {
                av_packet_unref(packet.get());
                continue;
            }
            const int sent = avcodec_send_packet(source.decoder.get(), packet.get());
            // The decoder keeps its own reference to the data, so the packet can be released
            // whether or not it was accepted.
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) return haveChosen ? Step::done : Step::failed;
            const Step step = take();
            if (step != Step::more) return step;
        }
    }

    // Decodes so that `chosen` holds the frame shown at `seconds` (and `following` the one
    // after it, when there is one).
    bool decodeAt(double seconds) {
        // Every comparison with NaN is false, so no frame would count as later and the whole
        // stream would be decoded.
        if (std::isnan(seconds)) return false;
        bool overshot = false;
        Step step = Step::failed;
        if (source.seek(seconds)) step = decodeTo(seconds, From::seekPoint, overshot);
        // A key frame index that put the seek after the instant: decode from the start instead.
        if (step != Step::done && (overshot || step == Step::failed)) {
            if (!source.seek(-1)) return false;
            step = decodeTo(seconds, From::streamStart, overshot);
        }
        return step == Step::done;
    }

    // Converts `frame` and releases it.
    std::optional<Frame> take(AVFrame* frame, std::optional<int> maxWidth, ColorMatrix matrix,
                              ColorRange range) {
        // Read before the release below, which resets the frame's timestamp.
        const std::int64_t pts = VideoSource::framePts(frame);
        auto image = convert(frame, maxWidth, matrix, range);
        av_frame_unref(frame);
        if (!image) return std::nullopt;
        return Frame{std::move(*image), seconds(pts)};
    }

    // Works out the size in upright terms, then swaps it back for the scaler, which runs before
    // the rotation. A 1920x1080 frame with rotation 90 and `maxWidth` 540 is 1080x1920 upright, so
    // the output is 540x960; the scaler produces 960x540 and `rotated` turns that.
    std::optional<Image> convert(const AVFrame* frame, std::optional<int> maxWidth,
                                 ColorMatrix matrix, ColorRange range) {
        const int w = frame->width;
        const int h = frame->height;
        if (!Image::isValidSize(w, h)) return std::nullopt;
        const int rotation = source.rotation;
        const bool sideways = rotation == 90 || rotation == 270;
        const int uprightWidth = sideways ? h : w;
        const int uprightHeight = sideways ? w : h;
        int outWidth = uprightWidth;
        int outHeight = uprightHeight;
        // The limit only shrinks, never enlarges. A limit of zero or less becomes 1, and the
        // height is kept at 1 or more for very flat pictures.
        if (maxWidth && *maxWidth < uprightWidth) {
            outWidth = std::max(*maxWidth, 1);
            outHeight = std::max(static_cast<int>(std::lround(static_cast<double>(outWidth) *
                                                              uprightHeight / uprightWidth)),
                                 1);
        }
        const int convertWidth = sideways ? outHeight : outWidth;
        const int convertHeight = sideways ? outWidth : outHeight;
        const bool scaling = convertWidth != w || convertHeight != h;
        // Built anew for each conversion because size, pixel format and limit can differ. Area
        // averaging is used when the size changes; otherwise point sampling is enough.
        scaler.reset(
            sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), convertWidth,
                           convertHeight, AV_PIX_FMT_BGRA,
                           (scaling ? SWS_AREA : SWS_POINT) | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                           nullptr, nullptr, nullptr));
        if (!scaler) return std::nullopt;
        const int* coefficients = sws_getCoefficients(swsColorspace(matrix));
        // The source range follows the video, while the output is always full range. Brightness 0
        // and 1 << 16 for contrast and saturation, which is 1.0 in 16.16 fixed point, leave the
        // picture unadjusted.
        sws_setColorspaceDetails(scaler.get(), coefficients, range == ColorRange::full ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        try {
            Image image(convertWidth, convertHeight);
            std::uint8_t* planes[4] = {image.data(), nullptr, nullptr, nullptr};
            int strides[4] = {static_cast<int>(image.stride()), 0, 0, 0};
            // sws_scale returns the number of rows written, so anything but the full height counts
            // as failure.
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

VideoReader::VideoReader(const std::filesystem::path& file) : impl_(std::make_unique<Impl>(file)) {}

// Defined here because destroying the Impl needs its complete type.
VideoReader::~VideoReader() = default;

// The stored width before rotation; for a sideways video this is the height of the images
// returned.
int VideoReader::codedWidth() const {
    return impl_->source.stream->codecpar->width;
}

int VideoReader::codedHeight() const {
    return impl_->source.stream->codecpar->height;
}

int VideoReader::rotation() const {
    return impl_->source.rotation;
}

VideoReader::ColorMatrix VideoReader::colorMatrix() const {
    return impl_->source.colorMatrix();
}

VideoReader::ColorRange VideoReader::colorRange() const {
    return impl_->source.colorRange();
}

// Prefers the stream's own length, counted in its time base, then the container's, counted in
// microseconds (2500000 is 2.5 s). Returns 0 when neither is known and positive.
double VideoReader::duration() const {
    const AVStream* stream = impl_->source.stream;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return impl_->seconds(stream->duration);
    const auto* format = impl_->source.format.get();
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
        return static_cast<double>(format->duration) / AV_TIME_BASE;
    return 0;
}

// Reports the container's value alone, with NaN for unknown; unlike `duration`, it passes zero or
// negative values through.
double VideoReader::containerDuration() const {
    const auto* format = impl_->source.format.get();
    if (format->duration == AV_NOPTS_VALUE) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(format->duration) / AV_TIME_BASE;
}

double VideoReader::frameRate() const {
    const AVRational rate = impl_->source.stream->avg_frame_rate;
    // Tested before the denominator, so an unset 0/0 rate gives 0 rather than infinity.
    if (rate.num == 0) return 0;
    if (rate.den == 0) return std::numeric_limits<double>::infinity();
    return av_q2d(rate);
}

bool VideoReader::hasAudio() const {
    return impl_->source.audioIndex >= 0;
}

// The returned time is the frame's own, usually earlier than `seconds`, but later when the instant
// lies before the first frame.
std::optional<VideoReader::Frame> VideoReader::frame(double seconds, std::optional<int> maxWidth) {
    if (!impl_->decodeAt(seconds)) return std::nullopt;
    av_frame_unref(impl_->following.get());
    return impl_->take(impl_->chosen.get(), maxWidth, colorMatrix(), colorRange());
}

std::optional<VideoReader::Frame> VideoReader::nearestFrame(double seconds, double tolerance,
                                                            std::optional<int> maxWidth) {
    // Written as a negation so that a NaN tolerance is refused along with negative ones.
    if (!(tolerance >= 0) || !impl_->decodeAt(seconds)) return std::nullopt;
    const auto distance = [&](const AVFrame* frame) {
        return std::abs(impl_->seconds(VideoSource::framePts(frame)) - seconds);
    };
    AVFrame* best = impl_->chosen.get();
    // A tie goes to the earlier frame. With frames at 0 and 0.04 and an instant of 0.03, the
    // distances are 0.03 and 0.01, so the following frame wins; a tolerance of 0.005 would still
    // reject it.
    if (impl_->haveFollowing && distance(impl_->following.get()) < distance(best))
        best = impl_->following.get();
    std::optional<Frame> result;
    if (distance(best) <= tolerance + kTimeSlack)
        result = impl_->take(best, maxWidth, colorMatrix(), colorRange());
    // `take` has already emptied the frame it converted; releasing it again does nothing, and the
    // other one is freed here.
    av_frame_unref(impl_->chosen.get());
    av_frame_unref(impl_->following.get());
    return result;
}

// Reads packet timestamps without decoding. Packets arrive in decoding order, which can differ
// from display order, so it takes the smallest of up to `maxSamples` matches. For packets at 0,
// 0.12, 0.04 and `from` 0.02, one sample gives 0.12 and two give 0.04.
std::optional<double> VideoReader::firstFrameTime(double from, int maxSamples) {
    if (std::isnan(from) || maxSamples <= 0) return std::nullopt;
    if (!impl_->source.seek(from)) return std::nullopt;
    std::optional<std::int64_t> earliest;
    int counted = 0;
    AVPacket* packet = impl_->packet.get();
    while (counted < maxSamples && av_read_frame(impl_->source.format.get(), packet) >= 0) {
        // A seek can land before `from`; earlier packets, other streams and missing timestamps do
        // not use up the sample count.
        if (packet->stream_index == impl_->source.streamIndex && packet->pts != AV_NOPTS_VALUE &&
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
