#include "varn/core/WavReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "varn/platform/Files.h"

namespace varn {

namespace {

constexpr std::size_t kRiffHeaderBytes = 12;
constexpr std::size_t kChunkHeaderBytes = 8;
// A format chunk's fields end with the bit count at body offset 14.
constexpr std::size_t kFormatFieldBytes = 16;
constexpr int kDefaultBits = 16;
constexpr std::uint32_t kDefaultSampleRate = 16000;
constexpr int kDefaultChannels = 1;
constexpr std::size_t kReadGrowth = 32768;

std::uint16_t get16(const std::uint8_t* in) {
    return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

std::uint32_t get32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// The whole file, read straight into the storage that later holds the samples, so one hour of
// speech costs a single large allocation and no copy besides moving the samples to the front.
// `size` receives the number of bytes read.
std::vector<std::int16_t> readWhole(const std::string& path, std::size_t& size) {
    files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throwFileError(path, "open");
    struct stat info {};
    std::size_t expected = 0;
    if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) {
        expected = static_cast<std::size_t>(info.st_size);
    }
    // One spare unit, so a file that grew since fstat is noticed and read on.
    std::vector<std::int16_t> buffer(expected / 2 + 1);
    size = 0;
    for (;;) {
        if (size == buffer.size() * 2) buffer.resize(buffer.size() * 2 + kReadGrowth);
        auto* bytes = reinterpret_cast<char*>(buffer.data());
        const ssize_t n = ::read(fd.get(), bytes + size, buffer.size() * 2 - size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwFileError(path, "read");
        }
        if (n == 0) break;
        size += static_cast<std::size_t>(n);
    }
    return buffer;
}

}  // namespace

WavReader::WavError::WavError(std::string text) : Error(text), text_(std::move(text)) {}

WavReader::Audio WavReader::read(std::string_view path) {
    const std::string where(path);
    std::size_t size = 0;
    std::vector<std::int16_t> storage = readWhole(where, size);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(storage.data());

    if (size < kRiffHeaderBytes || std::memcmp(bytes, "RIFF", 4) != 0 ||
        std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        throw WavError("kein RIFF/WAV: " + where);
    }

    int bits = kDefaultBits;
    std::uint32_t sampleRate = kDefaultSampleRate;
    int channels = kDefaultChannels;
    // 64-bit offsets: a chunk size near 2^32 cannot wrap them.
    std::uint64_t pos = kRiffHeaderBytes;
    for (;;) {
        if (pos > size || size - pos < kChunkHeaderBytes)
            throw WavError("kein data-Chunk: " + where);
        const std::uint8_t* chunk = bytes + pos;
        const std::uint32_t chunkSize = get32(chunk + 4);
        const std::uint64_t body = pos + kChunkHeaderBytes;
        const std::uint64_t available = size - body;

        if (std::memcmp(chunk, "data", 4) == 0) {
            if (bits != 16) throw WavError(std::to_string(bits) + " bit statt 16: " + where);
            // The samples that are present, however large the chunk claims to be.
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunkSize, available) / 2);
            std::memmove(storage.data(), bytes + body, count * 2);
            storage.resize(count);
            if constexpr (std::endian::native != std::endian::little) {
                for (auto& sample : storage) {
                    const auto raw = static_cast<std::uint16_t>(sample);
                    sample = static_cast<std::int16_t>((raw >> 8) | (raw << 8));
                }
            }
            return Audio{std::move(storage), sampleRate, channels};
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // A format chunk cut off by the end of the file leaves no room for a data chunk.
            if (available < kFormatFieldBytes) throw WavError("kein data-Chunk: " + where);
            channels = get16(bytes + body + 2);
            sampleRate = get32(bytes + body + 4);
            bits = get16(bytes + body + 14);
        }
        pos = body + chunkSize + (chunkSize & 1);
    }
}

std::vector<std::int16_t> WavReader::read16kMono(std::string_view path) {
    Audio audio = read(path);
    if (audio.sampleRate != kSpeechSampleRate || audio.channels != 1) {
        throw WavError(std::to_string(audio.sampleRate) + " Hz / " +
                       std::to_string(audio.channels) +
                       " Kanäle statt 16 kHz mono: " + std::string(path));
    }
    return std::move(audio.samples);
}

}  // namespace varn
