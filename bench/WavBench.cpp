// Reading one hour of 16 kHz mono speech through the WAV reader, beside a plain read of the
// same file into memory (the floor the reader cannot beat).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "varn/core/WavReader.h"
#include "varn/core/WavWriter.h"
#include "varn/platform/Files.h"

namespace {

constexpr std::size_t kOneHourSamples = 16000 * 3600;

// One file for the whole run, removed when the process ends.
class HourFile {
public:
    HourFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "varn-wav-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        std::vector<std::int16_t> samples(kOneHourSamples);
        for (std::size_t k = 0; k < samples.size(); ++k) {
            samples[k] = static_cast<std::int16_t>((k * 7919) & 0xFFFF);
        }
        path_ = varn::WavWriter::write(samples, folder_ / "hour.wav", 16000).string();
    }
    ~HourFile() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::filesystem::path folder_;
    std::string path_;
};

const HourFile& hourFile() {
    static const HourFile file;
    return file;
}

// The whole file into memory through one plain read loop: the hour is larger than the bound of
// the product's whole-file reader.
std::string plainRead(const std::string& path) {
    const varn::files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw std::runtime_error("cannot open " + path);
    std::string bytes;
    char buffer[65536];
    for (ssize_t n = 0; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

void BM_PlainRead(benchmark::State& state) {
    const std::string& path = hourFile().path();
    for (auto _ : state) {
        std::string bytes = plainRead(path);
        benchmark::DoNotOptimize(bytes.data());
        state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(bytes.size()));
    }
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

void BM_Read16kMono(benchmark::State& state) {
    const std::string& path = hourFile().path();
    for (auto _ : state) {
        std::vector<std::int16_t> samples = varn::WavReader::read16kMono(path);
        benchmark::DoNotOptimize(samples.data());
        state.SetBytesProcessed(state.bytes_processed() +
                                static_cast<std::int64_t>(samples.size() * 2));
    }
}
BENCHMARK(BM_Read16kMono)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    varn::bench::compare("BM_Read16kMono", "BM_PlainRead");
    return varn::bench::runWithRatios(argc, argv);
}
