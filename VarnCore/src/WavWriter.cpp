#include "varn/core/WavWriter.h"

#include <bit>
#include <cstring>
#include <limits>

#include "WavBytes.h"
#include "varn/platform/Files.h"

namespace varn {

namespace {

constexpr std::uint32_t kFormatChunkBytes = 16;
constexpr std::uint16_t kPcmFormat = 1;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::int64_t kMaxChannels = 32767;
constexpr std::int64_t kMaxRateTimesChannels = std::int64_t{1} << 31;  // exclusive
constexpr std::uint64_t kMaxRiffSize = std::uint64_t{1} << 32;         // exclusive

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
    wav::put32(h + 4, static_cast<std::uint32_t>(dataBytes + 36));
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    wav::put32(h + 16, kFormatChunkBytes);
    wav::put16(h + 20, kPcmFormat);
    wav::put16(h + 22, static_cast<std::uint16_t>(channels));
    wav::put32(h + 24, static_cast<std::uint32_t>(sampleRate));
    wav::put32(h + 28, static_cast<std::uint32_t>(rateTimesChannels * 2));
    wav::put16(h + 32, static_cast<std::uint16_t>(channels * 2));
    wav::put16(h + 34, kBitsPerSample);
    std::memcpy(h + 36, "data", 4);
    wav::put32(h + 40, static_cast<std::uint32_t>(dataBytes));

    std::uint8_t* body = h + kHeaderBytes;
    if constexpr (std::endian::native == std::endian::little) {
        if (!samples.empty()) std::memcpy(body, samples.data(), dataBytes);
    } else {
        for (std::size_t k = 0; k < samples.size(); ++k) {
            wav::put16(body + 2 * k, static_cast<std::uint16_t>(samples[k]));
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
    return Header{wav::get16(h + 22), wav::get32(h + 24), wav::get16(h + 34), wav::get32(h + 40),
                  wav::get16(h + 20)};
}

std::optional<WavWriter::Header> WavWriter::readHeader(const Bytes& bytes) {
    return readHeader(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace varn
