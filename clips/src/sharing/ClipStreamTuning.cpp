/*
 * Holds the upload's tuning values within fixed bounds and works out how a file is cut into
 * chunks. The constructor corrects out-of-range values instead of refusing them; plan() then
 * combines them with the worker's limits.
 */
#include "varn/sharing/ClipStreamTuning.h"

#include <algorithm>
#include <cmath>

namespace varn {

namespace {

// ⌈size ÷ chunk⌉ without the overflow of (size + chunk − 1) for sizes near the top of the range.
std::int64_t chunksFor(std::int64_t size, std::int64_t chunk) {
    // `chunk` must be at least 1. For chunks of 4, a size of 10 gives 2 + 1 = 3 and a size of 8
    // gives 2.
    return size / chunk + (size % chunk != 0 ? 1 : 0);
}

}  // namespace

// NaN needs its own test, since it passes the comparison with 0.
ClipStreamTuning::ClipStreamTuning(std::int64_t chunkBytes, std::int64_t maxAttempts,
                                   double retryBase)
    : chunkBytes_(std::clamp(chunkBytes, kMinChunkBytes, maxChunkBytes)),
      maxAttempts_(std::clamp(maxAttempts, std::int64_t{1}, kMaxAttempts)),
      retryBase_(std::isnan(retryBase) || retryBase < 0 ? 0 : std::min(retryBase, kMaxRetryBase)) {}

// Keeps the preferred chunk size unless that makes too many chunks. With size 100, chunks of 10
// and at most 4 chunks, 10 would be needed, so the chunk grows to 25 and the count is 4.
std::optional<ClipStreamTuning::ChunkPlan> ClipStreamTuning::plan(
    std::int64_t fileSize, const WorkerLimits& limits) const {
    if (fileSize < 1 || limits.maxChunkBytes < 1 || limits.maxChunks < 1) return std::nullopt;
    if (fileSize > limits.maxClipBytes) return std::nullopt;
    std::int64_t chunk = std::min(limits.maxChunkBytes, chunkBytes_);
    if (chunksFor(fileSize, chunk) > limits.maxChunks) {
        chunk = chunksFor(fileSize, limits.maxChunks);
        // The grown chunk may exceed the preferred size but not the worker's limit; then no plan
        // fits.
        if (chunk > limits.maxChunkBytes) return std::nullopt;
    }
    return ChunkPlan{.chunkBytes = chunk, .count = chunksFor(fileSize, chunk)};
}

}  // namespace varn
