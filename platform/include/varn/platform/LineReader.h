// Reads a file of lines (a JSON-lines log) front to back in pieces, for files that may grow
// past what is read whole: memory stays bounded by the longest line kept, never by the file.
// Opened like files::readRegularFile (O_NONBLOCK, regular files only), so a FIFO or a device
// can neither hang nor flood the reader. One reader owns one descriptor; not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "varn/platform/Files.h"

namespace varn::files {

class LineReader {
public:
    // The longest line handed out by default; a longer one is passed over whole and
    // reported as overlong.
    static constexpr std::int64_t kMaxLineBytes = kMaxWholeFileBytes;
    // Bytes read from the file at a time.
    static constexpr std::size_t kPieceBytes = 64 * 1024;

    struct Line {
        // The line without its line feed; empty for an overlong line. Valid until next().
        std::string_view text;
        // Longer than kMaxLineBytes: its bytes were passed over, not kept.
        bool overlong = false;
    };

    // Throws FileError: the open's errno (ENOENT for a missing file, ELOOP for a refused link),
    // EINVAL for anything but a regular file.
    explicit LineReader(const Path& path, FinalLink finalLink = FinalLink::follow,
                        std::int64_t maxLineBytes = kMaxLineBytes);

    // The next line, cut at the line feed (0x0A) only; the last line may lack its line feed.
    // No value at the end of the file. Throws FileError when a read fails.
    std::optional<Line> next();

private:
    // Reads one piece into the buffer; false at the end of the file.
    bool fill();
    // Passes over the rest of an overlong line, up to and including its line feed.
    void skipRestOfLine();

    Path path_;
    std::size_t maxLineBytes_;
    UniqueFd fd_;
    std::unique_ptr<char[]> piece_;
    std::string buffer_;
    std::size_t begin_ = 0;  // start of the unread part of buffer_
    bool ended_ = false;
};

}  // namespace varn::files
