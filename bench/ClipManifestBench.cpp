// Decoding and encoding the manifest of a 30-minute clip (cursor sampled at 60 Hz, clicks,
// drawn marks and camera changes), beside a plain nlohmann parse and pretty dump of the same
// bytes: the floor that the strict reader and the clip writer cannot beat. Encoding builds the
// JSON tree from the record first, which the plain dump of a ready tree does not.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cmath>
#include <string>

#include "RatioReporter.h"
#include "varn/clips/ClipJSONCoder.h"
#include "varn/clips/ClipManifest.h"
#include "varn/testing/ClipFixtures.h"

namespace {

constexpr double kSeconds = 30 * 60;
constexpr int kCursorRate = 60;

varn::ClipManifest thirtyMinutes() {
    // Every optional part present: camera, both audio tracks, transcript, title.
    varn::ClipManifest::Fields fields = varn::testing::clipFields();
    fields.duration = kSeconds;
    fields.pixelWidth = 1920;
    fields.pixelHeight = 1080;
    fields.audio = {.microphone = true, .systemAudio = true};
    fields.camera = varn::ClipCameraTrack(varn::CameraBoxLayout{});
    fields.transcript = varn::ClipTranscriptState::ready;
    fields.autoZoomOnClick = true;
    fields.studioStyle = varn::ClipStudioStyle::obsidian;
    fields.title = "Quartalszahlen / Entwurf";
    varn::ClipManifest manifest(std::move(fields));
    const int samples = static_cast<int>(kSeconds) * kCursorRate;
    manifest.cursor.reserve(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        const double t = i / static_cast<double>(kCursorRate);
        manifest.cursor.push_back(
            {.time = t, .point = {0.5 + 0.4 * std::sin(t / 7), 0.5 + 0.4 * std::cos(t / 11)}});
    }
    for (int i = 0; i < 600; ++i) {
        manifest.clicks.push_back(
            {.time = i * 3.0, .point = {0.3, 0.6}, .button = varn::ClickEvent::Button::left});
    }
    std::vector<varn::ClipMark> marks;
    for (int i = 0; i < 120; ++i) {
        std::vector<varn::Point> path;
        for (int k = 0; k < 40; ++k)
            path.push_back({k / 40.0, i / 120.0});
        marks.push_back(varn::ClipMark::Stroke{path});
        if (i % 10 == 9) marks.clear();
        manifest.drawing.record(marks, i * 15.0);
    }
    manifest.markers = manifest.drawing.markers();
    for (int i = 1; i < 60; ++i) {
        varn::CameraBoxLayout layout;
        layout.center = {i % 2 == 0 ? 0.1 : 0.9, 0.8};
        manifest.camera->set(layout, i * 30.0, varn::ClipCameraTrack::Transition::animated);
    }
    return manifest;
}

const std::string& bytes() {
    static const std::string text = varn::ClipJSONCoder::encode(thirtyMinutes().toJson());
    return text;
}

void BM_ClipManifestDecode(benchmark::State& state) {
    for (auto _ : state) {
        varn::ClipManifest manifest =
            varn::ClipManifest::fromJson(varn::ClipJSONCoder::parse(bytes()));
        benchmark::DoNotOptimize(manifest.cursor.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes().size()));
}
BENCHMARK(BM_ClipManifestDecode)->Unit(benchmark::kMillisecond);

void BM_PlainParse(benchmark::State& state) {
    for (auto _ : state) {
        varn::Json value = varn::Json::parse(bytes());
        benchmark::DoNotOptimize(value.size());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes().size()));
}
BENCHMARK(BM_PlainParse)->Unit(benchmark::kMillisecond);

void BM_ClipManifestEncode(benchmark::State& state) {
    const varn::ClipManifest manifest = thirtyMinutes();
    for (auto _ : state) {
        std::string text = varn::ClipJSONCoder::encode(manifest.toJson());
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes().size()));
}
BENCHMARK(BM_ClipManifestEncode)->Unit(benchmark::kMillisecond);

void BM_PlainDump(benchmark::State& state) {
    const varn::Json value = varn::Json::parse(bytes());
    for (auto _ : state) {
        std::string text = value.dump(2);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes().size()));
}
BENCHMARK(BM_PlainDump)->Unit(benchmark::kMillisecond);

// Both directions, as a store rewrite does them: read the file, write it back.
void BM_ClipManifestRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        const varn::ClipManifest manifest =
            varn::ClipManifest::fromJson(varn::ClipJSONCoder::parse(bytes()));
        std::string text = varn::ClipJSONCoder::encode(manifest.toJson());
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes().size()));
}
BENCHMARK(BM_ClipManifestRoundTrip)->Unit(benchmark::kMillisecond);

void BM_PlainRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        const varn::Json value = varn::Json::parse(bytes());
        std::string text = value.dump(2);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes().size()));
}
BENCHMARK(BM_PlainRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Keep freed memory in the heap: otherwise every iteration hands its 15 MB buffers back to
    // the system and faults them in again, which on a virtual machine costs more than the JSON
    // work being measured, and costs one side more than the other.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    varn::bench::compare("BM_ClipManifestDecode", "BM_PlainParse");
    varn::bench::compare("BM_ClipManifestEncode", "BM_PlainDump");
    varn::bench::compare("BM_ClipManifestRoundTrip", "BM_PlainRoundTrip");
    return varn::bench::runWithRatios(argc, argv);
}
