#include "varn/sharing/ClipFileChunks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "varn/clips/ClipShareError.h"
#include "varn/platform/Error.h"

namespace varn {

namespace {

// Buffers from this size on are mapped in one step; the huge pages of the machine (x86-64).
constexpr std::uintptr_t kResidentFrom = 256 * 1024;
constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;

std::uintptr_t roundUp(std::uintptr_t value, std::uintptr_t unit) {
    return (value + unit - 1) / unit * unit;
}

void advise(std::uintptr_t first, std::uintptr_t last, int advice) {
    if (last > first) {
        static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, advice));
    }
}

// Makes room for `length` bytes in `bytes` when it has less. A large buffer is mapped by the
// kernel all at once, in huge pages where whole ones fit: page by page, the first use of a
// fresh chunk buffer can take longer than reading the chunk into it. Advice the kernel does
// not take changes nothing but the time.
void reserveResident(Bytes& bytes, std::size_t length) {
    if (bytes.capacity() >= length) return;
    bytes = Bytes();
    bytes.reserve(length);
    if (length < kResidentFrom) return;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t end = begin + length;
    advise(roundUp(begin, kHugePage), end / kHugePage * kHugePage, MADV_HUGEPAGE);
    advise(roundUp(begin, page), end / page * page, MADV_POPULATE_WRITE);
}

}  // namespace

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
    reserveResident(bytes, length);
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
