// The ffmpeg tool's command for the encode the clip writer does (libx264 High, veryfast, no
// B-frames, a key frame every two seconds, the writer's bit rate, fast start), from a raw BGRA
// file of `distinct` frames looped to `frames`: the floor the clip benchmarks compare against.
// The tool reads the file once and loops its frames in memory (the loop filter), as our side
// keeps its drawn frames in memory, so the floor does not read gigabytes of raw pixels.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "varn/recorder/ClipWriter.h"

namespace varn::bench {

struct RawVideo {
    std::filesystem::path file;
    int width = 0;
    int height = 0;
    int fps = 0;
    int frames = 0;
    int distinct = 1;
};

// `tone` adds a 220 Hz stereo AAC track as long as the video, like a recording with sound.
enum class ToolAudio { none, tone };

inline std::string x264ToolCommand(const RawVideo& raw, const std::filesystem::path& out,
                                   ToolAudio audio) {
    const bool tone = audio == ToolAudio::tone;
    std::string command = "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgra -s " +
                          std::to_string(raw.width) + "x" + std::to_string(raw.height) + " -r " +
                          std::to_string(raw.fps) + " -i '" + raw.file.string() + "'";
    if (tone) command += " -f lavfi -i sine=frequency=220:sample_rate=48000";
    // Each pixel format conversion still happens per frame, after the loop.
    command += " -vf loop=loop=" + std::to_string(raw.frames / raw.distinct - 1) +
               ":size=" + std::to_string(raw.distinct) + ":start=0";
    command += " -frames:v " + std::to_string(raw.frames);
    if (tone) command += " -t " + std::to_string(raw.frames / raw.fps);
    command +=
        " -sws_flags bilinear -pix_fmt yuv420p -c:v libx264 -preset veryfast -profile:v high "
        "-bf 0 -g " +
        std::to_string(2 * raw.fps) + " -b:v " +
        std::to_string(ClipWriter::defaultBitrate(raw.width, raw.height, raw.fps));
    if (tone) command += " -c:a aac -ac 2 -b:a 128k";
    return command + " -movflags +faststart '" + out.string() + "'";
}

// The tool's encode of `raw` into `out`, once per iteration.
inline void timeX264Tool(benchmark::State& state, const RawVideo& raw,
                         const std::filesystem::path& out, ToolAudio audio) {
    const std::string command = x264ToolCommand(raw, out, audio);
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    }
}

}  // namespace varn::bench
