/*
 * Converts between WAV header fields and their bytes, without touching files. canonical() builds a
 * complete header for PCM data that follows directly, and sizePatches() gives just the two fields
 * that depend on the data length. For reading there are two ways: atFixedPositions() takes the
 * fields from the places where canonical() puts them, while startsRiffWave(), chunk() and
 * formatFields() let a caller walk through a file chunk by chunk.
 */
#include "varn/core/WavHeader.h"

#include <bit>
#include <cstring>

namespace varn {

namespace {

constexpr char kRiffTag[] = "RIFF";
constexpr char kWaveTag[] = "WAVE";
constexpr char kFormatTag[] = "fmt ";
constexpr char kDataTag[] = "data";
constexpr std::size_t kTagBytes = 4;
constexpr std::uint32_t kFormatChunkBytes = 16;
constexpr std::uint64_t kRiffSizeOffset = 4;
// These offsets count from the start of the file and must match where canonical() writes the two
// sizes.
constexpr std::uint64_t kDataSizeOffset = 40;

// The little-endian fields, byte by byte so the host's order never matters.
void putLittle16(std::uint8_t* out, std::uint16_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
}

void putLittle32(std::uint8_t* out, std::uint32_t value) {
    for (int k = 0; k < 4; ++k)
        out[k] = static_cast<std::uint8_t>(value >> (8 * k));
}

std::uint16_t little16(const std::uint8_t* in) {
    return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

// The bytes are widened before the shift, since a plain byte becomes a signed int and a high in[3]
// would be shifted into its sign bit.
std::uint32_t little32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// The array reference accepts only literals of four characters plus the terminator, so a tag of
// the wrong length does not compile. The caller makes sure that four bytes can be read.
bool tagAt(const std::uint8_t* in, const char (&tag)[kTagBytes + 1]) {
    return std::memcmp(in, tag, kTagBytes) == 0;
}

void putTag(std::uint8_t* out, const char (&tag)[kTagBytes + 1]) {
    std::memcpy(out, tag, kTagBytes);
}

}  // namespace

// Derives the byte rate and frame size from the other fields: 16000 Hz, 1 channel and 16 bits give
// 2 bytes a frame and 32000 bytes a second. The casts would cut larger values down without notice,
// so ranges are checked beforehand, as WavWriter::data does.
std::array<std::uint8_t, WavHeader::kCanonicalBytes> WavHeader::canonical() const {
    const auto bytesPerSample = static_cast<std::uint64_t>(bitsPerSample / 8);
    const auto frameBytes = static_cast<std::uint64_t>(channels) * bytesPerSample;
    std::array<std::uint8_t, kCanonicalBytes> out{};
    std::uint8_t* h = out.data();
    putTag(h, kRiffTag);
    putLittle32(h + 4, dataBytes + kRiffSizeExtra);
    putTag(h + 8, kWaveTag);
    putTag(h + 12, kFormatTag);
    putLittle32(h + 16, kFormatChunkBytes);
    putLittle16(h + 20, static_cast<std::uint16_t>(format));
    putLittle16(h + 22, static_cast<std::uint16_t>(channels));
    putLittle32(h + 24, sampleRate);
    putLittle32(h + 28, static_cast<std::uint32_t>(sampleRate * frameBytes));
    putLittle16(h + 32, static_cast<std::uint16_t>(frameBytes));
    putLittle16(h + 34, static_cast<std::uint16_t>(bitsPerSample));
    putTag(h + 36, kDataTag);
    putLittle32(h + 40, dataBytes);
    return out;
}

// The positions hold only when the format chunk comes first and the data chunk follows it
// directly; files with other chunks in between have to be walked with chunk().
std::optional<WavHeader> WavHeader::atFixedPositions(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kCanonicalBytes || !startsRiffWave(bytes)) return std::nullopt;
    const std::uint8_t* h = bytes.data();
    return WavHeader{little16(h + 22), little32(h + 24), little16(h + 34), little32(h + 40),
                     little16(h + 20)};
}

// For a header already written when the final length becomes known: 32000 data bytes put 32000 at
// offset 40 and the same plus kRiffSizeExtra at offset 4.
std::array<WavHeader::Patch, 2> WavHeader::sizePatches(std::uint32_t dataBytes) {
    std::array<Patch, 2> patches{Patch{kRiffSizeOffset, {}}, Patch{kDataSizeOffset, {}}};
    putLittle32(patches[0].bytes.data(), dataBytes + kRiffSizeExtra);
    putLittle32(patches[1].bytes.data(), dataBytes);
    return patches;
}

bool WavHeader::startsRiff(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kTagBytes && tagAt(bytes.data(), kRiffTag);
}

bool WavHeader::startsRiffWave(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kLeadBytes && startsRiff(bytes) && tagAt(bytes.data() + 8, kWaveTag);
}

// An unknown tag leaves the kind at its default, so the caller can skip the chunk by its size. The
// size is what the file declares and is not compared with the bytes at hand.
std::optional<WavHeader::Chunk> WavHeader::chunk(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kChunkHeaderBytes) return std::nullopt;
    Chunk found;
    if (tagAt(bytes.data(), kFormatTag)) {
        found.kind = Chunk::Kind::format;
    } else if (tagAt(bytes.data(), kDataTag)) {
        found.kind = Chunk::Kind::data;
    }
    found.size = little32(bytes.data() + kTagBytes);
    return found;
}

// Offsets count from the chunk's body: channels at 2, rate at 4, bits at 14. The derived byte rate
// and frame size in between are passed over.
std::optional<WavHeader::Format> WavHeader::formatFields(std::span<const std::uint8_t> body) {
    if (body.size() < kFormatFieldBytes) return std::nullopt;
    return Format{little16(body.data() + 2), little32(body.data() + 4), little16(body.data() + 14)};
}

void WavHeader::writeSamples(std::span<const std::int16_t> samples, std::uint8_t* out) {
    if constexpr (std::endian::native == std::endian::little) {
        // An empty span may have a null pointer, which memcpy must not get even for zero bytes.
        if (!samples.empty()) std::memcpy(out, samples.data(), samples.size_bytes());
    } else {
        for (std::size_t k = 0; k < samples.size(); ++k)
            putLittle16(out + 2 * k, static_cast<std::uint16_t>(samples[k]));
    }
}

// Expects samples copied raw from a file and fixes them in place: the bytes 01 02 mean 513, but a
// big-endian host would read 258. On little-endian hosts it does nothing.
void WavHeader::samplesToHostOrder(std::span<std::int16_t> samples) {
    if constexpr (std::endian::native != std::endian::little) {
        for (std::int16_t& sample : samples) {
            std::uint8_t bytes[2];
            std::memcpy(bytes, &sample, 2);
            sample = static_cast<std::int16_t>(little16(bytes));
        }
    }
}

}  // namespace varn
