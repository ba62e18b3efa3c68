// A bounded, time-stamped window of recent track audio kept in memory only, never on disk. The
// app takes blocks (never spanning a jump in time) or chunks cut by a callback, and learns
// which stretches overflowed before anyone took them. Samples that leave the buffer are zeroed
// in its own memory first (moves and growth included); a handed-out list is the caller's copy.
// Thread-safe: every operation holds the buffer's lock for its whole run.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "varn/capture/TrackSink.h"

namespace varn {

class MemoryOnlyAudioBuffer final : public TrackSink {
public:
    static constexpr int rate = 16000;
    static constexpr double breakThreshold = 0.5;  // seconds forward that make a break
    // blockSeconds × rate saturates here (and NaN or negative counts as 0).
    static constexpr std::int64_t kLongestBlock = std::int64_t{1} << 62;

    // Samples taken out, with the time of the first.
    struct Taken {
        std::vector<std::int16_t> samples;
        double t = 0;
        bool operator==(const Taken&) const = default;
    };
    // A stretch dropped because the window overflowed.
    struct Eviction {
        double t0 = 0;
        double t1 = 0;
        bool operator==(const Eviction&) const = default;
    };
    // Given the kept samples up to the first break, answers how many to take (no value: none).
    // Called under the lock: it must not call back into the buffer.
    using Cut = std::function<std::optional<std::int64_t>(std::span<const std::int16_t>)>;

    explicit MemoryOnlyAudioBuffer(double blockSeconds);
    ~MemoryOnlyAudioBuffer() override;
    MemoryOnlyAudioBuffer(const MemoryOnlyAudioBuffer&) = delete;
    MemoryOnlyAudioBuffer& operator=(const MemoryOnlyAudioBuffer&) = delete;

    double blockSeconds() const { return blockSeconds_; }

    // Keeps the samples; a start more than 0.5 s after the expected time records a break; beyond
    // twice the block the oldest samples are dropped and recorded as an eviction.
    void append(std::span<const std::int16_t> samples, double t) override;
    // One block from the front, stopping at the first break, when a whole block is kept, a break
    // lies inside, or `force` is set; no value otherwise or when empty.
    std::optional<Taken> takeBlock(bool force);
    // Up to the first break (or everything), as many samples as `cut` answers; no value when it
    // answers none or less than 1 (the audio stays).
    std::optional<Taken> takeChunk(const Cut& cut);
    // The evictions not yet collected, oldest first; the list is emptied.
    std::vector<Eviction> takeEvictions();
    double bufferedSeconds() const;
    // Samples removed from the front for any reason (eviction, taking, purge).
    std::int64_t discardedSamples() const;
    // Zeroes and drops everything kept; the evictions stay.
    void purge();

private:
    struct Break {
        std::size_t index;
        double t;
    };

    std::size_t countLocked() const { return storage_.size() - head_; }
    const std::int16_t* frontLocked() const { return storage_.data() + head_; }
    std::optional<double> expectedNextLocked() const;
    void removeFrontLocked(std::size_t n);
    Taken takeFrontLocked(std::size_t n);
    void reserveLocked(std::size_t extra);

    const double blockSeconds_;
    std::size_t block_;
    std::size_t cap_;

    mutable std::mutex mutex_;
    // Kept samples are storage_[head_, size); the front below head_ is zeroed.
    std::vector<std::int16_t> storage_;
    std::size_t head_ = 0;
    std::optional<double> startT_;
    std::int64_t discarded_ = 0;
    std::vector<Break> breaks_;
    std::vector<Eviction> evictions_;
};

}  // namespace varn
