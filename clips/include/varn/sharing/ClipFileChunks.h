// Reads a share export one chunk at a time for the streamed upload, so the file is never held
// whole: every chunk must come back at exactly its length, and a chunk outside the file is
// refused. A file that got shorter than it was when the upload began fails with
// ClipShareError::exportMismatch. Owned by one upload; not shared between threads. The file is
// closed with the reader.
#pragma once

#include <cstdint>
#include <filesystem>

#include "varn/platform/Bytes.h"
#include "varn/platform/Files.h"

namespace varn {

class ClipFileChunks {
public:
    // Opens the file for reading; `size` is the file's size taken before the transfer (never
    // re-read) and `chunk` the plan's chunk size (at least 1). Throws FileError when the file
    // cannot be opened.
    ClipFileChunks(const std::filesystem::path& file, std::int64_t size, std::int64_t chunk);

    std::int64_t size() const { return size_; }
    std::int64_t chunk() const { return chunk_; }
    // (size + chunk − 1) ÷ chunk; 0 for an empty file.
    std::int64_t count() const;
    // The most bytes one read has returned so far.
    std::int64_t peakBytes() const { return peakBytes_; }

    // The bytes of chunk `index`: [index × chunk, min((index + 1) × chunk, size)). Throws
    // ClipShareError::exportMismatch for an index outside the file or a short read, FileError
    // when reading fails.
    Bytes read(std::int64_t index);
    // The same into `into`, whose storage is reused when it is large enough (a caller that
    // reads chunk after chunk then allocates and clears no memory per chunk). On a failure
    // `into` holds no valid chunk.
    void read(std::int64_t index, Bytes& into);

private:
    std::filesystem::path path_;
    std::int64_t size_;
    std::int64_t chunk_;
    std::int64_t peakBytes_ = 0;
    files::UniqueFd handle_;
};

}  // namespace varn
