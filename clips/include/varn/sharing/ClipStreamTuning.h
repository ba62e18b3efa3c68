// The knobs of the streamed upload (preferred chunk size, attempts per request, base delay of
// the retry back-off), clamped into fixed ranges so no setting can make an upload misbehave,
// and the chunk plan that sizes the chunks of one upload from the file size, the limits the
// worker announced and the tuning. An immutable value; any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace varn {

class ClipStreamTuning {
public:
    static constexpr std::int64_t kMinChunkBytes = 16'384;
    // The largest chunk ever sent, also the cap on the worker's announced chunk limit.
    static constexpr std::int64_t maxChunkBytes = 8'388'608;
    static constexpr std::int64_t kMaxAttempts = 8;
    static constexpr double kMaxRetryBase = 10;
    // The longest "Retry-After" wait a retry accepts, in seconds.
    static constexpr double maxRetryAfter = 30.0;

    // What the worker announced in its init reply (each already clamped by the caller).
    struct WorkerLimits {
        static constexpr std::int64_t kDefaultMaxChunks = 900;
        static constexpr std::int64_t kDefaultMaxClipBytes = 1'073'741'824;

        std::int64_t maxChunkBytes = ClipStreamTuning::maxChunkBytes;  // 1 to 8 MiB
        std::int64_t maxChunks = kDefaultMaxChunks;                    // at least 1
        std::int64_t maxClipBytes = kDefaultMaxClipBytes;              // at least 1
        bool operator==(const WorkerLimits&) const = default;
    };

    // Every chunk but the last has `chunkBytes`; the last holds the rest.
    struct ChunkPlan {
        std::int64_t chunkBytes = 0;
        std::int64_t count = 0;
        bool operator==(const ChunkPlan&) const = default;
    };

    // chunkBytes into 16 KiB…8 MiB, maxAttempts into 1…8, retryBase into 0…10 s (negative and
    // not-a-number give 0). Never fails.
    ClipStreamTuning(std::int64_t chunkBytes, std::int64_t maxAttempts, double retryBase);

    // 2 MiB chunks, 4 attempts, 0.5 s.
    static ClipStreamTuning standard() { return ClipStreamTuning(2'097'152, 4, 0.5); }

    std::int64_t chunkBytes() const { return chunkBytes_; }
    std::int64_t maxAttempts() const { return maxAttempts_; }
    double retryBase() const { return retryBase_; }

    // The chunks of a file of `fileSize` bytes (below 1: no plan); nothing when the worker cannot
    // take it (larger than its clip limit, or more chunks than it allows even at its largest
    // chunk size). The tuning's lower bound does not apply: a worker that allows only smaller
    // chunks gets those. Never fails.
    std::optional<ChunkPlan> plan(std::int64_t fileSize, const WorkerLimits& limits) const;

    bool operator==(const ClipStreamTuning&) const = default;

private:
    std::int64_t chunkBytes_;
    std::int64_t maxAttempts_;
    double retryBase_;
};

}  // namespace varn
