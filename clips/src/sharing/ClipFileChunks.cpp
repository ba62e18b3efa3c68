#include "varn/sharing/ClipFileChunks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "varn/clips/ClipShareError.h"
#include "varn/platform/Error.h"

namespace varn {

ClipFileChunks::ClipFileChunks(const std::filesystem::path& file, std::int64_t size,
                               std::int64_t chunk)
    : path_(file), size_(size), chunk_(chunk < 1 ? 1 : chunk) {
    handle_ = files::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!handle_) throw FileError(errno, file, "open");
}

std::int64_t ClipFileChunks::count() const {
    if (size_ <= 0) return 0;
    return size_ / chunk_ + (size_ % chunk_ != 0 ? 1 : 0);
}

Bytes ClipFileChunks::read(std::int64_t index) {
    Bytes bytes;
    read(index, bytes);
    return bytes;
}

void ClipFileChunks::read(std::int64_t index, Bytes& bytes) {
    if (index < 0 || index >= count()) {
        throw ClipShareError(ClipShareError::Code::exportMismatch);
    }
    const std::int64_t offset = index * chunk_;
    const auto length = static_cast<std::size_t>(std::min(size_ - offset, chunk_));
    bytes.resize(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(handle_.get(), bytes.data() + done, length - done,
                                    static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            throw FileError(errno, path_, "read");
        }
        // The file ends before the chunk does: it was cut short after the upload began.
        if (got == 0) throw ClipShareError(ClipShareError::Code::exportMismatch);
        done += static_cast<std::size_t>(got);
    }
    peakBytes_ = std::max(peakBytes_, static_cast<std::int64_t>(length));
}

}  // namespace varn
