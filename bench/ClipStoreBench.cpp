// The clip library's two heavy reads beside their floors: `list()` over 200 packages whose files
// have settled (each manifest and seal stat'ed and taken from the store's memory while
// unchanged, its lock mark tested) beside reading and parsing the same manifests with plain
// nlohmann; and `sha256Hex` of a 1 GB
// file in 1 MiB blocks beside the `sha256sum` tool hashing the same file from the page cache.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "RatioReporter.h"
#include "varn/clips/ClipStore.h"
#include "varn/clips/FileIdentity.h"
#include "varn/core/JournalKeyStore.h"
#include "varn/platform/Crypto.h"
#include "varn/platform/Files.h"
#include "varn/platform/Json.h"
#include "varn/platform/Uuid.h"
#include "varn/testing/ClipFixtures.h"
#include "varn/testing/TestKeys.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPackages = 200;
constexpr int kCursorSamples = 1800;  // 30 s at 60 Hz
constexpr std::size_t kDigestBytes = std::size_t{1} << 30;

struct Library {
    Library() {
        std::string pattern = (fs::temp_directory_path() / "varn-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
        store.emplace(folder / "Clips", varn::testing::freshKey());
        for (int i = 0; i < kPackages; ++i) {
            const std::string id = varn::uuid::v4();
            varn::ClipManifest::Fields fields = varn::testing::clipFields(
                id, varn::MeetingPrivacyProfile::privat, varn::testing::kClipCreated + i);
            fields.duration = 30;
            fields.pixelWidth = 1920;
            fields.pixelHeight = 1080;
            fields.autoZoomOnClick = true;
            fields.title = "Clip " + std::to_string(i);
            varn::ClipManifest manifest(std::move(fields));
            for (int k = 0; k < kCursorSamples; ++k) {
                const double t = k / 60.0;
                manifest.cursor.push_back({.time = t, .point = {0.5 + 0.4 * std::sin(t), 0.5}});
            }
            varn::testing::finishedClip(*store, manifest);
        }
        // Until their change times settle the store reads the files at every call, as it must;
        // the listing is timed once it may remember them.
        std::this_thread::sleep_for(
            std::chrono::duration<double>(varn::FileIdentity::kSettleSeconds + 0.5));
    }
    ~Library() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path folder;
    std::optional<varn::ClipStore> store;
};

Library& library() {
    static Library shared;
    return shared;
}

const fs::path& bigFile() {
    static const fs::path path = [] {
        const fs::path file = library().folder / "big.bin";
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>(i * 2654435761u >> 24);
        for (std::size_t written = 0; written < kDigestBytes; written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        return file;
    }();
    return path;
}

void BM_List(benchmark::State& state) {
    const auto& store = *library().store;
    // Warm: the store has listed the library once before.
    if (store.list().size() != kPackages) state.SkipWithError("wrong count");
    for (auto _ : state) {
        auto packages = store.list();
        if (packages.size() != kPackages) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(packages);
    }
}
BENCHMARK(BM_List)->Unit(benchmark::kMillisecond);

void BM_ReadAndParseManifests(benchmark::State& state) {
    const auto& root = library().store->root();
    for (auto _ : state) {
        std::size_t parsed = 0;
        for (const auto& entry : fs::directory_iterator(root)) {
            if (entry.path().extension() != ".varnclip") continue;
            auto value =
                varn::json::parse(varn::files::readRegularFile(entry.path() / "manifest.json"));
            if (value) ++parsed;
            benchmark::DoNotOptimize(value);
        }
        if (parsed != kPackages) state.SkipWithError("wrong count");
    }
}
BENCHMARK(BM_ReadAndParseManifests)->Unit(benchmark::kMillisecond);

void BM_Sha256HexOneGigabyte(benchmark::State& state) {
    const auto& file = bigFile();
    for (auto _ : state) {
        auto digest = varn::crypto::sha256Hex(file);
        if (!digest) state.SkipWithError("no digest");
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_Sha256HexOneGigabyte)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Sha256sumOneGigabyte(benchmark::State& state) {
    const std::string command = "sha256sum '" + bigFile().string() + "' > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
    }
}
BENCHMARK(BM_Sha256sumOneGigabyte)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    varn::bench::compare("BM_List", "BM_ReadAndParseManifests");
    varn::bench::compare("BM_Sha256HexOneGigabyte/iterations:3",
                         "BM_Sha256sumOneGigabyte/iterations:3");
    return varn::bench::runWithRatios(argc, argv);
}
