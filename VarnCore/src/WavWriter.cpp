#include "varn/core/WavWriter.h"

#include <bit>
#include <cstring>
#include <limits>

#include "varn/platform/Files.h"

namespace varn {

namespace {

constexpr std::uint32_t kFormatChunkBytes = 16;
constexpr std::uint16_t kPcmFormat = 1;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::int64_t kMaxChannels = 32767;
constexpr std::int64_t kMaxRateTimesChannels = std::int64_t{1} << 31;  // exclusive
constexpr std::uint64_t kMaxRiffSize = std::uint64_t{1} << 32;         // exclusive

void put16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* out, std::uint32_t value) {
    for (int k = 0; k < 4; ++k)
        out[k] = static_cast<std::uint8_t>(value >> (8 * k));
}

std::uint16_t get16(const std::uint8_t* in) {
    return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

std::uint32_t get32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

}  // namespace

WavWriter::Failure::Failure(Code code)
    : Error("WAV-Kopf kann Kanäle, Abtastrate oder Datenmenge nicht fassen"), code_(code) {}

Bytes WavWriter::data(std::span<const std::int16_t> samples, int sampleRate, int channels) {
    const std::int64_t rateTimesChannels = std::int64_t{sampleRate} * channels;
    const std::uint64_t dataBytes = std::uint64_t{samples.size()} * 2;
    if (channels < 0 || channels > kMaxChannels || sampleRate < 0 ||
        rateTimesChannels >= kMaxRateTimesChannels || samples.size() > kMaxRiffSize / 2 ||
        dataBytes + 36 >= kMaxRiffSize) {
        throw Failure(Failure::Code::formatOutOfRange);
    }

    Bytes out(kHeaderBytes + dataBytes);
    std::uint8_t* h = out.data();
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, static_cast<std::uint32_t>(dataBytes + 36));
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put32(h + 16, kFormatChunkBytes);
    put16(h + 20, kPcmFormat);
    put16(h + 22, static_cast<std::uint16_t>(channels));
    put32(h + 24, static_cast<std::uint32_t>(sampleRate));
    put32(h + 28, static_cast<std::uint32_t>(rateTimesChannels * 2));
    put16(h + 32, static_cast<std::uint16_t>(channels * 2));
    put16(h + 34, kBitsPerSample);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, static_cast<std::uint32_t>(dataBytes));

    std::uint8_t* body = h + kHeaderBytes;
    if constexpr (std::endian::native == std::endian::little) {
        if (!samples.empty()) std::memcpy(body, samples.data(), dataBytes);
    } else {
        for (std::size_t k = 0; k < samples.size(); ++k) {
            put16(body + 2 * k, static_cast<std::uint16_t>(samples[k]));
        }
    }
    return out;
}

std::filesystem::path WavWriter::write(std::span<const std::int16_t> samples,
                                       const std::filesystem::path& path, int sampleRate) {
    files::writeAtomically(path, data(samples, sampleRate, 1));
    return path;
}

std::optional<WavWriter::Header> WavWriter::readHeader(std::string_view bytes) {
    if (bytes.size() < kHeaderBytes) return std::nullopt;
    if (bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") return std::nullopt;
    const auto* h = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return Header{get16(h + 22), get32(h + 24), get16(h + 34), get32(h + 40), get16(h + 20)};
}

std::optional<WavWriter::Header> WavWriter::readHeader(const Bytes& bytes) {
    return readHeader(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace varn
