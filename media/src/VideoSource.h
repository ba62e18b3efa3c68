// A local MP4/MOV file opened for reading, with the decoder of its first video track: what the
// frame reader and the window reader share. Only the file protocol and the mp4/mov demuxer are
// allowed, with data references off, so a crafted container cannot make a reader fetch other
// files or URLs. Every track but the video is discarded until a reader asks for one.
//
// One thread at a time uses a source.
#pragma once

#include <cstdint>
#include <filesystem>

#include "FFmpegHandles.h"
#include "varn/media/VideoFrame.h"

namespace varn {

struct VideoSource {
    // Opens `file`. Throws VideoReader::Failure.
    explicit VideoSource(const std::filesystem::path& file);

    ffmpeg::Input format;
    ffmpeg::Codec decoder;
    AVStream* stream = nullptr;
    int streamIndex = -1;
    int audioIndex = -1;  // the first audio track, or -1
    int rotation = 0;     // clockwise display rotation: 0, 90, 180 or 270

    // The colour matrix and range the stream declares, with the size-based guess for an
    // undeclared matrix.
    VideoFrame::ColorMatrix colorMatrix() const;
    VideoFrame::ColorRange colorRange() const;

    // A presentation time of the video track in seconds.
    double seconds(std::int64_t pts) const;
    static std::int64_t framePts(const AVFrame* frame);

    // Seeks to the key frame at or before `seconds` (the stream start for a time before it)
    // and resets the decoder.
    bool seek(double seconds);
};

}  // namespace varn
