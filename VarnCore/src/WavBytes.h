// The little-endian fields of a WAV header, read and written byte by byte so the host's byte
// order never matters; the reader and the writer share them to agree on every field.
#pragma once

#include <cstdint>

namespace varn::wav {

inline void put16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put32(std::uint8_t* out, std::uint32_t value) {
    for (int k = 0; k < 4; ++k)
        out[k] = static_cast<std::uint8_t>(value >> (8 * k));
}

inline std::uint16_t get16(const std::uint8_t* in) {
    return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

inline std::uint32_t get32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

}  // namespace varn::wav
