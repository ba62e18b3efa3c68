// The plain share export of a 60 s 1920 × 1080 30 fps clip with sound beside the ffmpeg tool
// cutting the same window with -ss/-to and re-encoding it with the same libx264 preset, bit
// rate, key frame interval, AAC settings and threads (the tool's "auto", which the writer's
// encoder and the reader's decoder use too). The ratio of the 56 s export to the tool is
// the figure to watch.
//
// Beside it, the same window re-encoded by reader and writer directly in two forms: through
// sRGB images (the decoder's YUV → BGRA in the reader, BGRA → YUV in the writer: the pixel
// format round trip that the zoom and studio paths need) and in the stream's own layout, as
// the plain export does. The share of the round trip is the time the second form saves.
// The peak resident memory after the 20 s and after the 56 s export stays flat when the
// export streams (for separate figures run each under /usr/bin/time -v with a filter).
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>

#include "MovingShapes.h"
#include "RatioReporter.h"
#include "X264Tool.h"
#include "varn/clips/ClipManifest.h"
#include "varn/clips/ClipPackage.h"
#include "varn/media/Image.h"
#include "varn/media/VideoFrame.h"
#include "varn/media/VideoWindowReader.h"
#include "varn/recorder/ClipExporter.h"
#include "varn/recorder/ClipWriter.h"
#include "varn/testing/ClipFixtures.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kSeconds = 60;
constexpr int kDistinct = 30;  // frames drawn once and cycled
constexpr double kStart = 2;
constexpr double kEnd = 58;
constexpr char kID[] = "6F9619FF-8B86-4D01-B42D-00C04FC964FF";

fs::path workDir() {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / "varn-bench-clipexport";
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

fs::path packageDir() {
    return workDir() / (std::string(kID) + ".varnclip");
}

// A 60 s clip with a 220 Hz tone, encoded by the tool from moving shapes over a gradient.
fs::path sourceClip() {
    static const fs::path clip = [] {
        fs::create_directories(packageDir());
        const fs::path out = packageDir() / "clip.mp4";
        if (fs::exists(out)) return out;
        const fs::path raw = workDir() / "frames.bgra";
        {
            std::ofstream file(raw, std::ios::binary | std::ios::trunc);
            for (int i = 0; i < kDistinct; ++i)
                varn::bench::writeRaw(file, varn::bench::movingShapes(kWidth, kHeight, i));
        }
        const std::string command = varn::bench::x264ToolCommand({.file = raw,
                                                                  .width = kWidth,
                                                                  .height = kHeight,
                                                                  .fps = kFps,
                                                                  .frames = kSeconds * kFps,
                                                                  .distinct = kDistinct},
                                                                 out, varn::bench::ToolAudio::tone);
        if (std::system(command.c_str()) != 0) fs::remove(out);
        fs::remove(raw);
        return out;
    }();
    return clip;
}

varn::ClipPackage package(double end) {
    varn::ClipManifest::Fields fields = varn::testing::clipFields(kID);
    fields.duration = kSeconds;
    fields.pixelWidth = kWidth;
    fields.pixelHeight = kHeight;
    fields.fps = kFps;
    varn::ClipManifest manifest(std::move(fields));
    manifest.trim = varn::ClipTrim(kStart, end, kSeconds);
    return varn::ClipPackage(packageDir(), manifest);
}

double peakResidentMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024;
}

void plainExport(benchmark::State& state) {
    if (!fs::exists(sourceClip())) {
        state.SkipWithError("no source clip");
        return;
    }
    const varn::ClipPackage clip = package(static_cast<double>(state.range(0)));
    for (auto _ : state) {
        try {
            const auto result = varn::ClipExporter::exportClip(clip);
            state.counters["frames"] = static_cast<double>(result.videoFrames);
            result.discard();
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
        }
    }
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}

enum class Form { images, stored };

// The 56 s window read and written like the plain export (video and audio merged by time,
// audio cut to the window), the frames handed on in `form`.
void reencode(benchmark::State& state, Form form) {
    if (!fs::exists(sourceClip())) {
        state.SkipWithError("no source clip");
        return;
    }
    constexpr int kRate = varn::VideoWindowReader::kAudioRate;
    const std::int64_t startFrame = std::llround(kStart * kRate);
    const std::int64_t endFrame = std::llround(kEnd * kRate);
    for (auto _ : state) {
        varn::VideoWindowReader reader(sourceClip());
        if (!reader.startReading(kStart, kEnd, varn::VideoWindowReader::AudioReading::decode)) {
            state.SkipWithError("reading refused");
            return;
        }
        varn::ClipWriter writer(workDir() / "reencode.mp4", kWidth, kHeight, kFps,
                                varn::ClipWriter::Audio::aac, varn::ClipWriter::Feeding::offline);
        bool failed = false;
        const auto untilFailure = [&](auto next) {
            if (next) return std::move(*next);
            failed = true;
            return std::remove_cvref_t<decltype(*next)>();
        };
        varn::Image image;
        varn::VideoFrame stored;
        const auto nextVideo = [&]() -> std::optional<double> {
            if (form == Form::stored) {
                auto frame = untilFailure(reader.nextStoredFrame());
                if (!frame) return std::nullopt;
                stored = std::move(frame->frame);
                return frame->time;
            }
            auto frame = untilFailure(reader.nextFrame());
            if (!frame) return std::nullopt;
            image = std::move(frame->image);
            return frame->time;
        };
        auto video = nextVideo();
        auto block = untilFailure(reader.nextAudio());
        while (video || block) {
            if (video && (!block || *video <= block->time)) {
                const double t = *video - kStart;
                const bool taken = form == Form::stored ? writer.appendVideo(std::move(stored), t)
                                                        : writer.appendVideo(std::move(image), t);
                benchmark::DoNotOptimize(taken);
                video = nextVideo();
            } else {
                const std::int64_t a = std::llround(block->time * kRate);
                const auto n = static_cast<std::int64_t>(block->samples.size() / 2);
                const std::int64_t from = std::max(a, startFrame);
                const std::int64_t to = std::min(a + n, endFrame);
                if (from < to)
                    writer.appendAudio(std::span<const float>(block->samples)
                                           .subspan(static_cast<std::size_t>(2 * (from - a)),
                                                    static_cast<std::size_t>(2 * (to - from))),
                                       from - startFrame);
                block = untilFailure(reader.nextAudio());
            }
        }
        if (failed) {
            state.SkipWithError("reading failed");
            return;
        }
        writer.finish(kEnd - kStart);
        const auto timings = writer.timings();
        state.counters["frames"] = static_cast<double>(writer.videoFrames());
        state.counters["direct_frames"] = static_cast<double>(timings.directFrames);
        state.counters["writer_convert_share"] =
            timings.convertSeconds / (timings.convertSeconds + timings.encodeSeconds);
    }
}

void ffmpegTool(benchmark::State& state) {
    const std::string command =
        "ffmpeg -nostdin -v error -y -ss " + std::to_string(kStart) + " -to " +
        std::to_string(kEnd) + " -i '" + sourceClip().string() +
        "' -threads 0 -pix_fmt yuv420p -c:v libx264 -preset veryfast -profile:v high -bf 0 -g " +
        std::to_string(2 * kFps) + " -b:v " +
        std::to_string(varn::ClipWriter::defaultBitrate(kWidth, kHeight, kFps)) +
        " -c:a aac -ac 2 -ar 48000 -b:a 128k -movflags +faststart '" +
        (workDir() / "tool.mp4").string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg failed");
    }
}

}  // namespace

BENCHMARK(plainExport)
    ->Arg(22)
    ->Arg(58)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(ffmpegTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_CAPTURE(reencode, images, Form::images)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(reencode, stored, Form::stored)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

int main(int argc, char** argv) {
    sourceClip();  // made before timing
    const std::string tool = "ffmpegTool/iterations:1/real_time";
    varn::bench::compare("plainExport/58/iterations:1/real_time", tool);
    varn::bench::compare("reencode/images/iterations:1/real_time", tool);
    varn::bench::shareOf("pixel format round trip", "reencode/images/iterations:1/real_time",
                         "reencode/stored/iterations:1/real_time");
    return varn::bench::runWithRatios(argc, argv);
}
