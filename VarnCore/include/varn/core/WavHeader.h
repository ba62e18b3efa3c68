// The RIFF/WAVE header of 16-bit PCM audio, the one place that knows its bytes: the canonical
// 44-byte header (WavWriter's files, the recording spool's), the two sizes a finished spool
// file has patched in, reading that header at its fixed positions, and the pieces every
// chunk-walking reader takes its fields from (the leading bytes, chunk headers, the format
// chunk). What a reader accepts stays with the reader (WavReader, TrackAudio); how the bytes
// say it lives here. Every integer is little-endian whatever the host's order, the samples of
// the data chunk too. Plain values and pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace varn {

struct WavHeader {
    static constexpr std::size_t kCanonicalBytes = 44;
    // "RIFF", the RIFF size, "WAVE".
    static constexpr std::size_t kLeadBytes = 12;
    // A chunk's identifier and its 32-bit size.
    static constexpr std::size_t kChunkHeaderBytes = 8;
    // A format chunk's fields end with the bit count at body offset 14.
    static constexpr std::size_t kFormatFieldBytes = 16;
    // What the RIFF size counts beyond the data in a canonical header.
    static constexpr std::uint32_t kRiffSizeExtra = 36;
    static constexpr int kPcmFormat = 1;

    int channels = 0;
    std::uint32_t sampleRate = 0;
    int bitsPerSample = 0;
    std::uint32_t dataBytes = 0;
    int format = 0;
    bool operator==(const WavHeader&) const = default;

    // "RIFF", dataBytes + 36, "WAVE", a 16-byte "fmt " chunk (format, channels, rate, byte rate,
    // block align, bits), "data", dataBytes. Each field is cut to its width; the caller keeps
    // the values inside them (WavWriter::data checks).
    std::array<std::uint8_t, kCanonicalBytes> canonical() const;

    // A canonical header's fields read where they stand: format at 20, channels at 22, rate at
    // 24, bits at 34, data bytes at 40. No value for fewer than 44 bytes or without "RIFF" at 0
    // and "WAVE" at 8; the chunk identifiers are not looked at.
    static std::optional<WavHeader> atFixedPositions(std::span<const std::uint8_t> bytes);

    // Four bytes written at an offset of a file that starts with a canonical header.
    struct Patch {
        std::uint64_t offset = 0;
        std::array<std::uint8_t, 4> bytes{};
    };
    // What finishing a file writes once its data size is known: the RIFF size
    // (dataBytes + 36) at 4, then the data size at 40.
    static std::array<Patch, 2> sizePatches(std::uint32_t dataBytes);

    // --- The pieces of a chunk walk ---

    // Whether the bytes begin with "RIFF" (the size and "WAVE" after it not looked at).
    static bool startsRiff(std::span<const std::uint8_t> bytes);
    // Whether they begin with "RIFF", any size and "WAVE".
    static bool startsRiffWave(std::span<const std::uint8_t> bytes);

    struct Chunk {
        enum class Kind { format, data, other };
        Kind kind = Kind::other;
        std::uint32_t size = 0;
        // The body and the pad byte that follows a body of odd size: where the next chunk's
        // header starts, counted from the end of this one's.
        std::uint64_t paddedSize() const { return std::uint64_t{size} + (size & 1); }
    };
    // The chunk header the bytes begin with; no value for fewer than 8 bytes.
    static std::optional<Chunk> chunk(std::span<const std::uint8_t> bytes);

    // The fields of a format chunk whose body the bytes begin with: channels at 2, rate at 4,
    // bits at 14; the format tag is not looked at. No value for fewer than 16 bytes.
    struct Format {
        int channels = 0;
        std::uint32_t sampleRate = 0;
        int bitsPerSample = 0;
    };
    static std::optional<Format> formatFields(std::span<const std::uint8_t> body);

    // --- The data chunk's samples ---

    // Writes the samples as 16-bit little-endian bytes (2 × size of them) at `out`.
    static void writeSamples(std::span<const std::int16_t> samples, std::uint8_t* out);
    // Turns samples copied raw out of a file into the host's order (nothing to do on
    // little-endian hosts).
    static void samplesToHostOrder(std::span<std::int16_t> samples);
};

}  // namespace varn
