// Test support: saved meeting track files written byte by byte, so a test can shape every
// header field, and sidecars beside them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "varn/testing/Sandbox.h"

namespace varn::testing {

struct WavShape {
    std::uint16_t channels = 1;
    std::uint32_t rate = 16000;
    std::uint16_t bits = 16;
    std::optional<std::uint32_t> dataSize{};  // no value: the true size
    std::string between{};                    // raw chunks between "fmt " and "data"
};

inline void putLittle(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

inline std::string sampleBytes(std::span<const std::int16_t> samples) {
    std::string out;
    out.reserve(samples.size() * 2);
    for (const std::int16_t sample : samples)
        putLittle(out, static_cast<std::uint16_t>(sample), 2);
    return out;
}

inline std::string wavBytes(std::span<const std::int16_t> samples, const WavShape& shape = {}) {
    const std::string data = sampleBytes(samples);
    std::string out = "RIFF";
    putLittle(out, static_cast<std::uint32_t>(36 + shape.between.size() + data.size()), 4);
    out += "WAVEfmt ";
    putLittle(out, 16, 4);
    putLittle(out, 1, 2);
    putLittle(out, shape.channels, 2);
    putLittle(out, shape.rate, 4);
    putLittle(out, shape.rate * shape.channels * shape.bits / 8, 4);
    putLittle(out, static_cast<std::uint32_t>(shape.channels * shape.bits / 8), 2);
    putLittle(out, shape.bits, 2);
    out += shape.between;
    out += "data";
    putLittle(out, shape.dataSize.value_or(static_cast<std::uint32_t>(data.size())), 4);
    return out + data;
}

// Sample i is start + i (wrapping), so a read shows which samples it returned.
inline std::vector<std::int16_t> ramp(std::size_t count, int start = 0) {
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(start + static_cast<int>(i)));
    return samples;
}

// A track file and, when given, its sidecar text ("<stem>.timeline.json").
inline void writeTrack(const std::filesystem::path& file, std::span<const std::int16_t> samples,
                       const std::optional<std::string>& sidecar = std::nullopt,
                       const WavShape& shape = {}) {
    writeFile(file, wavBytes(samples, shape));
    if (sidecar) {
        std::filesystem::path timeline = file;
        timeline.replace_filename(file.stem().string() + ".timeline.json");
        writeFile(timeline, *sidecar);
    }
}

}  // namespace varn::testing
