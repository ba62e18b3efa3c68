#include "varn/agent/MCPFrameReader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace varn {
namespace {

// A pipe whose write end is fed by a thread, so large inputs never block the test itself.
class Pipe {
public:
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read_ = fds[0];
        write_ = fds[1];
    }
    ~Pipe() {
        if (writer_.joinable()) writer_.join();
        closeWrite();
        ::close(read_);
    }
    int readEnd() const { return read_; }
    // Writes the pieces in order from a thread, then closes the write end.
    void feed(std::vector<std::string> pieces) {
        writer_ = std::thread([this, pieces = std::move(pieces)] {
            for (const std::string& piece : pieces) {
                std::size_t done = 0;
                while (done < piece.size()) {
                    const ssize_t n = ::write(write_, piece.data() + done, piece.size() - done);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) return;
                    done += static_cast<std::size_t>(n);
                }
            }
            closeWrite();
        });
    }
    void closeWrite() {
        std::lock_guard lock(mutex_);
        if (write_ >= 0) ::close(write_);
        write_ = -1;
    }

private:
    int read_ = -1;
    int write_ = -1;
    std::mutex mutex_;
    std::thread writer_;
};

std::vector<MCPFrame> drain(MCPFrameReader& reader) {
    std::vector<MCPFrame> frames;
    while (auto frame = reader.next())
        frames.push_back(std::move(*frame));
    return frames;
}

std::vector<MCPFrame> frameAll(std::vector<std::string> pieces, std::size_t maxBytes = 4194304,
                               int slots = 32) {
    Pipe pipe;
    pipe.feed(std::move(pieces));
    MCPFrameReader reader(pipe.readEnd(), maxBytes, slots);
    return drain(reader);
}

MCPFrame L(std::string text) {
    return MCPFrame::line(std::move(text));
}

TEST(MCPFrameReaderTest, CutsLinesAsWritten) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<MCPFrame> expected;
    };
    const std::vector<Case> cases{
        {"crlf and lf", {"a\r\nb\n"}, {L("a"), L("b")}},
        {"last line without feed", {"a\nlast"}, {L("a"), L("last")}},
        {"empty line kept", {"a\n\nb\n"}, {L("a"), L(""), L("b")}},
        {"one carriage return dropped", {"x\r\r\n"}, {L("x\r")}},
        {"carriage return alone", {"\r\n"}, {L("")}},
        {"invalid utf-8 repaired",
         {"a\xFF\xFE"
          "b\n"},
         {L("a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b")}},
        {"split across reads", {"{\"a\":", "1}\n{\"b\"", ":2}"}, {L("{\"a\":1}"), L("{\"b\":2}")}},
        {"utf-8 split across reads", {"\xC3", "\xA4\n"}, {L("\xC3\xA4")}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(frameAll(c.pieces), c.expected) << c.name;
    }
}

TEST(MCPFrameReaderTest, DecodeCountsTheCarriageReturnAgainstTheLimit) {
    EXPECT_EQ(MCPFrameReader::decode("abcd", 4), L("abcd"));
    EXPECT_EQ(MCPFrameReader::decode("abcd\r", 4), MCPFrame::oversized());
    EXPECT_EQ(MCPFrameReader::decode("abc\r", 4), L("abc"));
}

TEST(MCPFrameReaderTest, OverlongLinesCostOneFrameAndNothingLeaks) {
    const std::size_t limit = 16;
    const std::string exact(limit, 'x');
    const std::string over(limit + 1, 'y');
    // At the limit and one past it, complete in one read.
    EXPECT_EQ(frameAll({exact + "\n" + over + "\nnext\n"}, limit),
              (std::vector<MCPFrame>{L(exact), MCPFrame::oversized(), L("next")}));
    // A long line in small pieces: exactly one oversized frame, none of its bytes later on.
    std::vector<std::string> pieces;
    for (int i = 0; i < 200; ++i)
        pieces.push_back("zzz");
    pieces.push_back("zz\nafter\n");
    EXPECT_EQ(frameAll(pieces, limit), (std::vector<MCPFrame>{MCPFrame::oversized(), L("after")}));
    // Input ending inside an overlong line: its tail is never delivered.
    EXPECT_EQ(frameAll({"ok\n", std::string(40, 'q')}, limit),
              (std::vector<MCPFrame>{L("ok"), MCPFrame::oversized()}));
    // The oversized line's feed comes in the same read as the next line.
    EXPECT_EQ(frameAll({std::string(20, 'a'), "a\nb\n"}, limit),
              (std::vector<MCPFrame>{MCPFrame::oversized(), L("b")}));
}

TEST(MCPFrameReaderTest, RealLimitAcrossManyReads) {
    const std::size_t limit = 4194304;
    const std::string exact(limit, 'e');
    const std::string over(limit + 1, 'o');
    const std::vector<MCPFrame> frames = frameAll({exact + "\n", over + "\n", "tail\n"}, limit);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].text.size(), limit);
    EXPECT_EQ(frames[1], MCPFrame::oversized());
    EXPECT_EQ(frames[2], L("tail"));
}

TEST(MCPFrameReaderTest, AtMostSlotsFramesInFlight) {
    std::string input;
    for (int i = 0; i < 40; ++i)
        input += std::to_string(i) + "\n";
    std::atomic<int> reads{0};
    std::size_t offset = 0;
    // Serves the whole input in one read, then reports end of input.
    auto source = [&](int, void* buffer, std::size_t size) -> ssize_t {
        ++reads;
        const std::size_t n = std::min(size, input.size() - offset);
        std::memcpy(buffer, input.data() + offset, n);
        offset += n;
        return static_cast<ssize_t>(n);
    };
    MCPFrameReader reader(-1, 1024, 32, source);
    auto first = reader.next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->text, "0");
    // While the consumer holds frame 0, the reader can hand over at most 31 more.
    for (int spin = 0; spin < 100000 && reader.produced() < 32; ++spin)
        std::this_thread::yield();
    EXPECT_EQ(reader.produced(), 32u);
    EXPECT_EQ(reads.load(), 1);
    // Asking for the next frame gives a slot back and lets exactly one more through.
    auto second = reader.next();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->text, "1");
    for (int spin = 0; spin < 100000 && reader.produced() < 33; ++spin)
        std::this_thread::yield();
    EXPECT_EQ(reader.produced(), 33u);
    int count = 2;
    while (reader.next())
        ++count;
    EXPECT_EQ(count, 40);
}

TEST(MCPFrameReaderTest, InterruptedAndWouldBlockReadsAreRetried) {
    const std::string input = "{\"id\":1}\n{\"id\":2}\nend";
    std::size_t offset = 0;
    int call = 0;
    // Every other call fails with EINTR or EAGAIN; the others deliver three bytes at a time.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::write(ready[1], "x", 1), 1);  // keeps poll() from waiting
    auto source = [&](int, void* buffer, std::size_t size) -> ssize_t {
        ++call;
        if (call % 4 == 1) {
            errno = EINTR;
            return -1;
        }
        if (call % 4 == 3) {
            errno = EAGAIN;
            return -1;
        }
        const std::size_t n = std::min({size, std::size_t{3}, input.size() - offset});
        std::memcpy(buffer, input.data() + offset, n);
        offset += n;
        return static_cast<ssize_t>(n);
    };
    MCPFrameReader reader(ready[0], 1024, 4, source);
    EXPECT_EQ(drain(reader), (std::vector<MCPFrame>{L("{\"id\":1}"), L("{\"id\":2}"), L("end")}));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(MCPFrameReaderTest, NonBlockingDescriptorWaitsForInput) {
    Pipe pipe;
    ASSERT_EQ(::fcntl(pipe.readEnd(), F_SETFL, ::fcntl(pipe.readEnd(), F_GETFL) | O_NONBLOCK), 0);
    MCPFrameReader reader(pipe.readEnd(), 1024, 2);
    // The reader starts on an empty non-blocking pipe: EAGAIN must not end the input.
    pipe.feed({"a\n", "b\n"});
    EXPECT_EQ(drain(reader), (std::vector<MCPFrame>{L("a"), L("b")}));
}

TEST(MCPFrameReaderTest, StoppingWakesAReaderWaitingForASlot) {
    Pipe pipe;
    pipe.feed({"1\n2\n3\n4\n"});
    auto reader = std::make_unique<MCPFrameReader>(pipe.readEnd(), 64, 1);
    ASSERT_TRUE(reader->next().has_value());
    reader->stop();
    EXPECT_FALSE(reader->next().has_value());
    reader.reset();  // the detached thread ends on its own
}

// The shortcut answers frames only while the consumer holds none, and frames answered either
// way keep the input order. Lines go out in groups, each written once everything before it is
// answered: a lone shortcut line finds the consumer idle, a burst finds it busy.
TEST(MCPFrameReaderTest, ShortcutRunsOnlyWhileTheConsumerIsIdleAndKeepsTheOrder) {
    std::vector<std::string> groups;
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        std::string group;
        const int size = i % 4 == 0 ? 1 : 1 + i % 7;
        for (int k = 0; k < size; ++k) {
            const int n = static_cast<int>(expected.size());
            const std::string line = (size > 1 && k % 3 == 0 ? "c" : "q") + std::to_string(n);
            expected.push_back(line);
            group += line + "\n";
        }
        groups.push_back(group);
    }
    std::mutex mutex;
    std::vector<std::string> handled;
    std::atomic<std::size_t> handledCount{0};
    std::atomic<bool> holding{false};
    std::atomic<int> overlaps{0};
    std::atomic<int> shortcuts{0};
    const auto note = [&](std::string_view line) {
        std::lock_guard lock(mutex);
        handled.emplace_back(line);
        ++handledCount;
    };
    auto shortcut = [&](std::string_view line) {
        if (line.front() != 'q') return MCPFrameReader::ShortcutResult::declined;
        if (holding.load()) ++overlaps;
        ++shortcuts;
        note(line);
        return MCPFrameReader::ShortcutResult::answered;
    };
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&, fd = fds[1]] {
        std::size_t written = 0;
        for (const std::string& group : groups) {
            while (handledCount.load() < written)
                std::this_thread::yield();
            EXPECT_EQ(::write(fd, group.data(), group.size()), static_cast<ssize_t>(group.size()));
            written += static_cast<std::size_t>(std::count(group.begin(), group.end(), '\n'));
        }
        ::close(fd);
    });
    {
        MCPFrameReader reader(fds[0], 1024, 4, {}, shortcut);
        while (auto frame = reader.next()) {
            holding = true;
            for (int spin = 0; spin < 20; ++spin)
                std::this_thread::yield();
            holding = false;
            note(frame->text);
        }
    }
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(handled, expected);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(shortcuts.load(), 0);
}

TEST(MCPFrameReaderTest, ShortcutThatCannotWriteStopsTheStream) {
    Pipe pipe;
    pipe.feed({"q1\nq2\nc3\n"});
    std::vector<std::string> seen;
    auto shortcut = [&seen](std::string_view line) {
        seen.emplace_back(line);
        return MCPFrameReader::ShortcutResult::outputClosed;
    };
    MCPFrameReader reader(pipe.readEnd(), 1024, 4, {}, shortcut);
    EXPECT_FALSE(reader.next().has_value());
    EXPECT_FALSE(reader.next().has_value());
    EXPECT_EQ(seen, std::vector<std::string>{"q1"});
    EXPECT_EQ(reader.produced(), 0u);
}

// What the shortcut uses may go away once stop() has returned.
TEST(MCPFrameReaderTest, StopWaitsForARunningShortcut) {
    Pipe pipe;
    pipe.feed({"q1\n"});
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    auto shortcut = [&](std::string_view) {
        entered = true;
        while (!release.load())
            std::this_thread::yield();
        finished = true;
        return MCPFrameReader::ShortcutResult::answered;
    };
    MCPFrameReader reader(pipe.readEnd(), 1024, 4, {}, shortcut);
    while (!entered.load())
        std::this_thread::yield();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        reader.stop();
        stopped = true;
    });
    for (int spin = 0; spin < 1000; ++spin)
        std::this_thread::yield();
    EXPECT_FALSE(stopped.load());
    release = true;
    stopper.join();
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(reader.next().has_value());
}

}  // namespace
}  // namespace varn
