// Re-transcription of a two-hour meeting (both tracks, one-hour files with sidecars) with a
// recogniser that returns nothing, beside a plain sequential read of the same files in chunks of
// the same size: the floor that reading, cutting and bookkeeping add to. The peak of live heap
// bytes during a run is reported beside the size of one 9 s chunk, which it should stay near
// whatever the meeting's length.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "varn/capture/MeetingAudioRecovery.h"
#include "varn/platform/Files.h"

namespace {

// Bytes requested through operator new and not yet deleted, across all threads; the size prefixes
// and direct malloc calls are not counted. The peak only rises in allocate and is set back by
// BM_Retranscribe before each run.
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

// Each block carries its size in front, so delete knows what leaves the heap.
constexpr std::size_t kPrefix = alignof(std::max_align_t);

// The prefix is as long as the strictest fundamental alignment, so the pointer handed out stays as
// well aligned as malloc's own. With a 16-byte prefix, a request for 100 bytes takes 116 from
// malloc and counts as 100.
void* allocate(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kPrefix));
    if (block == nullptr) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    const std::int64_t now = liveBytes += static_cast<std::int64_t>(size);
    std::int64_t peak = peakBytes.load();
    // A failed exchange reloads peak, so the loop ends once this thread has stored its value or
    // another has stored one at least as high.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return block + kPrefix;
}

// Takes only pointers that came from allocate, because it reads the size in front of them; null is
// ignored, as delete requires.
void release(void* p) {
    if (p == nullptr) return;
    auto* block = static_cast<unsigned char*>(p) - kPrefix;
    liveBytes -= static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(block));
    std::free(block);
}

}  // namespace

// Replacements must stand in the global namespace, hence the break in the unnamed one. They belong
// together: a delete left at its default would pass free a pointer that lies behind the prefix.
void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
// The sized forms ignore the size they are given, since the prefix already holds it.
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}

namespace {

constexpr std::int64_t kRate = 16000;
constexpr std::int64_t kHourSamples = kRate * 3600;
// 9 s of 16-bit mono at 16000 samples per second: 288,000 bytes.
constexpr std::size_t kChunkBytes = 9 * kRate * 2;  // one chunk of the default cutter

// Two tracks of two one-hour files each, written once per process and removed at its end.
// The signal alternates 2.7 s of noisy speech level with 0.4 s of near silence, so the cutter
// finds pauses as in real speech.
class TwoHourMeeting {
public:
    TwoHourMeeting()
        : meeting{
              .id = "bench-1",
              .profile = varn::MeetingPrivacyProfile::privat,
              .consent = varn::ConsentRecord(varn::RecordingMode::consentAudio, 1.7e9,
                                             varn::ConsentRecord::Channel::verbal, std::nullopt),
              .owner = varn::Attendee("Mara")} {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "varn-recovery-XXXXXX").string();
        // mkdtemp replaces the X's in place, so the pattern must be a writable string, and it
        // holds the real path afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root = pattern;
        // The recovery code itself names the folder, so the files lie where retranscribe is
        // pointed.
        const auto directory = varn::MeetingAudioRecovery::directory(meeting, root);
        // A fixed seed gives the same samples in every process, so runs stay comparable.
        std::uint32_t noise = 12345;
        for (const char* track : {"mic", "system"}) {
            for (int hour = 0; hour < 2; ++hour) {
                const auto folder = directory / track;
                std::filesystem::create_directories(folder);
                const auto name = "rec-2025010" + std::to_string(hour) + "-000000-bench";
                const auto file = folder / (name + ".wav");
                files.push_back(file);
                std::ofstream out(file, std::ios::binary);
                const std::int64_t bytes = kHourSamples * 2;
                out.write("RIFF", 4);
                // The RIFF size leaves out its own first 8 bytes: 36 for the rest of the 44-byte
                // header plus 115,200,000 of samples, which fits in 32 bits.
                put(out, static_cast<std::uint32_t>(36 + bytes));
                out.write("WAVEfmt ", 8);
                // The format block: 16 bytes long, PCM, one channel, the sample rate, bytes per
                // second, bytes per frame, bits per sample.
                put(out, 16);
                put16(out, 1);
                put16(out, 1);
                put(out, kRate);
                put(out, kRate * 2);
                put16(out, 2);
                put16(out, 16);
                out.write("data", 4);
                put(out, static_cast<std::uint32_t>(bytes));
                // Written one second at a time, so making an hour of audio needs a buffer of only
                // 32,000 bytes.
                std::vector<std::int16_t> block(kRate);
                for (std::int64_t second = 0; second < 3600; ++second) {
                    for (std::int64_t i = 0; i < kRate; ++i) {
                        noise = noise * 1664525u + 1013904223u;
                        // Position within a 3.1 s cycle of 49,600 samples, counted from the start
                        // of the file so that it runs on across blocks. The first 43,200 samples
                        // are loud, the other 6,400 quiet.
                        const std::int64_t at = (second * kRate + i) % (31 * kRate / 10);
                        const int level = at < 27 * kRate / 10 ? 4000 : 20;
                        // The top 16 bits of the noise, reduced to 0..3999 when loud and 0..19
                        // when quiet, so samples are never negative and fit in 16 bits.
                        block[static_cast<std::size_t>(i)] =
                            static_cast<std::int16_t>(static_cast<int>(noise >> 16) % level);
                    }
                    out.write(reinterpret_cast<const char*>(block.data()),
                              static_cast<std::streamsize>(block.size() * 2));
                }
                // The sidecar shares the recording's base name and puts its first sample at 0 s or
                // 3600 s, so the second hour follows the first without a gap. The temporary stream
                // is closed at the end of the statement.
                std::ofstream(folder / (name + ".timeline.json"))
                    << R"({"sections":[{"sample":0,"t":)" << hour * 3600 << "}]}";
            }
        }
    }
    ~TwoHourMeeting() {
        // With an error code a failed removal does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    varn::Meeting meeting;
    std::filesystem::path root;
    std::vector<std::filesystem::path> files;

private:
    // Writes the low four bytes, lowest first, as WAV expects: 16 becomes 10 00 00 00 in hex.
    static void put(std::ofstream& out, std::int64_t value) {
        for (int i = 0; i < 4; ++i)
            out.put(static_cast<char>((value >> (8 * i)) & 0xff));
    }
    static void put16(std::ofstream& out, int value) {
        out.put(static_cast<char>(value & 0xff));
        out.put(static_cast<char>((value >> 8) & 0xff));
    }
};

// The first caller pays for writing about 460 MB, so benchmarks call this before their timing
// loop.
const TwoHourMeeting& twoHours() {
    static const TwoHourMeeting meeting;
    return meeting;
}

void BM_SequentialRead(benchmark::State& state) {
    const auto& fixture = twoHours();
    std::vector<char> buffer(kChunkBytes);
    for (auto _ : state) {
        std::int64_t total = 0;
        for (const auto& file : fixture.files) {
            const varn::files::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
            ssize_t got = 0;
            while ((got = ::read(fd.get(), buffer.data(), buffer.size())) > 0)
                total += got;
        }
        benchmark::DoNotOptimize(total);
        // Added up over the iterations, because the setter replaces the earlier value.
        state.SetBytesProcessed(state.bytes_processed() + total);
    }
}
BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond);

void BM_Retranscribe(benchmark::State& state) {
    const auto& fixture = twoHours();
    std::int64_t chunks = 0;
    std::int64_t peak = 0;
    for (auto _ : state) {
        // Whatever is live already, the fixture included, is the baseline and is subtracted from
        // the peak below.
        const std::int64_t before = liveBytes.load();
        peakBytes = before;
        // Reset for each run, so the counter reports the chunks of one pass and not their sum.
        chunks = 0;
        const auto outcome = varn::MeetingAudioRecovery::retranscribe(
            fixture.meeting, fixture.root, varn::MeetingAudioRecovery::Recognition::onDevice,
            varn::PauseCutter(), nullptr, [&](std::span<const std::int16_t>) {
                ++chunks;
                return std::string();
            });
        benchmark::DoNotOptimize(outcome.seconds);
        // Keeps the highest growth of any iteration.
        peak = std::max(peak, peakBytes.load() - before);
    }
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
    // A value of 1 means that the heap grew by 288,000 bytes at its highest point.
    state.counters["peak_per_chunk"] = static_cast<double>(peak) / kChunkBytes;
}
BENCHMARK(BM_Retranscribe)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Both names must match the registered benchmark functions.
    varn::bench::compare("BM_Retranscribe", "BM_SequentialRead");
    return varn::bench::runWithRatios(argc, argv);
}
