/*
 * Buffers 16-bit samples with their recording times and hands them out from the front in stretches
 * that don't cross a recorded gap. Samples enter at the back through append; taking, overflow and
 * purging all go through removeFrontLocked, which zeroes what it removes and moves the start time.
 * The live samples begin at head_ in storage_, and breaks_ holds each gap as an index counted from
 * that front plus the time at which audio resumes. Methods ending in Locked expect mutex_ to be
 * held.
 */
#include "varn/capture/MemoryOnlyAudioBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace varn {

namespace {

// Clamps before the cast, because converting a NaN or out-of-range double to an integer is
// undefined.
std::size_t blockLength(double blockSeconds) {
    const double samples = blockSeconds * MemoryOnlyAudioBuffer::rate;
    if (std::isnan(samples) || samples < 0) return 0;
    if (samples >= static_cast<double>(MemoryOnlyAudioBuffer::kLongestBlock))
        return static_cast<std::size_t>(MemoryOnlyAudioBuffer::kLongestBlock);
    return static_cast<std::size_t>(samples);
}

double seconds(std::size_t samples) {
    return static_cast<double>(samples) / MemoryOnlyAudioBuffer::rate;
}

}  // namespace

// cap_ is computed from block_, so block_ must be declared first. A block length of 0 makes the
// cap 0 as well, and each append then evicts what it added.
MemoryOnlyAudioBuffer::MemoryOnlyAudioBuffer(double blockSeconds)
    : blockSeconds_(blockSeconds), block_(blockLength(blockSeconds)), cap_(2 * block_) {}

MemoryOnlyAudioBuffer::~MemoryOnlyAudioBuffer() {
    std::fill(storage_.begin(), storage_.end(), std::int16_t{0});
}

// Counts on from the last break, or from the start if there is none: with a break at index 100 and
// 150 live samples, the result is the break's time plus 50 samples.
std::optional<double> MemoryOnlyAudioBuffer::expectedNextLocked() const {
    if (!startT_) return std::nullopt;
    std::size_t index = 0;
    double t = *startT_;
    if (!breaks_.empty()) {
        index = breaks_.back().index;
        t = breaks_.back().t;
    }
    return t + seconds(countLocked() - index);
}

// Makes room so that the insert in append can't reallocate, which would free a block with audio
// still in it. Reusing the consumed space at the front is tried before growing.
void MemoryOnlyAudioBuffer::reserveLocked(std::size_t extra) {
    if (storage_.size() + extra <= storage_.capacity()) return;
    const std::size_t live = countLocked();
    if (head_ > 0) {
        // Move the kept samples to the front and zero every place they left.
        std::memmove(storage_.data(), frontLocked(), live * sizeof(std::int16_t));
        std::fill(storage_.begin() + static_cast<std::ptrdiff_t>(live), storage_.end(),
                  std::int16_t{0});
        storage_.resize(live);
        head_ = 0;
    }
    // head_ is 0 from here on, so storage_ holds just the live samples.
    if (live + extra <= storage_.capacity()) return;
    std::vector<std::int16_t> grown;
    grown.reserve(std::max(live + extra, 2 * storage_.capacity()));
    grown.assign(storage_.begin(), storage_.end());
    // The old allocation is freed without our say: leave no audio in it.
    std::fill(storage_.begin(), storage_.end(), std::int16_t{0});
    storage_.swap(grown);
}

void MemoryOnlyAudioBuffer::append(std::span<const std::int16_t> samples, double t) {
    std::lock_guard lock(mutex_);
    // Only a t later than expected by more than breakThreshold makes a break; with an earlier or
    // slightly later one the samples count as continuous.
    if (!startT_) {
        startT_ = t;
    } else if (t - *expectedNextLocked() > breakThreshold) {
        // Taken before the insert, so the index is that of the first new sample.
        breaks_.push_back({countLocked(), t});
    }
    reserveLocked(samples.size());
    storage_.insert(storage_.end(), samples.begin(), samples.end());
    const std::size_t count = countLocked();
    if (count > cap_) {
        const std::size_t excess = count - cap_;
        // Read before the removal, which moves or resets startT_.
        const double start = *startT_;
        removeFrontLocked(excess);
        evictions_.push_back({start, start + seconds(excess)});
    }
}

// Needs n to be at most countLocked().
void MemoryOnlyAudioBuffer::removeFrontLocked(std::size_t n) {
    const auto first = storage_.begin() + static_cast<std::ptrdiff_t>(head_);
    std::fill(first, first + static_cast<std::ptrdiff_t>(n), std::int16_t{0});
    head_ += n;
    discarded_ += static_cast<std::int64_t>(n);
    if (countLocked() == 0) {
        storage_.clear();  // all zero already; the capacity stays for the next appends
        head_ = 0;
        startT_.reset();
        breaks_.clear();
        return;
    }
    // With breaks at 100 and 300 and n = 150, the first is consumed, the start becomes its time
    // plus 50 samples, and the second moves to index 150.
    std::size_t consumed = 0;
    while (consumed < breaks_.size() && breaks_[consumed].index <= n)
        ++consumed;
    if (consumed > 0) {
        const Break& last = breaks_[consumed - 1];
        startT_ = last.t + seconds(n - last.index);
        breaks_.erase(breaks_.begin(), breaks_.begin() + static_cast<std::ptrdiff_t>(consumed));
    } else {
        startT_ = *startT_ + seconds(n);
    }
    for (auto& remaining : breaks_)
        remaining.index -= n;
}

MemoryOnlyAudioBuffer::Taken MemoryOnlyAudioBuffer::takeFrontLocked(std::size_t n) {
    // Built before the removal zeroes the samples and changes startT_.
    Taken taken{{frontLocked(), frontLocked() + n}, *startT_};
    removeFrontLocked(n);
    return taken;
}

// A gap releases a short block, since later samples can't extend it: with block_ 1000, a break at
// 400 and 700 samples held, 400 are taken.
std::optional<MemoryOnlyAudioBuffer::Taken> MemoryOnlyAudioBuffer::takeBlock(bool force) {
    std::lock_guard lock(mutex_);
    const std::size_t count = countLocked();
    // An append of no samples sets startT_ but leaves nothing to take.
    if (!startT_ || count == 0) return std::nullopt;
    const std::size_t firstBreak = breaks_.empty() ? count : breaks_.front().index;
    if (count >= block_ || firstBreak < count || force)
        return takeFrontLocked(std::min(block_, firstBreak));
    return std::nullopt;
}

std::optional<MemoryOnlyAudioBuffer::Taken> MemoryOnlyAudioBuffer::takeChunk(const Cut& cut) {
    std::lock_guard lock(mutex_);
    const std::size_t count = countLocked();
    if (!startT_ || count == 0) return std::nullopt;
    std::size_t length = 0;
    if (!breaks_.empty()) {
        const std::size_t firstBreak = breaks_.front().index;
        // The stretch before a gap can't grow, so no answer takes all of it. Without a gap, no
        // answer means waiting for more samples. cut runs with mutex_ held, so appends wait for
        // it.
        const auto answer = cut({frontLocked(), firstBreak});
        if (!answer || *answer > static_cast<std::int64_t>(firstBreak)) {
            length = firstBreak;
        } else if (*answer > 0) {
            length = static_cast<std::size_t>(*answer);
        }
    } else {
        const auto answer = cut({frontLocked(), count});
        if (!answer || *answer < 1) return std::nullopt;
        length =
            static_cast<std::uint64_t>(*answer) < count ? static_cast<std::size_t>(*answer) : count;
    }
    if (length == 0) return std::nullopt;
    return takeFrontLocked(length);
}

std::vector<MemoryOnlyAudioBuffer::Eviction> MemoryOnlyAudioBuffer::takeEvictions() {
    std::lock_guard lock(mutex_);
    return std::exchange(evictions_, {});
}

double MemoryOnlyAudioBuffer::bufferedSeconds() const {
    std::lock_guard lock(mutex_);
    return seconds(countLocked());
}

// Counts samples that were taken or purged as well as evicted ones.
std::int64_t MemoryOnlyAudioBuffer::discardedSamples() const {
    std::lock_guard lock(mutex_);
    return discarded_;
}

void MemoryOnlyAudioBuffer::purge() {
    std::lock_guard lock(mutex_);
    const std::size_t count = countLocked();
    if (count > 0) removeFrontLocked(count);
    // Needed for an empty buffer too, where an append of no samples may have left a start time.
    startT_.reset();
    breaks_.clear();
}

}  // namespace varn
