#include "StreamMix.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "varn/platform/Numeric.h"

namespace varn {

namespace {

constexpr double kMixNanosecondsPerSecond = 1e9;

}  // namespace

std::int64_t StreamMix::Member::end(std::uint32_t channels) const {
    return start ? *start + static_cast<std::int64_t>(frames(channels)) : joined;
}

void StreamMix::Member::drop(std::size_t count, std::uint32_t channels) {
    count = std::min(count, frames(channels));
    head += count * channels;
    if (start) *start += static_cast<std::int64_t>(count);
    // Moved down now and then, so the buffer does not only grow.
    if (head > samples.size() / 2) {
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
}

StreamMix::StreamMix(double rate, std::uint32_t channels, Output output)
    : rate_(rate), channels_(std::max<std::uint32_t>(1, channels)), output_(std::move(output)) {}

std::int64_t StreamMix::positionOf(std::uint64_t arrivedAt) const {
    const double seconds =
        (static_cast<double>(arrivedAt) - static_cast<double>(arrival_.hostTime)) /
        kMixNanosecondsPerSecond;
    return arrival_.position +
           numeric::saturating<std::int64_t>(seconds * rate_, numeric::Rounding::halfAwayFromZero);
}

std::uint64_t StreamMix::hostTimeOf(std::int64_t position) const {
    const double nanoseconds =
        static_cast<double>(position - mark_.position) / rate_ * kMixNanosecondsPerSecond;
    return numeric::saturating<std::uint64_t>(static_cast<double>(mark_.hostTime) + nanoseconds,
                                              numeric::Rounding::halfAwayFromZero);
}

void StreamMix::clock(std::size_t frames, std::uint64_t hostTime, std::uint64_t arrivedAt) {
    // Positions run on without a break; the clock's own stamps say when they are played, its
    // arrivals when the output got there.
    mark_ = Mark{clockEnd_, hostTime};
    clockEnd_ += static_cast<std::int64_t>(frames);
    arrival_ = Mark{clockEnd_, arrivedAt};
    if (!clocked_) {
        // The time line begins with the clock: what streams delivered before lies before it.
        clocked_ = true;
        auto early = std::exchange(early_, {});
        for (auto& [key, fragments] : early) {
            for (auto& fragment : fragments)
                place(key, fragment.samples, fragment.arrivedAt, fragment.follows);
        }
    }
    emitReady();
}

void StreamMix::join(Key key) {
    auto& member = members_[key];
    member.joined = clockEnd_;
}

void StreamMix::add(Key key, std::span<const float> frames, std::uint64_t arrivedAt, bool follows) {
    if (frames.size() < channels_) return;
    if (!clocked_) {
        early_[key].push_back({{frames.begin(), frames.end()}, arrivedAt, follows});
        return;
    }
    place(key, frames, arrivedAt, follows);
    emitReady();
}

void StreamMix::place(Key key, std::span<const float> frames, std::uint64_t arrivedAt,
                      bool follows) {
    const auto [found, joined] = members_.try_emplace(key);
    auto& member = found->second;
    if (joined) member.joined = clockEnd_;
    const std::size_t count = frames.size() / channels_;
    // The last of these frames played when the output reached where it was at their arrival:
    // the clock's and the stream's fragments come the same way, as the output plays them.
    const std::int64_t expected = positionOf(arrivedAt) - static_cast<std::int64_t>(count);
    const auto drift = static_cast<std::int64_t>(kDriftSeconds * rate_);
    const std::int64_t end = member.end(channels_);
    if (!member.start) {
        member.start = expected;
    } else if (!follows || std::abs(expected - end) > drift) {
        if (member.frames(channels_) == 0) {
            member.start = expected;
        } else if (expected < end) {
            // Placed anew further back: the frames it replaces go.
            const auto extra = static_cast<std::size_t>(end - std::max(expected, *member.start));
            dropped_ += extra;
            member.samples.resize(member.samples.size() - extra * channels_);
            if (member.frames(channels_) == 0) member.start = expected;
        } else {
            // A hole: silence until the frames go on.
            member.samples.insert(member.samples.end(),
                                  static_cast<std::size_t>(expected - end) * channels_, 0.0f);
        }
    }
    member.samples.insert(member.samples.end(), frames.begin(),
                          frames.begin() + static_cast<std::ptrdiff_t>(count * channels_));
    trim(member);
}

void StreamMix::leave(Key key) {
    if (early_.contains(key)) members_.try_emplace(key);
    const auto found = members_.find(key);
    if (found == members_.end()) return;
    found->second.left = true;
    if (found->second.frames(channels_) == 0 && !early_.contains(key)) members_.erase(found);
    emitReady();
}

void StreamMix::flush() {
    if (clocked_) emitUpTo(clockEnd_);
}

void StreamMix::trim(Member& member) {
    if (!member.start || !clocked_) return;
    if (*member.start < emittedEnd_) {
        const auto late = std::min<std::int64_t>(
            emittedEnd_ - *member.start, static_cast<std::int64_t>(member.frames(channels_)));
        dropped_ += static_cast<std::uint64_t>(late);
        member.drop(static_cast<std::size_t>(late), channels_);
        if (member.frames(channels_) == 0) member.start = std::max(*member.start, emittedEnd_);
    }
    const auto ahead = static_cast<std::int64_t>(kAheadSeconds * rate_);
    const std::int64_t beyond = member.end(channels_) - (emittedEnd_ + ahead);
    if (beyond > 0) {
        dropped_ += static_cast<std::uint64_t>(beyond);
        member.drop(static_cast<std::size_t>(beyond), channels_);
    }
}

void StreamMix::emitReady() {
    if (!clocked_) return;
    std::int64_t ready = clockEnd_;
    for (const auto& [key, member] : members_) {
        if (!member.left) ready = std::min(ready, member.end(channels_));
    }
    const auto lag = static_cast<std::int64_t>(kLagSeconds * rate_);
    emitUpTo(std::max(ready, clockEnd_ - lag));
}

void StreamMix::emitUpTo(std::int64_t position) {
    if (position <= emittedEnd_) return;
    const auto count = static_cast<std::size_t>(position - emittedEnd_);
    std::vector<float> mix(count * channels_, 0.0f);
    for (auto it = members_.begin(); it != members_.end();) {
        auto& member = it->second;
        if (member.start) {
            const std::int64_t from = std::max(*member.start, emittedEnd_);
            const std::int64_t to = std::min(member.end(channels_), position);
            if (to > from) {
                const auto skip = static_cast<std::size_t>(from - *member.start) * channels_;
                const auto at = static_cast<std::size_t>(from - emittedEnd_) * channels_;
                const auto samples = static_cast<std::size_t>(to - from) * channels_;
                const float* source = member.samples.data() + member.head + skip;
                for (std::size_t k = 0; k < samples; ++k)
                    mix[at + k] += source[k];
            }
            const std::int64_t used = std::min(member.end(channels_), position) - *member.start;
            if (used > 0) member.drop(static_cast<std::size_t>(used), channels_);
        }
        if (member.left && member.frames(channels_) == 0) {
            it = members_.erase(it);
        } else {
            ++it;
        }
    }
    const std::uint64_t hostTime = hostTimeOf(emittedEnd_);
    emittedEnd_ = position;
    emitted_ += count;
    output_(mix, hostTime);
}

}  // namespace varn
