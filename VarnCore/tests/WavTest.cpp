/*
 * Tests writing 16-bit WAV files and reading them back, including files that are damaged or
 * unusual. Small helpers assemble RIFF files byte by byte, so the reader is checked against input
 * the writer would not produce, such as chunks whose declared size is wrong. The reader keeps the
 * whole samples it finds when data is cut short, and throws WavError with an exact text when the
 * content cannot be used. File system problems arrive as FileError instead. The fixture gives each
 * test a folder to write in.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "varn/core/WavReader.h"
#include "varn/core/WavWriter.h"
#include "varn/platform/Error.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

using Samples = std::vector<std::int16_t>;

// Builds the bytes by shifting, so the expected values do not depend on the byte order of the
// host.
std::string le16Bytes(std::uint16_t v) {
    return {char(v & 0xFF), char(v >> 8)};
}
std::string le32Bytes(std::uint32_t v) {
    return {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

// With `declared` the header can state a size other than that of the body. No pad byte is added
// for an odd body; callers append '\0' themselves.
std::string chunk(std::string_view id, std::string_view body,
                  std::optional<std::uint32_t> declared = std::nullopt) {
    return std::string(id) + le32Bytes(declared.value_or(static_cast<std::uint32_t>(body.size()))) +
           std::string(body);
}

// The derived fields follow from the arguments: 16000 Hz mono at 16 bits gives 32000 bytes per
// second and 2 bytes per frame. The leading 1 is the PCM format.
std::string fmtBody(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    return le16Bytes(1) + le16Bytes(channels) + le32Bytes(rate) +
           le32Bytes(rate * channels * bits / 8) +
           le16Bytes(static_cast<std::uint16_t>(channels * bits / 8)) + le16Bytes(bits);
}

// The RIFF size leaves out its own 8-byte head but includes the 4 bytes of "WAVE".
std::string riff(std::string_view chunks) {
    return "RIFF" + le32Bytes(static_cast<std::uint32_t>(chunks.size() + 4)) + "WAVE" +
           std::string(chunks);
}

class WavTest : public testing::SandboxTest {
protected:
    std::string file(const std::string& name, std::string_view content) {
        const auto path = root() / name;
        testing::writeFile(path, content);
        return path.string();
    }

    // Compares the full text, which ends with the path. An exception of another type is not caught
    // here and fails the test.
    void expectInvalid(const std::string& path, const std::string& text) {
        try {
            WavReader::read(path);
            ADD_FAILURE() << "read succeeded: " << path;
        } catch (const WavReader::WavError& error) {
            EXPECT_EQ(error.code(), WavReader::WavError::Code::invalid);
            EXPECT_EQ(error.text(), text);
            EXPECT_STREQ(error.what(), text.c_str());
        }
    }
};

TEST_F(WavTest, EmptyMonoFileIsTheBareHeader) {
    const Bytes data = WavWriter::data({}, 16000, 1);
    // 36 is the 44-byte header without the first 8 bytes, with no data to add.
    const std::string expected = "RIFF" + le32Bytes(36) + "WAVE" + "fmt " + le32Bytes(16) +
                                 le16Bytes(1) + le16Bytes(1) + le32Bytes(16000) + le32Bytes(32000) +
                                 le16Bytes(2) + le16Bytes(16) + "data" + le32Bytes(0);
    EXPECT_EQ(toString(data), expected);
    EXPECT_EQ(WavWriter::readHeader(data), (WavWriter::Header{1, 16000, 16, 0, 1}));
    // 43 bytes are one short of a full header.
    EXPECT_EQ(WavWriter::readHeader(std::string_view(expected).substr(0, 43)), std::nullopt);
    std::string notRiff = expected;
    notRiff[0] = 'X';
    EXPECT_EQ(WavWriter::readHeader(notRiff), std::nullopt);
    std::string notWave = expected;
    // Index 11 is the last letter of "WAVE", so the whole tag must be compared.
    notWave[11] = 'X';
    EXPECT_EQ(WavWriter::readHeader(notWave), std::nullopt);
}

TEST_F(WavTest, StereoSamplesAreInterleavedLittleEndian) {
    const Bytes data = WavWriter::data(Samples{1, -2, 0x1234, -32768}, 44100, 2);
    // 44 header bytes plus four samples of 2 bytes.
    ASSERT_EQ(data.size(), 52u);
    EXPECT_EQ(WavWriter::readHeader(data), (WavWriter::Header{2, 44100, 16, 8, 1}));
    // Offset 28 holds the bytes per second, 44100 * 2 channels * 2 bytes = 176400, followed by the
    // 4 bytes per frame.
    EXPECT_EQ(toString(data).substr(28, 6), le32Bytes(176400) + le16Bytes(4));
    EXPECT_EQ(toString(data).substr(44),
              le16Bytes(1) + le16Bytes(0xFFFE) + le16Bytes(0x1234) + le16Bytes(0x8000));
}

TEST_F(WavTest, HeaderFieldsThatDoNotFitAreRefused) {
    // 32768 channels * 2 bytes = 65536 no longer fits the 16-bit frame size; 32767 channels give
    // 65534, which does.
    EXPECT_THROW(WavWriter::data({}, 16000, 32768), WavWriter::Failure);
    EXPECT_THROW(WavWriter::data({}, 16000, -1), WavWriter::Failure);
    EXPECT_THROW(WavWriter::data({}, -16000, 1), WavWriter::Failure);
    // 2^30 Hz * 2 channels * 2 bytes is 2^32, one more than 32 bits hold. One hertz less gives
    // 2^32 - 4 and is accepted.
    EXPECT_THROW(WavWriter::data({}, 1 << 30, 2), WavWriter::Failure);
    EXPECT_NO_THROW(WavWriter::data({}, (1 << 30) - 1, 2));
    EXPECT_NO_THROW(WavWriter::data({}, 16000, 32767));
}

TEST_F(WavTest, WriteIsAtomicAndReadsBack) {
    const Samples samples{0, 1, -1, 32767, -32768, 42};
    const auto path = root() / "voice.wav";
    EXPECT_EQ(WavWriter::write(samples, path, 16000), path);
    EXPECT_EQ(WavReader::read16kMono(path.string()), samples);
    EXPECT_EQ(WavReader::read(path.string()), (WavReader::Audio{samples, 16000, 1}));
    // Only the file itself remains in the folder.
    std::vector<std::string> names;
    // A temporary file left behind by the write would show up in this list.
    for (const auto& entry : std::filesystem::directory_iterator(root())) {
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"voice.wav"});

    // The missing parent folder is not created; the error keeps its not-found state.
    try {
        WavWriter::write(samples, root() / "missing" / "voice.wav", 16000);
        ADD_FAILURE() << "write into a missing folder succeeded";
    } catch (const FileError& error) {
        EXPECT_TRUE(error.isNotFound());
    }
}

TEST_F(WavTest, OtherRatesAndChannelsAreReadButRefusedForSpeech) {
    const Bytes stereo = WavWriter::data(Samples{1, 2, 3, 4}, 44100, 2);
    const std::string path = file("stereo.wav", toString(stereo));
    // read takes any rate and channel count here and returns the samples still interleaved; the
    // limit belongs to read16kMono.
    EXPECT_EQ(WavReader::read(path), (WavReader::Audio{{1, 2, 3, 4}, 44100, 2}));
    try {
        WavReader::read16kMono(path);
        ADD_FAILURE() << "stereo accepted";
    } catch (const WavReader::WavError& error) {
        EXPECT_EQ(error.text(), "44100 Hz / 2 Kanäle statt 16 kHz mono: " + path);
    }
    // One channel is not enough, the rate has to match as well.
    const std::string mono8k = file("8k.wav", toString(WavWriter::data(Samples{5}, 8000, 1)));
    EXPECT_THROW(WavReader::read16kMono(mono8k), WavReader::WavError);
}

TEST_F(WavTest, ChunkWalking) {
    const std::string fmt = chunk("fmt ", fmtBody(1, 16000, 16));
    // An odd-sized chunk is followed by a pad byte that must be skipped.
    const std::string padded = chunk("LIST", "abc") + '\0';
    struct Case {
        const char* name;
        std::string content;
        WavReader::Audio audio;
    };
    // Four data bytes declared as 1000 still give two samples, and a fifth byte without its
    // partner is dropped. With no fmt chunk before the data, 16000 Hz mono is assumed. A fmt body
    // of 18 bytes is read by its first 16, and the rest must be skipped to reach the data.
    const std::vector<Case> cases = {
        {"odd chunk between fmt and data",
         riff(fmt + padded + chunk("data", le16Bytes(7) + le16Bytes(0xFFFF))),
         {{7, -1}, 16000, 1}},
        {"data longer than the file",
         riff(fmt + chunk("data", le16Bytes(3) + le16Bytes(4), 1000)),
         {{3, 4}, 16000, 1}},
        {"odd last byte dropped", riff(fmt + chunk("data", le16Bytes(9) + "x")), {{9}, 16000, 1}},
        {"data before fmt uses the defaults", riff(chunk("data", le16Bytes(5))), {{5}, 16000, 1}},
        {"extended fmt chunk",
         riff(chunk("fmt ", fmtBody(2, 48000, 16) + le16Bytes(0)) +
              chunk("data", le16Bytes(1) + le16Bytes(2))),
         {{1, 2}, 48000, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WavReader::read(file("case.wav", c.content)), c.audio) << c.name;
    }
}

TEST_F(WavTest, InvalidFilesGiveTheirTexts) {
    const std::string fmt = chunk("fmt ", fmtBody(1, 16000, 16));
    // Eleven bytes, one short of the RIFF and WAVE tags.
    std::string path = file("short.wav", "RIFF1234WAV");
    expectInvalid(path, "kein RIFF/WAV: " + path);
    path = file("wrong.wav", "RIFX" + le32Bytes(4) + "WAVE");
    expectInvalid(path, "kein RIFF/WAV: " + path);
    path = file("nowave.wav", "RIFF" + le32Bytes(4) + "AVI ");
    expectInvalid(path, "kein RIFF/WAV: " + path);
    path = file("nodata.wav", riff(fmt));
    expectInvalid(path, "kein data-Chunk: " + path);
    // Skipping the declared size leads past the end of the file. That ends the walk, so it is
    // reported like a file without data.
    path = file("hugechunk.wav", riff(fmt + chunk("junk", "ab", 0xFFFFFFFF)));
    expectInvalid(path, "kein data-Chunk: " + path);
    // The fmt body lacks its last byte, and no data chunk follows.
    path = file("cutfmt.wav", riff(chunk("fmt ", fmtBody(1, 16000, 16).substr(0, 15))));
    expectInvalid(path, "kein data-Chunk: " + path);
    // A data chunk is present, so the message is about the sample size.
    path = file("8bit.wav", riff(chunk("fmt ", fmtBody(1, 16000, 8)) + chunk("data", "abcd")));
    expectInvalid(path, "8 bit statt 16: " + path);
    path = file("24bit.wav", riff(chunk("fmt ", fmtBody(2, 48000, 24)) + chunk("data", "abcdef")));
    expectInvalid(path, "24 bit statt 16: " + path);

    try {
        WavReader::read((root() / "absent.wav").string());
        ADD_FAILURE() << "missing file read";
    } catch (const FileError& error) {
        EXPECT_TRUE(error.isNotFound());
    }
}

// Chunks larger than the reader's buffer, from a plain file and from a pipe (which cannot seek).
TEST_F(WavTest, LargeChunksFromFilesAndPipes) {
    // 31 is odd, so the values wrap through 16 bits and repeat only after 65536 samples. A block
    // lost or read twice at a buffer edge therefore shifts the values and is noticed.
    Samples samples(100'001);
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = static_cast<std::int16_t>(k * 31);
    std::string body(samples.size() * 2, '\0');
    std::memcpy(body.data(), samples.data(), body.size());
    // Combines the edge cases at size: an odd chunk with its pad byte to skip, a data size far
    // beyond the real end, and a single last byte "z" to drop.
    const std::string content =
        riff(chunk("LIST", std::string(150'001, 'x')) + '\0' +
             chunk("fmt ", fmtBody(1, 16000, 16)) + chunk("data", body + "z", 0xFFFFFFF0));
    const WavReader::Audio expected{samples, 16000, 1};
    EXPECT_EQ(WavReader::read(file("large.wav", content)), expected);

    const auto fifo = root() / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for writing blocks until a reader opens it, so the writer needs its own
    // thread.
    std::thread writer([&] { testing::writeFile(fifo, content); });
    const auto audio = WavReader::read(fifo.string());
    writer.join();
    EXPECT_EQ(audio, expected);
}

TEST_F(WavTest, TruncatedFilesNeverReadPastTheEnd) {
    const std::string whole =
        riff(chunk("fmt ", fmtBody(1, 16000, 16)) + chunk("LIST", "odd") + '\0' +
             chunk("data", le16Bytes(1) + le16Bytes(2) + le16Bytes(3)));
    // Tries each length from empty to complete. The data starts at byte 56, so a cut at 59 leaves
    // three data bytes and thus one sample.
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        const std::string path = file("cut.wav", whole.substr(0, length));
        try {
            const auto audio = WavReader::read(path);
            // A cut file may give fewer samples or a WavError; another exception would escape and
            // fail the test.
            EXPECT_LE(audio.samples.size(), 3u);
        } catch (const WavReader::WavError&) {
        }
    }
}

}  // namespace
}  // namespace varn
