/*
 * Reads a time window of a clip as video frames and, if asked, as blocks of resampled audio.
 * startReading() resets the state, seeks and sets the window; nextFrame() or nextStoredFrame() and
 * nextAudio() then pull until they give an empty value or a failure. Both streams come from one
 * demuxer: whichever call needs a packet reads on and queues what belongs to the other stream, up
 * to a shared byte limit. The first failure ends both streams and is reported until the next
 * startReading().
 */
#include "varn/media/VideoWindowReader.h"

#include "FFmpegHandles.h"
#include "SwsColorspace.h"
#include "VideoSource.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace varn {

namespace {

using ffmpeg::errorText;
using ffmpeg::Packet;

// Reported when the packets waiting in the two queues would exceed the read-ahead limit.
constexpr char kTracksApartText[] = "Bild- und Tonspur liegen zu weit auseinander";
constexpr char kConvertText[] = "Bild ließ sich nicht umwandeln";

}  // namespace

// Holds the demuxing, decoding and conversion state behind the public reader. Decoders, resampler,
// scaler and pool are kept between calls and rebuilt only when their input changes or a window
// needs a fresh start.
struct VideoWindowReader::Impl {
    // Declared first: the decoders and demuxer go last, after every frame and packet.
    VideoSource source;
    Packet packet{av_packet_alloc()};
    ffmpeg::Frame decoded{av_frame_alloc()};
    ffmpeg::Frame audioFrame{av_frame_alloc()};
    ffmpeg::Codec audioDecoder;
    ffmpeg::Resampler resampler;
    // The input format the current resampler was built for; it has meaning only while `resampler`
    // is set.
    int resampledRate = 0;
    int resampledFormat = -1;
    AVChannelLayout resampledLayout{};
    ffmpeg::Scaler readScaler;
    int readScalerKey[3] = {0, 0, -1};  // width, height, pixel format
    std::unique_ptr<ImagePool> pool;
    std::deque<Packet> videoQueue;
    std::deque<Packet> audioQueue;
    // The sum of the packet sizes in both queues. Whatever adds or removes a packet must change it
    // by the same amount, or the limit in demux() drifts.
    std::size_t queuedBytes = 0;
    bool endOfFile = false;
    // Set once the decoder has been sent the null packet that starts draining; no further packets
    // follow until startReading() clears it.
    bool videoFlushed = false;
    bool audioFlushed = false;
    // Both streams start as done, so a read before the first startReading() gives an empty value
    // instead of touching a decoder that may not be open.
    bool videoDone = true;
    bool audioDone = true;
    double windowStart = 0;
    double windowEnd = 0;
    double audioEnd = std::numeric_limits<double>::quiet_NaN();  // end of the last block
    // Stays set until the next startReading(), so later read calls return the same failure.
    std::optional<ReadFailure> failure;

    explicit Impl(const std::filesystem::path& file) : source(file) {
        // `audioFrame` is checked in openAudio() instead, because a clip read without sound does
        // not need it.
        if (!packet || !decoded) throw VideoReader::Failure(VideoReader::Failure::Code::decoder);
    }
    // The layout is a plain C struct that may own a channel map, so it has to be released by hand.
    ~Impl() { av_channel_layout_uninit(&resampledLayout); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Keeps the first failure of a window; both streams end with it.
    void fail(std::string text) {
        if (!failure) failure = ReadFailure{std::move(text)};
        videoDone = true;
        audioDone = true;
    }

    // Reads one packet into the queue of a stream still being read. False at the end of the
    // file or on failure.
    bool demux() {
        if (endOfFile || failure) return false;
        const int read = av_read_frame(source.format.get(), packet.get());
        if (read == AVERROR_EOF) {
            endOfFile = true;
            return false;
        }
        if (read < 0) {
            fail(errorText(read));
            return false;
        }
        std::deque<Packet>* queue = nullptr;
        // A packet of a stream that is done, skipped or not used matches no queue. It is dropped
        // and the result is still true, so the caller keeps reading.
        if (packet->stream_index == source.streamIndex && !videoDone) queue = &videoQueue;
        if (packet->stream_index == source.audioIndex && !audioDone) queue = &audioQueue;
        if (!queue) {
            av_packet_unref(packet.get());
            return true;
        }
        const auto size = static_cast<std::size_t>(std::max(packet->size, 0));
        Packet held(av_packet_alloc());
        // The limit covers both queues together and is checked before the packet is added. It is
        // reached when one stream is read far ahead while the other stays unread.
        if (!held || queuedBytes + size > kMaxReadAheadBytes) {
            av_packet_unref(packet.get());
            fail(held ? kTracksApartText : errorText(AVERROR(ENOMEM)));
            return false;
        }
        // Moves the data without a copy and leaves `packet` blank for the next av_read_frame().
        av_packet_move_ref(held.get(), packet.get());
        queuedBytes += size;
        queue->push_back(std::move(held));
        return true;
    }

    // The next decoded frame of a stream into `out`; false at its end or on failure.
    bool decodeNext(AVCodecContext* codec, std::deque<Packet>& queue, bool& flushed, AVFrame* out) {
        while (true) {
            // Frames already inside the decoder are taken out first; a packet is fetched only when
            // the decoder answers EAGAIN, since one packet may yield no frame or several.
            const int status = avcodec_receive_frame(codec, out);
            if (status >= 0) return true;
            if (status == AVERROR_EOF) return false;
            if (status != AVERROR(EAGAIN)) {
                fail(errorText(status));
                return false;
            }
            if (flushed) return false;
            // Reads until this stream has a packet. Packets of the other stream met on the way
            // land in its queue and wait for its own calls.
            while (queue.empty() && demux()) {
            }
            if (failure) return false;
            if (queue.empty()) {
                // No packet is left and nothing failed, so the file has ended. The null packet
                // makes the decoder give out the frames it held back, until it reports
                // AVERROR_EOF.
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
        // The audio decoder is opened on first use and kept for later windows; startReading()
        // flushes it each time.
        if (audioDecoder) return true;
        if (source.audioIndex < 0) {
            fail(errorText(AVERROR_STREAM_NOT_FOUND));
            return false;
        }
        const AVStream* audio = source.format->streams[source.audioIndex];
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
            // A half-opened decoder must not stay here, or the next call would take it for a ready
            // one.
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
        // On a format change the old resampler is dropped before the new one is built, so a
        // failure below leaves none behind.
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
        // The key is stored only after the resampler has started. The layout is copied because the
        // frame's own is released with the frame.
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
            if (!decodeNext(source.decoder.get(), videoQueue, videoFlushed, frame)) break;
            const std::int64_t pts = VideoSource::framePts(frame);
            const double time = pts == AV_NOPTS_VALUE ? 0 : source.seconds(pts);
            // The seek lands on a key frame at or before the window, so the frames in between must
            // be decoded and dropped. For a window from 2.0 s with a key frame at 1.0 s and 25
            // frames a second, that is 25 frames.
            if (pts == AV_NOPTS_VALUE || time < windowStart) {
                av_frame_unref(frame);
                continue;
            }
            // The end is exclusive: a window from 2.0 to 3.0 does not give the frame at 3.0.
            if (time >= windowEnd) {
                av_frame_unref(frame);
                break;
            }
            return time;
        }
        endVideo();
        return std::nullopt;
    }

    // Once the video is done demux() drops its packets, so audio can be read on without old video
    // data using up the limit.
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
    std::optional<Image> convertStored(const AVFrame* frame) {
        const VideoFrame::ColorMatrix matrix = source.colorMatrix();
        const VideoFrame::ColorRange range = source.colorRange();
        const int w = frame->width;
        const int h = frame->height;
        // An empty result stands for any failed conversion; nextFrame() turns it into the failure
        // of the window.
        if (!Image::isValidSize(w, h)) return std::nullopt;
        // The scaler depends on size and pixel format, which may change within a stream. Matrix
        // and range come from the stream rather than the frame and are not part of the key.
        if (!readScaler || readScalerKey[0] != w || readScalerKey[1] != h ||
            readScalerKey[2] != frame->format) {
            // Source and target size are equal, so only the pixel format and the colours change.
            // BGRA is the byte order of Image in memory.
            readScaler.reset(sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                                            AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                            nullptr));
            if (!readScaler) return std::nullopt;
            // The output is full-range RGB. Brightness 0 and 1 << 16 for contrast and saturation
            // are neutral, as swscale counts them in 16.16 fixed point.
            sws_setColorspaceDetails(readScaler.get(), sws_getCoefficients(swsColorspace(matrix)),
                                     range == VideoFrame::ColorRange::full ? 1 : 0,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            readScalerKey[0] = w;
            readScalerKey[1] = h;
            readScalerKey[2] = frame->format;
        }
        try {
            // A pool serves one size only, so a new frame size replaces it. Images already handed
            // out may outlive the old pool.
            if (!pool || pool->width() != w || pool->height() != h)
                pool = std::make_unique<ImagePool>(w, h);
            Image image = pool->acquire();
            std::uint8_t* planes[4] = {image.data(), nullptr, nullptr, nullptr};
            int strides[4] = {static_cast<int>(image.stride()), 0, 0, 0};
            // swscale returns the number of rows written; fewer than `h` would leave part of the
            // image unset.
            if (sws_scale(readScaler.get(), frame->data, frame->linesize, 0, h, planes, strides) !=
                h)
                return std::nullopt;
            return image;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

VideoWindowReader::VideoWindowReader(const std::filesystem::path& file)
    : impl_(std::make_unique<Impl>(file)) {}

VideoWindowReader::~VideoWindowReader() = default;

bool VideoWindowReader::hasAudio() const {
    return impl_->source.audioIndex >= 0;
}

Expected<void, VideoWindowReader::ReadFailure> VideoWindowReader::startReading(double from,
                                                                               double to,
                                                                               AudioReading audio) {
    Impl& d = *impl_;
    // Clears whatever the last window left, finished or not, so a reader can be used again after a
    // failure.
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
    // Comparisons with NaN are false, so such a window would neither drop early frames nor end. An
    // infinite `to` passes and reads to the end of the track.
    if (std::isnan(from) || std::isnan(to)) {
        d.fail(errorText(AVERROR(EINVAL)));
        return Unexpected(*d.failure);
    }
    // Has to be set before packets are read. It also turns the track off again when a window
    // without sound follows one with sound.
    if (d.source.audioIndex >= 0)
        d.source.format->streams[d.source.audioIndex]->discard =
            audio == AudioReading::decode ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    if (audio == AudioReading::decode) {
        if (!d.openAudio()) return Unexpected(*d.failure);
        // The seek below flushes only the video decoder. The audio decoder and the samples held in
        // the resampler would otherwise carry sound from the last window into this one.
        avcodec_flush_buffers(d.audioDecoder.get());
        d.resampler.reset();
    }
    if (!d.source.seek(from)) {
        d.fail(errorText(AVERROR(EIO)));
        return Unexpected(*d.failure);
    }
    return {};
}

Expected<std::optional<VideoWindowReader::Frame>, VideoWindowReader::ReadFailure>
VideoWindowReader::nextFrame() {
    Impl& d = *impl_;
    std::optional<double> time = d.nextWindowFrame();
    // The failure may also come from an earlier nextAudio(), since both streams share it. An empty
    // value without a failure means the window has ended.
    if (d.failure) return Unexpected(*d.failure);
    if (!time) return std::optional<Frame>();
    auto image = d.convertStored(d.decoded.get());
    // The image has its own pixels, so the decoded frame can be released at once, whether the
    // conversion worked or not.
    av_frame_unref(d.decoded.get());
    if (!image) {
        d.fail(kConvertText);
        d.endVideo();
        return Unexpected(*d.failure);
    }
    return std::optional<Frame>(Frame{std::move(*image), *time});
}

Expected<std::optional<VideoWindowReader::StoredFrame>, VideoWindowReader::ReadFailure>
VideoWindowReader::nextStoredFrame() {
    Impl& d = *impl_;
    std::optional<double> time = d.nextWindowFrame();
    if (d.failure) return Unexpected(*d.failure);
    if (!time) return std::optional<StoredFrame>();
    // `decoded` is reused for the next frame, so the returned frame needs an AVFrame of its own to
    // hold the buffers.
    AVFrame* held = av_frame_alloc();
    if (!held) {
        av_frame_unref(d.decoded.get());
        d.fail(errorText(AVERROR(ENOMEM)));
        d.endVideo();
        return Unexpected(*d.failure);
    }
    // The buffers change hands without a copy; the decoder's pool gets them back when the
    // frame is released.
    av_frame_move_ref(held, d.decoded.get());
    return std::optional<StoredFrame>(
        StoredFrame{VideoFrame(held, d.source.colorMatrix(), d.source.colorRange()), *time});
}

Expected<std::optional<VideoWindowReader::AudioBlock>, VideoWindowReader::ReadFailure>
VideoWindowReader::nextAudio() {
    Impl& d = *impl_;
    AVFrame* frame = d.audioFrame.get();
    while (!d.audioDone) {
        AudioBlock block;
        int converted = 0;
        if (d.decodeNext(d.audioDecoder.get(), d.audioQueue, d.audioFlushed, frame)) {
            const std::int64_t pts = VideoSource::framePts(frame);
            // A frame without a time is skipped. If the resampler failed, fail() has set
            // `audioDone`, so the same `continue` leaves the loop and the failure is returned
            // below.
            if (pts == AV_NOPTS_VALUE || !d.resamplerFor(frame)) {
                av_frame_unref(frame);
                continue;
            }
            // Samples the resampler still holds come out first.
            const double held =
                static_cast<double>(swr_get_delay(d.resampler.get(), kAudioRate)) / kAudioRate;
            const AVRational base = d.source.format->streams[d.source.audioIndex]->time_base;
            // The delay has to be read before the new samples go in. With a time base of 1/48000,
            // pts 96000 is 2.0 s; if 480 samples are held, the block starts at 2.0 - 0.01 = 1.99
            // s.
            block.time = static_cast<double>(pts) * base.num / base.den - held;
            // An upper bound for the output, not its exact count; the block is cut to what was
            // really written further down.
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
            // There is nothing to drain after a failure, without a resampler, or when no block has
            // been converted yet in this window.
            if (d.failure || !d.resampler || std::isnan(d.audioEnd)) break;
            // The end of the track: what the resampler still holds.
            const int capacity = swr_get_out_samples(d.resampler.get(), 0);
            if (capacity > 0) {
                block.samples.resize(static_cast<std::size_t>(capacity) * kAudioChannels);
                auto* out = reinterpret_cast<std::uint8_t*>(block.samples.data());
                // Null input tells the resampler to give out the samples it still holds.
                converted = swr_convert(d.resampler.get(), &out, capacity, nullptr, 0);
            }
            // These samples have no frame and so no time of their own; they follow on from the end
            // of the last block.
            block.time = d.audioEnd;
            d.audioDone = true;
        }
        if (converted < 0) {
            d.fail(errorText(converted));
            break;
        }
        // The resampler may take in samples and give none back yet. After the final drain
        // `audioDone` is set, so this ends the loop.
        if (converted == 0) continue;
        block.samples.resize(static_cast<std::size_t>(converted) * kAudioChannels);
        // Updated for blocks before the window too, so the drain at the end of the track has a
        // start time. 960 samples add 0.02 s.
        d.audioEnd = block.time + static_cast<double>(converted) / kAudioRate;
        // Blocks that only touch the window are given whole, not trimmed: for a window from 2.0 s,
        // a block from 1.99 to 2.01 is returned and one ending at 2.0 is skipped.
        if (block.time >= d.windowEnd) break;
        if (d.audioEnd <= d.windowStart) continue;
        return std::optional<AudioBlock>(std::move(block));
    }
    // Reached at the end of the window or track and on failure. Dropping the queue frees its share
    // of the read-ahead limit for the video.
    d.audioDone = true;
    d.drop(d.audioQueue);
    if (d.failure) return Unexpected(*d.failure);
    return std::optional<AudioBlock>();
}

}  // namespace varn
