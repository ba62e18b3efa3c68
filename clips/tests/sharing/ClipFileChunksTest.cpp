/*
 * Checks that a file is read in fixed-size chunks by index, with the size given by the caller
 * setting how many chunks there are and how long the last one is. The tests read out of order and
 * into a reused buffer, ask for indexes out of range, shorten the file after opening, and open one
 * that is missing.
 */
#include "varn/sharing/ClipFileChunks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "varn/clips/ClipShareError.h"
#include "varn/platform/Files.h"
#include "varn/testing/Sandbox.h"

namespace varn {
namespace {

constexpr std::int64_t kTwoMiBChunk = 2'097'152;

class ClipFileChunksTest : public testing::SandboxTest {
protected:
    // Bytes that differ by position, so a chunk read from the wrong offset shows.
    std::filesystem::path writeFile(std::size_t size) {
        std::string content(size, '\0');
        // i * 7 alone repeats every 256 bytes, and 2 MiB is a multiple of that, so all chunks
        // would look alike. With i / 251 added, chunk 0 begins with 0 and chunk 1 with 8355 & 0xFF
        // = 163.
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        const auto path = root() / "share.mp4";
        files::writeAtomically(path, content);
        content_ = std::move(content);
        return path;
    }
    std::string content_;
};

void expectMismatch(ClipFileChunks& chunks, std::int64_t index) {
    try {
        static_cast<void>(chunks.read(index));
        ADD_FAILURE() << "chunk " << index << " was read";
    } catch (const ClipShareError& error) {
        EXPECT_EQ(error.code(), ClipShareError::Code::exportMismatch);
    }
}

TEST_F(ClipFileChunksTest, ReadsEachChunkAtItsLengthAndRefusesOthers) {
    const auto path = writeFile(4'194'305);
    // Two full chunks are 4194304 bytes, so one byte is left for a third.
    ClipFileChunks chunks(path, 4'194'305, kTwoMiBChunk);
    EXPECT_EQ(chunks.count(), 3);
    EXPECT_EQ(chunks.peakBytes(), 0);
    const struct {
        std::int64_t index;
        std::size_t length;
    } expected[] = {{2, 1}, {0, kTwoMiBChunk}, {1, kTwoMiBChunk}};
    // Each chunk read anew, and all of them read into one buffer in turn (shorter, then
    // longer again): the bytes and lengths are the same.
    Bytes reused;
    for (const auto& [index, length] : expected) {
        const Bytes bytes = chunks.read(index);
        chunks.read(index, reused);
        const std::string wanted =
            content_.substr(static_cast<std::size_t>(index * kTwoMiBChunk), length);
        ASSERT_EQ(bytes.size(), length);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), wanted);
        EXPECT_EQ(reused, bytes);
    }
    // The peak is the largest single chunk, not the sum of the reads.
    EXPECT_EQ(chunks.peakBytes(), kTwoMiBChunk);
    expectMismatch(chunks, 3);
    expectMismatch(chunks, -1);
    // The count follows the size passed in, not the bytes in the file.
    EXPECT_EQ(ClipFileChunks(path, 0, kTwoMiBChunk).count(), 0);
}

TEST_F(ClipFileChunksTest, FileCutShortAfterTheStartIsAMismatch) {
    const auto path = writeFile(5'000);
    ClipFileChunks chunks(path, 5'000, 2'000);
    // Chunk 0 ends at 2000 and is still whole; chunk 1 needs bytes up to 4000 and chunk 2 begins
    // there.
    std::filesystem::resize_file(path, 3'000);
    EXPECT_EQ(chunks.read(0).size(), 2'000U);
    expectMismatch(chunks, 1);  // crosses the new end
    expectMismatch(chunks, 2);  // wholly beyond it
}

TEST_F(ClipFileChunksTest, MissingFileFailsWithTheFileError) {
    try {
        // The file is opened by the constructor, so the error comes before a read and is a
        // FileError, not a ClipShareError.
        ClipFileChunks chunks(root() / "weg.mp4", 10, 5);
        ADD_FAILURE() << "opened";
    } catch (const FileError& error) {
        EXPECT_TRUE(error.isNotFound());
    }
}

}  // namespace
}  // namespace varn
