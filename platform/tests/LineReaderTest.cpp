/*
 * Writes small files into a sandbox and checks how the reader cuts them into lines. The helper
 * linesOf drains one reader until next() gives nothing, so most cases compare a whole file with a
 * list of strings. The bound test calls next() by hand instead, because it also looks at the
 * overlong flag and the emptied text. The remaining tests cover a huge sparse line and paths that
 * the constructor turns down with a FileError.
 */
#include "varn/platform/LineReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "varn/testing/RunawayGuard.h"
#include "varn/testing/Sandbox.h"

namespace varn::files {
namespace {

using varn::testing::writeFile;

class LineReaderTest : public varn::testing::SandboxTest {
protected:
    // Every line of the file, an overlong one as "<overlong>".
    static std::vector<std::string> linesOf(const Path& path) {
        LineReader reader(path);
        std::vector<std::string> lines;
        // An empty line still comes back as a value, so "\n" gives one entry; only the end of the
        // file ends the loop.
        while (const auto line = reader.next()) {
            // The text is copied into an owned string, since the list outlives the reader.
            lines.push_back(line->overlong ? "<overlong>" : std::string(line->text));
        }
        return lines;
    }
};

TEST_F(LineReaderTest, CutsAtLineFeedsOnly) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string content;
        Lines lines;
    };
    // One byte short of a piece: with "b" added the line fills a piece exactly, and its line feed
    // is the first byte after it.
    const std::string piece(LineReader::kPieceBytes - 1, 'a');
    for (const Case& c : {
             Case{"", {}},
             Case{"\n", {""}},
             Case{"one\ntwo", {"one", "two"}},
             Case{"one\r\n\ntwo\n", {"one\r", "", "two"}},
             // A line feed just past a piece and a line spanning pieces.
             Case{piece + "b\nc\n", {piece + "b", "c"}},
             Case{"x\n" + piece + piece + "\n", {"x", piece + piece}},
         }) {
        const Path file = root() / "lines.jsonl";
        writeFile(file, c.content);
        EXPECT_EQ(linesOf(file), c.lines) << c.content.size();
    }
}

TEST_F(LineReaderTest, LineOfTheBoundIsKeptAndALongerOneIsPassedOver) {
    const Path file = root() / "long.jsonl";
    // Bounds below, at and past a piece: the end of a line arrives in the piece that also
    // brings its excess, or only after it.
    for (const std::size_t bound :
         {std::size_t{10}, LineReader::kPieceBytes, 3 * LineReader::kPieceBytes + 7}) {
        const std::string longest(bound, 'x');
        // With a bound of 10 the lines are "a", 10 bytes, 11 bytes, 20 bytes and an unterminated
        // "b". Only the 11 and the 20 are too long.
        writeFile(file, "a\n" + longest + "\n" + longest + "y\n" + longest + longest + "\nb");
        LineReader reader(file, FinalLink::follow, static_cast<std::int64_t>(bound));
        EXPECT_EQ(reader.next()->text, "a");
        const auto kept = reader.next();
        ASSERT_TRUE(kept);
        EXPECT_FALSE(kept->overlong);
        EXPECT_EQ(kept->text, longest);
        // Each overlong line is reported once, with no text, and reading goes on at the line after
        // it.
        for (int passedOver = 0; passedOver < 2; ++passedOver) {
            const auto line = reader.next();
            ASSERT_TRUE(line);
            EXPECT_TRUE(line->overlong) << bound;
            EXPECT_TRUE(line->text.empty());
        }
        EXPECT_EQ(reader.next()->text, "b");
        EXPECT_FALSE(reader.next());
    }
}

TEST_F(LineReaderTest, SparseGiantIsOneOverlongLineBetweenItsNeighbours) {
    const Path file = root() / "sparse.jsonl";
    constexpr off_t kHole = off_t{1} << 40;  // a terabyte of zeros that takes no disk
    {
        UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_TRUE(fd);
        ASSERT_TRUE(writeAll(fd.get(), "a\n", 2));
        // Writing far past the end leaves a hole that reads as zeros, so the middle line runs from
        // offset 2 up to this line feed at 2^40.
        ASSERT_EQ(::pwrite(fd.get(), "\nb\n", 3, kHole), 3);
    }
    const varn::testing::RunawayGuard guard("a sparse terabyte");
    EXPECT_EQ(linesOf(file), (std::vector<std::string>{"a", "<overlong>", "b"}));
}

TEST_F(LineReaderTest, RefusesWhatIsNoRegularFile) {
    for (const varn::testing::HostileFile kind :
         {varn::testing::HostileFile::fifo, varn::testing::HostileFile::deviceLink}) {
        const Path file = root() / "hostile.jsonl";
        varn::testing::makeHostileFile(file, kind);
        const varn::testing::RunawayGuard guard(varn::testing::describe(kind));
        try {
            // The refusal has to come from the constructor, as no line is asked for. A plain
            // blocking open of a fifo without a writer would wait here.
            LineReader reader(file);
            ADD_FAILURE() << varn::testing::describe(kind);
        } catch (const FileError& error) {
            EXPECT_EQ(error.code(), EINVAL) << varn::testing::describe(kind);
        }
    }
    try {
        LineReader reader(root() / "missing.jsonl");
        ADD_FAILURE() << "missing";
    } catch (const FileError& error) {
        EXPECT_TRUE(error.isNotFound());
    }
    const Path target = root() / "target.jsonl";
    writeFile(target, "a\n");
    std::filesystem::create_symlink(target, root() / "link.jsonl");
    EXPECT_EQ(linesOf(root() / "link.jsonl"), std::vector<std::string>{"a"});
    // The same link was just read through the default; with refuse the link itself is the error,
    // though its target is a regular file.
    EXPECT_THROW(LineReader(root() / "link.jsonl", FinalLink::refuse), FileError);
}

}  // namespace
}  // namespace varn::files
