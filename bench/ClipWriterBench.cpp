// ClipWriter encoding 300 frames of 1920 × 1080 beside the ffmpeg tool encoding the same raw
// BGRA frames with libx264 and the same preset, bitrate, key frame interval and threads.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "X264Tool.h"
#include "varn/media/Image.h"
#include "varn/recorder/ClipWriter.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kFrames = 300;
constexpr int kDistinct = 30;  // frames drawn once and cycled

std::filesystem::path workDir() {
    static const auto dir = [] {
        auto d = std::filesystem::temp_directory_path() / "varn-bench-clipwriter";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// Moving shapes over a gradient, so the encoder has real motion to code.
const std::vector<varn::Image>& frames() {
    static const std::vector<varn::Image> all = [] {
        std::vector<varn::Image> out;
        for (int i = 0; i < kDistinct; ++i) {
            varn::Image image(kWidth, kHeight);
            auto cr = image.context();
            cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, kWidth, kHeight);
            cairo_pattern_add_color_stop_rgb(gradient, 0, 0.1, 0.2, 0.4);
            cairo_pattern_add_color_stop_rgb(gradient, 1, 0.9, 0.8, 0.6);
            cairo_set_source(cr.get(), gradient);
            cairo_paint(cr.get());
            cairo_pattern_destroy(gradient);
            for (int k = 0; k < 12; ++k) {
                const double phase = i * 0.2 + k;
                cairo_set_source_rgb(cr.get(), 0.5 + 0.5 * std::sin(phase), 0.3, 0.7);
                cairo_rectangle(cr.get(), 100 + k * 140 + 30 * std::sin(phase), 200 + i * 10, 120,
                                300);
                cairo_fill(cr.get());
            }
            out.push_back(std::move(image));
        }
        return out;
    }();
    return all;
}

std::filesystem::path rawFile() {
    static const auto path = [] {
        const auto p = workDir() / "frames.bgra";
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        for (const auto& image : frames()) {
            for (int y = 0; y < kHeight; ++y)
                out.write(reinterpret_cast<const char*>(image.row(y)), kWidth * 4);
        }
        return p;
    }();
    return path;
}

void clipWriter(benchmark::State& state) {
    const auto& source = frames();
    double convert = 0;
    double encode = 0;
    for (auto _ : state) {
        varn::ClipWriter writer(workDir() / "ours.mp4", kWidth, kHeight, kFps,
                                varn::ClipWriter::Audio::none, varn::ClipWriter::Feeding::offline);
        for (int i = 0; i < kFrames; ++i) {
            auto buffer = writer.makePixelBuffer();
            const auto& frame = source[static_cast<std::size_t>(i % kDistinct)];
            std::memcpy(buffer->data(), frame.data(),
                        static_cast<std::size_t>(frame.stride()) * kHeight);
            if (!writer.appendVideo(std::move(*buffer), static_cast<double>(i) / kFps))
                state.SkipWithError("frame dropped");
        }
        writer.finish(0);
        convert += writer.timings().convertSeconds;
        encode += writer.timings().encodeSeconds;
    }
    state.counters["convert_s"] = convert / static_cast<double>(state.iterations());
    state.counters["encode_s"] = encode / static_cast<double>(state.iterations());
}

void ffmpegTool(benchmark::State& state) {
    const auto raw = rawFile();
    const auto out = workDir() / "tool.mp4";
    const std::string command = varn::bench::x264ToolCommand({.file = raw,
                                                              .width = kWidth,
                                                              .height = kHeight,
                                                              .fps = kFps,
                                                              .frames = kFrames,
                                                              .distinct = kDistinct},
                                                             out, varn::bench::ToolAudio::none);
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    }
}

}  // namespace

BENCHMARK(clipWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(ffmpegTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv) {
    rawFile();  // drawn before timing
    varn::bench::compare("clipWriter/iterations:2/real_time", "ffmpegTool/iterations:2/real_time");
    return varn::bench::runWithRatios(argc, argv);
}
