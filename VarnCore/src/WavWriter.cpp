/*
 * Turns 16-bit samples into a complete WAV file in memory or on disk. data() checks that the
 * header can hold the values, then places the samples right behind it; write() stores that result
 * as mono, and readHeader() reads such a header back.
 */
#include "varn/core/WavWriter.h"

#include <algorithm>
#include <limits>

#include "varn/platform/Files.h"

namespace varn {

namespace {

constexpr int kBitsPerSample = 16;
constexpr std::int64_t kMaxChannels = 32767;
// The byte rate is twice this product at 16 bits, so staying below 2^31 keeps it within its 32-bit
// field.
constexpr std::int64_t kMaxRateTimesChannels = std::int64_t{1} << 31;  // exclusive
constexpr std::uint64_t kMaxRiffSize = std::uint64_t{1} << 32;         // exclusive

}  // namespace

WavWriter::Failure::Failure(Code code)
    : Error("WAV-Kopf kann Kanäle, Abtastrate oder Datenmenge nicht fassen"), code_(code) {}

Bytes WavWriter::data(std::span<const std::int16_t> samples, int sampleRate, int channels) {
    const std::int64_t rateTimesChannels = std::int64_t{sampleRate} * channels;
    const std::uint64_t dataBytes = std::uint64_t{samples.size()} * 2;
    // samples.size() is tested by itself because doubling a huge count could wrap around and make
    // dataBytes look small.
    if (channels < 0 || channels > kMaxChannels || sampleRate < 0 ||
        rateTimesChannels >= kMaxRateTimesChannels || samples.size() > kMaxRiffSize / 2 ||
        dataBytes + WavHeader::kRiffSizeExtra >= kMaxRiffSize) {
        throw Failure(Failure::Code::formatOutOfRange);
    }

    Bytes out(kHeaderBytes + dataBytes);
    const WavHeader header{channels, static_cast<std::uint32_t>(sampleRate), kBitsPerSample,
                           static_cast<std::uint32_t>(dataBytes), WavHeader::kPcmFormat};
    const auto head = header.canonical();
    std::copy(head.begin(), head.end(), out.begin());
    WavHeader::writeSamples(samples, out.data() + kHeaderBytes);
    return out;
}

std::filesystem::path WavWriter::write(std::span<const std::int16_t> samples,
                                       const std::filesystem::path& path, int sampleRate) {
    // data() runs before the file is touched, so values out of range throw and leave an existing
    // file as it was.
    files::writeAtomically(path, data(samples, sampleRate, 1));
    return path;
}

std::optional<WavWriter::Header> WavWriter::readHeader(std::string_view bytes) {
    return WavHeader::atFixedPositions(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::optional<WavWriter::Header> WavWriter::readHeader(const Bytes& bytes) {
    return WavHeader::atFixedPositions(bytes);
}

}  // namespace varn
