// A synthetic 10 s recording at 1920 × 1080 through the whole session (drawing, composing,
// converting, encoding, audio, finish) beside the ffmpeg tool encoding composed frames of the
// same script, raw, with the same video and audio settings and automatic threads in both.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "RatioReporter.h"
#include "X264Tool.h"
#include "varn/clips/ClipStore.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/media/Image.h"
#include "varn/platform/Crypto.h"
#include "varn/recorder/ClipCompositor.h"
#include "varn/recorder/ClipSynth.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr double kSeconds = 10;
// 10 s at 30 fps gives 300 frames, so the tool goes through the 30 distinct raw frames ten times
// to reach the same length.
constexpr int kFrames = static_cast<int>(kSeconds * kFps);
constexpr int kDistinct = 30;  // composed frames written raw once and looped by the tool

// The static initialiser runs on the first call only: it clears what an earlier run left and
// creates the folder. Later calls just return the path, so files written in between stay.
fs::path workDir() {
    static const auto dir = [] {
        auto d = fs::temp_directory_path() / "varn-bench-clipsynth";
        fs::remove_all(d);
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

varn::ClipSynth::Script script() {
    varn::ClipSynth::Script s;
    s.seconds = kSeconds;
    s.width = kWidth;
    s.height = kHeight;
    s.fps = kFps;
    s.flashes = {1.0, 2.5, 6.0};
    return s;
}

// The first second of the script composed as the session composes it (screen and camera
// bubble), as raw BGRA.
fs::path rawFile() {
    // Composed once per process; every later call returns the path of the finished file.
    static const auto path = [] {
        const auto p = workDir() / "frames.bgra";
        varn::ClipCompositor compositor(kWidth, kHeight, varn::ClipSynth::kPointScale);
        auto camera = std::make_shared<varn::Image>(varn::ClipSynth::kCameraWidth,
                                                    varn::ClipSynth::kCameraHeight);
        varn::ClipSynth::fill(*camera, varn::ClipSynth::drawCamera);
        // Copies the layout out of the temporary script, so it stays valid after this statement.
        // It relies on script() leaving the default camera in place, since an empty one must not
        // be dereferenced.
        const auto layout = *script().camera;
        const varn::Size canvas{kWidth, kHeight};
        // One screen image serves all frames. Each pass redraws it, composes from it and writes
        // the result before the next pass draws over it; the camera picture is drawn once and
        // stays the same.
        auto screen = std::make_shared<varn::Image>(kWidth, kHeight);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < kDistinct; ++i) {
            // Runs from 0 for the first frame to 29/30, about 0.967 s, for the last.
            const double t = static_cast<double>(i) / kFps;
            varn::ClipSynth::fill(*screen, [t](cairo_t* cr, int w, int h) {
                varn::ClipSynth::drawScreen(cr, w, h, t);
            });
            const varn::Image frame = compositor.compose(
                {.screen = screen,
                 .camera = camera,
                 .cameraState = varn::CameraRenderState{.frame = layout.frame(canvas),
                                                        .cornerRadius = layout.cornerRadius(canvas),
                                                        .fullscreenAmount = 0}});
            // Written row by row, so that only the 1920 * 4 = 7680 pixel bytes of each row reach
            // the file, with no gap between rows. A frame takes 7680 * 1080 = 8,294,400 bytes.
            for (int y = 0; y < kHeight; ++y)
                out.write(reinterpret_cast<const char*>(frame.row(y)), kWidth * 4);
        }
        // The stream closes as the lambda returns, so the file is flushed before any caller gets
        // its path.
        return p;
    }();
    return path;
}

void clipSynth(benchmark::State& state) {
    varn::ClipSynth::Stages total;
    int run = 0;
    for (auto _ : state) {
        // Each iteration records into its own folder (Clips0, Clips1 and so on) under a new random
        // key.
        const varn::ClipStore store(
            workDir() / ("Clips" + std::to_string(run++)),
            std::make_shared<varn::InMemoryJournalKey>(varn::crypto::randomKey()));
        varn::ClipSynth::Stages stages;
        (void)varn::ClipSynth::record(script(), store, {}, &stages);
        total.composeSeconds += stages.composeSeconds;
        total.convertSeconds += stages.convertSeconds;
        total.encodeSeconds += stages.encodeSeconds;
    }
    // The stage sums are divided by the iterations, so the counters are seconds per recording,
    // while the benchmark's own time is shown in milliseconds.
    const auto n = static_cast<double>(state.iterations());
    state.counters["compose_s"] = total.composeSeconds / n;
    state.counters["convert_s"] = total.convertSeconds / n;
    state.counters["encode_s"] = total.encodeSeconds / n;
}

void ffmpegTool(benchmark::State& state) {
    varn::bench::timeX264Tool(state,
                              {.file = rawFile(),
                               .width = kWidth,
                               .height = kHeight,
                               .fps = kFps,
                               .frames = kFrames,
                               .distinct = kDistinct},
                              workDir() / "tool.mp4", varn::bench::ToolAudio::tone);
}

}  // namespace

// Wall-clock time is compared because the tool's work happens outside this process, where the
// benchmark thread's CPU time would miss it.
BENCHMARK(clipSynth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(ffmpegTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
    rawFile();  // composed before timing
    // The names must carry the suffixes that Iterations(1) and UseRealTime() add at registration;
    // change them together.
    varn::bench::compare("clipSynth/iterations:1/real_time", "ffmpegTool/iterations:1/real_time");
    return varn::bench::runWithRatios(argc, argv);
}
