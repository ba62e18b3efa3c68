// ClipWriter encoding 300 frames of 1920 × 1080 beside the ffmpeg tool encoding the same raw
// BGRA frames with libx264 and the same preset, bitrate, key frame interval and threads.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "MovingShapes.h"
#include "RatioReporter.h"
#include "X264Tool.h"
#include "varn/media/Image.h"
#include "varn/recorder/ClipWriter.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kFrames = 300;
// The 300 frames pass through these 30 images ten times, so frame 31 reuses image 1. At 4 bytes a
// pixel one image takes at least 1920 × 1080 × 4 = 8,294,400 bytes, and the whole set stays in
// memory.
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
        for (int i = 0; i < kDistinct; ++i)
            out.push_back(varn::bench::movingShapes(kWidth, kHeight, i));
        return out;
    }();
    return all;
}

std::filesystem::path rawFile() {
    static const auto path = [] {
        const auto p = workDir() / "frames.bgra";
        // Truncating replaces a file left by an earlier run. The stream closes when the lambda
        // returns, so the path is handed out only after all the data is written.
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        for (const auto& image : frames())
            varn::bench::writeRaw(out, image);
        return p;
    }();
    return path;
}

void clipWriter(benchmark::State& state) {
    const auto& source = frames();
    double convert = 0;
    double encode = 0;
    for (auto _ : state) {
        // A new writer per iteration puts opening and finishing the clip inside the measured time.
        // Each iteration writes to the same path.
        varn::ClipWriter writer(workDir() / "ours.mp4", kWidth, kHeight, kFps,
                                varn::ClipWriter::Audio::none, varn::ClipWriter::Feeding::offline);
        for (int i = 0; i < kFrames; ++i) {
            auto buffer = writer.makePixelBuffer();
            const auto& frame = source[static_cast<std::size_t>(i % kDistinct)];
            // One block copy covers all rows, padding included, so the buffer must have the same
            // stride as the image.
            std::memcpy(buffer->data(), frame.data(),
                        static_cast<std::size_t>(frame.stride()) * kHeight);
            // The cast keeps the division fractional: frame 45 is stamped 1.5 s. A refused frame
            // marks the run as failed, since a shorter clip would not be a fair comparison.
            if (!writer.appendVideo(std::move(*buffer), static_cast<double>(i) / kFps))
                state.SkipWithError("frame dropped");
        }
        writer.finish(0);
        convert += writer.timings().convertSeconds;
        encode += writer.timings().encodeSeconds;
    }
    // The sums cover all iterations, so dividing gives seconds per clip.
    state.counters["convert_s"] = convert / static_cast<double>(state.iterations());
    state.counters["encode_s"] = encode / static_cast<double>(state.iterations());
}

void ffmpegTool(benchmark::State& state) {
    // The file holds only the 30 distinct frames, so the tool is told both counts.
    varn::bench::timeX264Tool(state,
                              {.file = rawFile(),
                               .width = kWidth,
                               .height = kHeight,
                               .fps = kFps,
                               .frames = kFrames,
                               .distinct = kDistinct},
                              workDir() / "tool.mp4", varn::bench::ToolAudio::none);
}

}  // namespace

// Wall time is compared because work in other threads or processes does not show in the main
// thread's CPU time. Fixing the iterations and using real time both extend the benchmark's name,
// and the strings in main() must match it exactly.
BENCHMARK(clipWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(ffmpegTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv) {
    // This also fills frames(), so clipWriter finds its images ready.
    rawFile();  // drawn before timing
    varn::bench::compare("clipWriter/iterations:2/real_time", "ffmpegTool/iterations:2/real_time");
    return varn::bench::runWithRatios(argc, argv);
}
