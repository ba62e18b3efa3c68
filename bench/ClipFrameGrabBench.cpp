// Still frames: one 1280-px frame of a 1080p30 clip (key frames every 250 frames) at the worst
// seek point, the frame before the second key frame, beside the ffmpeg command-line tool
// making the same frame; and the studio look composed at 1080p beside a bare resize of the
// frame into the picture's place.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "RatioReporter.h"
#include "varn/clips/ClipStudioRenderer.h"
#include "varn/media/ImageScaler.h"
#include "varn/media/VideoReader.h"

namespace {

constexpr int kGop = 250;
constexpr int kFps = 30;
// 249 / 30 = 8.3 s, the last frame before the second key frame, so a decoder has to work through
// nearly the whole group from frame 0. `double{kFps}` prevents an integer division, which would
// give 8.
constexpr double kWorstSeek = (kGop - 1) / double{kFps};

// Makes the clip on first use and keeps it in the temp directory for later runs; a changed command
// takes effect only once the old file is gone. `-g` must agree with `kGop`, while `-keyint_min`
// and `-sc_threshold 0` keep scene changes from adding key frames. The 9 s hold 270 frames, enough
// to include the second key frame.
const std::filesystem::path& clipFile() {
    static const std::filesystem::path file = [] {
        const auto dir = std::filesystem::temp_directory_path() / "varn-bench-clipframegrab";
        std::filesystem::create_directories(dir);
        const auto path = dir / "clip.mp4";
        if (!std::filesystem::exists(path)) {
            const std::string command =
                "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 9 -c:v "
                "libx264 -preset veryfast -g 250 -keyint_min 250 -sc_threshold 0 -bf 2 "
                "-pix_fmt yuv420p '" +
                path.string() + "'";
            if (std::system(command.c_str()) != 0) std::abort();
        }
        return path;
    }();
    return file;
}

void frameGrab(benchmark::State& state) {
    const auto& file = clipFile();
    for (auto _ : state) {
        // Opened anew in each iteration, because the tool also opens the file on every run.
        varn::VideoReader reader(file);
        auto frame = reader.frame(kWorstSeek, 1280);
        if (!frame) state.SkipWithError("no frame");
        benchmark::DoNotOptimize(frame);
    }
}

void ffmpegTool(benchmark::State& state) {
    const auto& file = clipFile();
    const auto out = file.parent_path() / "frame.raw";
    // `-ss` before `-i` seeks in the input, so the tool starts at the key frame too. Raw BGRA
    // output avoids the cost of an image encoder, and `-2` derives an even height from the width,
    // here 720.
    const std::string command =
        "ffmpeg -v error -y -ss " + std::to_string(kWorstSeek) + " -i '" + file.string() +
        "' -frames:v 1 -vf scale=1280:-2 -f rawvideo -pix_fmt bgra '" + out.string() + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
}

varn::Image sourceFrame() {
    varn::VideoReader reader(clipFile());
    return std::move(reader.frame(1.0)->image);
}

void studioCompose(benchmark::State& state) {
    const varn::Image source = sourceFrame();
    std::vector<varn::ClickEvent> clicks{{1.0, {0.4, 0.5}, varn::ClickEvent::Button::left}};
    std::vector<varn::CursorSample> cursor{{0, {0.2, 0.2}}, {1.0, {0.4, 0.5}}};
    varn::ClipStudioRenderer renderer(varn::ClipStudioStyle::obsidian, 1920, 1080, clicks, cursor,
                                      9, std::nullopt, std::nullopt);
    varn::Image out(1920, 1080);
    double t = 1.0;
    for (auto _ : state) {
        renderer.render(source, t, out);
        // Moves on by a tenth of a frame, 1/300 s, so successive renders get different times,
        // starting at the click at 1.0 s. The source picture stays the same.
        t += 1.0 / kFps / 10;
        benchmark::DoNotOptimize(out.data());
    }
}

void swscaleResize(benchmark::State& state) {
    const varn::Image source = sourceFrame();
    // Takes the picture's place from the layout for the same 1920 × 1080 canvas that
    // `studioCompose` fills, so the ratio shows what the look costs beyond the resize.
    const varn::ClipStudioLayout layout({1920, 1080});
    for (auto _ : state) {
        auto scaled = varn::ImageScaler::scaled(source, static_cast<int>(layout.frame.width()),
                                                static_cast<int>(layout.frame.height()));
        benchmark::DoNotOptimize(scaled);
    }
}

}  // namespace

// Wall time is needed because the tool works in a child process, whose CPU time the benchmark's
// own CPU clock does not include. It also adds the `/real_time` suffix that the names in `main`
// must carry.
BENCHMARK(frameGrab)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ffmpegTool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(studioCompose)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(swscaleResize)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    varn::bench::compare("frameGrab/real_time", "ffmpegTool/real_time");
    varn::bench::compare("studioCompose/real_time", "swscaleResize/real_time");
    return varn::bench::runWithRatios(argc, argv);
}
