/*
 * Checks the byte-level pieces of the WAV header that reading and writing share: building the
 * 44-byte header, patching its two size fields once the length is known, parsing single chunks and
 * format fields, and converting samples to and from file order. Inputs are literal bytes, so a
 * mistake in byte order cannot cancel itself out between writer and reader.
 */
#include "varn/core/WavHeader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace varn {
namespace {

using Chunk = WavHeader::Chunk;

// The span does not own its bytes: the text must outlive it. A temporary string lasts until the
// end of the full expression, which is enough for the calls below.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(WavHeaderTest, TheSpoolsSizePatchGivesTheHeaderTheWriterWouldWrite) {
    const WavHeader finished{1, 16000, 16, 32000, WavHeader::kPcmFormat};
    WavHeader recording = finished;
    // A recording starts with size 0; applying both patches must give the same bytes as a header
    // written with the final size.
    recording.dataBytes = 0;
    auto patched = recording.canonical();
    for (const WavHeader::Patch& patch : WavHeader::sizePatches(finished.dataBytes))
        std::memcpy(patched.data() + patch.offset, patch.bytes.data(), patch.bytes.size());
    EXPECT_EQ(patched, finished.canonical());
    EXPECT_EQ(WavHeader::atFixedPositions(patched), finished);

    // The first field counts the data plus 36 header bytes: 0x01020304 + 36 = 0x01020328, stored
    // low byte first as 28 03 02 01.
    const auto patches = WavHeader::sizePatches(0x01020304);
    EXPECT_EQ(patches[0].offset, 4u);
    EXPECT_EQ(patches[0].bytes, (std::array<std::uint8_t, 4>{0x28, 0x03, 0x02, 0x01}));
    EXPECT_EQ(patches[1].offset, 40u);
    EXPECT_EQ(patches[1].bytes, (std::array<std::uint8_t, 4>{0x04, 0x03, 0x02, 0x01}));
}

TEST(WavHeaderTest, ChunkPiecesReadTheirFieldsOrNothingWhenCutShort) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<Chunk::Kind> kind;
        std::uint32_t size = 0;
        // Needs 64 bits: the largest odd size, 0xffffffff, is padded to 0x100000000, which would
        // wrap to 0 in 32 bits.
        std::uint64_t padded = 0;
    };
    // The explicit lengths are needed because the literals contain zero bytes, at which a plain C
    // string would end.
    const std::vector<Case> cases{
        {"format", std::string("fmt \x10\0\0\0", 8), Chunk::Kind::format, 16, 16},
        {"data, largest size", std::string("data\xff\xff\xff\xff", 8), Chunk::Kind::data,
         0xffffffff, 0x100000000},
        {"other, odd size", std::string("LIST\x03\0\0\0abc", 11), Chunk::Kind::other, 3, 4},
        {"case matters", std::string("DATA\x02\0\0\0", 8), Chunk::Kind::other, 2, 2},
        {"seven bytes", std::string("data\x02\0\0", 7), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chunk = WavHeader::chunk(bytesOf(c.bytes));
        ASSERT_EQ(chunk.has_value(), c.kind.has_value());
        if (!chunk) continue;
        EXPECT_EQ(chunk->kind, *c.kind);
        EXPECT_EQ(chunk->size, c.size);
        EXPECT_EQ(chunk->paddedSize(), c.padded);
    }

    // Low byte first: 44 ac is 0xac44 = 44100, and 18 00 is 24 bits.
    const std::string body("\x01\0\x02\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x18\0", 16);
    const auto fields = WavHeader::formatFields(bytesOf(body));
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->channels, 2);
    EXPECT_EQ(fields->sampleRate, 44100u);
    EXPECT_EQ(fields->bitsPerSample, 24);
    // One byte short of the 16 the fields take, so nothing is returned.
    EXPECT_FALSE(WavHeader::formatFields(bytesOf(body).first(15)));

    EXPECT_TRUE(WavHeader::startsRiff(bytesOf("RIFF")));
    EXPECT_FALSE(WavHeader::startsRiffWave(bytesOf(std::string("RIFF\0\0\0\0WAV", 11))));
    EXPECT_TRUE(WavHeader::startsRiffWave(bytesOf(std::string("RIFF\0\0\0\0WAVE", 12))));
    EXPECT_FALSE(WavHeader::startsRiffWave(bytesOf(std::string("RIFX\0\0\0\0WAVE", 12))));
}

TEST(WavHeaderTest, SamplesAreLittleEndianInTheFile) {
    // Covers both signs and the lowest value: -2 is 0xfffe and is stored as fe ff, -32768 is
    // 0x8000 and is stored as 00 80.
    const std::vector<std::int16_t> samples{0x1234, -2, -32768};
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    WavHeader::writeSamples(samples, bytes.data());
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x34, 0x12, 0xfe, 0xff, 0x00, 0x80}));

    std::vector<std::int16_t> read(samples.size());
    std::memcpy(read.data(), bytes.data(), bytes.size());
    // After the memcpy the values still have file order; the conversion works in place and has
    // nothing to change on a little-endian host.
    WavHeader::samplesToHostOrder(read);
    EXPECT_EQ(read, samples);
}

}  // namespace
}  // namespace varn
