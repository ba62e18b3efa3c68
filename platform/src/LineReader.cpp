#include "varn/platform/LineReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace varn::files {

LineReader::LineReader(const Path& path, FinalLink finalLink, std::int64_t maxLineBytes)
    : path_(path),
      maxLineBytes_(static_cast<std::size_t>(std::max<std::int64_t>(maxLineBytes, 0))),
      piece_(std::make_unique<char[]>(kPieceBytes)) {
    const int noFollow = finalLink == FinalLink::refuse ? O_NOFOLLOW : 0;
    fd_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | noFollow));
    if (!fd_) throwFileError(path, "open");
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) throwFileError(path, "fstat");
    if (!S_ISREG(st.st_mode)) throw FileError(EINVAL, path, "read");
}

std::optional<LineReader::Line> LineReader::next() {
    std::size_t scanFrom = begin_;
    for (;;) {
        const std::size_t end = buffer_.find('\n', scanFrom);
        if (end != std::string::npos) {
            const std::size_t length = end - begin_;
            const std::size_t start = begin_;
            begin_ = end + 1;
            // The last piece may have brought both the rest of a long line and its end.
            if (length > maxLineBytes_) return Line{{}, true};
            return Line{std::string_view(buffer_).substr(start, length)};
        }
        if (buffer_.size() - begin_ > maxLineBytes_) {
            skipRestOfLine();
            return Line{{}, true};
        }
        // Keep only the line begun so far, then look for its end in the next piece alone.
        buffer_.erase(0, begin_);
        begin_ = 0;
        scanFrom = buffer_.size();
        if (!fill()) {
            if (buffer_.empty()) return std::nullopt;
            begin_ = buffer_.size();
            return Line{std::string_view(buffer_)};
        }
    }
}

bool LineReader::fill() {
    if (ended_) return false;
    for (;;) {
        const ssize_t n = ::read(fd_.get(), piece_.get(), kPieceBytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwFileError(path_, "read");
        if (n == 0) {
            ended_ = true;
            return false;
        }
        buffer_.append(piece_.get(), static_cast<std::size_t>(n));
        return true;
    }
}

void LineReader::skipRestOfLine() {
    buffer_.clear();
    begin_ = 0;
    for (;;) {
        // A hole of a sparse file holds no line feed: go on at the next data, so that a file
        // made huge by ftruncate costs no reading of its zeros.
        const off_t at = ::lseek(fd_.get(), 0, SEEK_CUR);
        if (at >= 0 && ::lseek(fd_.get(), at, SEEK_DATA) < 0 && errno == ENXIO) {
            ended_ = true;
            return;
        }
        if (!fill()) return;
        const std::size_t end = buffer_.find('\n');
        if (end != std::string::npos) {
            begin_ = end + 1;
            return;
        }
        buffer_.clear();
    }
}

}  // namespace varn::files
