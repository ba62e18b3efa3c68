// Cuts the byte stream of a file descriptor into frames, one per line, on a dedicated reader
// thread ("varn-mcp stdin") with blocking reads, and hands them to one consumer in order.
// Two bounds keep memory small whatever a client sends: a line longer than `maxBytes` becomes
// one `oversized` frame and the rest of that line is dropped unread into memory, and at most
// `slots` frames are in flight (taken by the reader, not yet finished by the consumer), so a
// client that floods the input is slowed down by the pipe instead of growing a queue.
//
// A frame that needs no real work may be answered by the reader thread itself (the
// `Shortcut`), which saves the wake-up of the consumer: only while the consumer is idle (no
// frame queued, none held), and only one frame at a time. Whoever answers a frame (the
// consumer, or the reader under the gate) is the only thread writing replies at that moment,
// so replies keep the order of the frames and never interleave.
//
// Ownership: the reader thread shares the frame queue with the reader object and is never
// joined; it ends at end of input, on a read error, or once the consumer has stopped the
// stream (destroying the reader stops it). The descriptor is not owned and not closed.
// Thread safety: one consumer calls next(); stop() may be called from any thread and returns
// only once the reader thread no longer runs the shortcut, so what the shortcut uses may go
// away after it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varn {

struct MCPFrame {
    enum class Kind { line, oversized };

    Kind kind = Kind::line;
    std::string text;  // the line without its line feed and one trailing "\r"; empty if oversized

    static MCPFrame line(std::string text) { return {Kind::line, std::move(text)}; }
    static MCPFrame oversized() { return {Kind::oversized, {}}; }
    bool operator==(const MCPFrame&) const = default;
};

class MCPFrameReader {
public:
    static constexpr std::size_t kReadBytes = 65536;
    static constexpr const char* kThreadName = "varn-mcp stdin";

    // The read call; a seam for tests (interrupted and would-block reads). Same contract as
    // read(2): bytes read, 0 at end of input, -1 with errno set.
    using ReadFunction = std::function<ssize_t(int fd, void* buffer, std::size_t size)>;

    // What the shortcut did with a line frame.
    enum class ShortcutResult {
        declined,      // not answered: the frame goes to the consumer as usual
        answered,      // answered (and its reply written, if any)
        outputClosed,  // the reply could not be written: the stream stops as after stop()
    };
    // Runs on the reader thread, only while the consumer is idle and never concurrently with
    // the consumer's handling; it must not throw.
    using Shortcut = std::function<ShortcutResult(std::string_view line)>;

    // Starts the reader thread at once, on the machine's scheduler whatever Env the caller
    // runs on: a read that blocks until the client writes cannot wait for a test's virtual
    // time. `slots` below 1 counts as 1.
    MCPFrameReader(int fd, std::size_t maxBytes, int slots, ReadFunction read = {},
                   Shortcut shortcut = {});
    ~MCPFrameReader();
    MCPFrameReader(const MCPFrameReader&) = delete;
    MCPFrameReader& operator=(const MCPFrameReader&) = delete;

    // The next frame in input order, blocking until one is there; no value once the input has
    // ended and every frame was taken. Asking for the next frame gives the slot of the
    // previous one back: a frame is in flight until its consumer is done with it.
    std::optional<MCPFrame> next();

    // Terminates the stream from the consumer's side: nothing more is handed over, and a
    // reader waiting for a slot wakes up and ends.
    void stop();

    // Frames handed over so far (for tests and diagnostics).
    std::size_t produced() const;

    // One line's bytes to its frame: more than `maxBytes` (a trailing "\r" included) gives
    // `oversized`; otherwise the text with invalid UTF-8 repaired and one trailing "\r" dropped.
    static MCPFrame decode(std::string_view bytes, std::size_t maxBytes);

    // The line cutting of the reader thread, without the thread: bytes go in read by read,
    // frames come out. Holds at most `maxBytes` of an unfinished line; a line that passes the
    // limit costs one oversized frame and the rest of it is dropped as it arrives.
    class Cutter {
    public:
        // Called with each frame; returns false when the stream has stopped.
        using Send = std::function<bool(MCPFrame)>;

        explicit Cutter(std::size_t maxBytes) : maxBytes_(maxBytes) {}
        // One read's bytes; false once `send` reported a stopped stream.
        bool feed(std::string_view chunk, const Send& send);
        // At end of input: the last line without a line feed, unless it was overlong.
        std::optional<MCPFrame> finish();

    private:
        std::size_t maxBytes_;
        std::string pending_;
        bool discarding_ = false;
    };

private:
    struct State;
    static void readLoop(std::shared_ptr<State> state, int fd, std::size_t maxBytes,
                         ReadFunction read, Shortcut shortcut);

    std::shared_ptr<State> state_;
    bool holding_ = false;
};

}  // namespace varn
