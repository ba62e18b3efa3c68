/*
 * Calls to clock() drive the mix: each moves the time line forward and then gives out what is
 * ready, while add() only queues frames. Positions count frames since the clock's first fragment;
 * emittedEnd_ is how far the mix has gone out and clockEnd_ how far it may go. Fragments that come
 * before that first fragment wait in early_, because place() needs arrival_ to measure them
 * against. emitUpTo() sums the queued pieces and takes them off their members; leave() and flush()
 * can set it off as well.
 */
#include "StreamMix.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "varn/platform/Numeric.h"

namespace varn {

namespace {

constexpr double kMixNanosecondsPerSecond = 1e9;

}  // namespace

// The frames taken also move start forward, so the rest keeps its place on the time line: start
// 100 with 50 frames becomes start 120 with 30 after a drop of 20. Samples are not moved within a
// chunk; only head advances until the chunk is used up.
void StreamMix::Member::drop(std::size_t count) {
    count = std::min(count, frames);
    frames -= count;
    if (start) *start += static_cast<std::int64_t>(count);
    while (count > 0 && !chunks.empty()) {
        auto& first = chunks.front();
        const std::size_t taken = std::min(count, first.left());
        first.head += taken;
        count -= taken;
        if (first.left() == 0) chunks.pop_front();
    }
}

// Here start stays and end() moves back. Only the chunk's count shrinks while its vector keeps the
// cut samples, so a chunk's length must be read from left(), not from samples.size().
void StreamMix::Member::dropLast(std::size_t count) {
    count = std::min(count, frames);
    frames -= count;
    while (count > 0 && !chunks.empty()) {
        auto& last = chunks.back();
        const std::size_t taken = std::min(count, last.left());
        last.frames -= taken;
        count -= taken;
        if (last.left() == 0) chunks.pop_back();
    }
}

void StreamMix::Member::append(Chunk chunk) {
    if (chunk.frames == 0) return;
    // The member's count must stay the sum of left() over its chunks, whether the piece is merged
    // or pushed below.
    frames += chunk.frames;
    // Silence after silence is one piece.
    if (chunk.silent && !chunks.empty() && chunks.back().silent) {
        chunks.back().frames += chunk.frames;
        return;
    }
    chunks.push_back(std::move(chunk));
}

// At least one channel, since frame counts come from dividing by channels_.
StreamMix::StreamMix(double rate, std::uint32_t channels, Output output)
    : rate_(rate), channels_(std::max<std::uint32_t>(1, channels)), output_(std::move(output)) {}

std::int64_t StreamMix::positionOf(std::uint64_t arrivedAt) const {
    // Both times become doubles before the subtraction: an arrival may precede the clock's last
    // one, and an unsigned difference would wrap. At 48000 Hz, an arrival 5 ms after the clock's
    // lies 240 frames past arrival_.position.
    const double seconds =
        (static_cast<double>(arrivedAt) - static_cast<double>(arrival_.hostTime)) /
        kMixNanosecondsPerSecond;
    return arrival_.position +
           numeric::saturating<std::int64_t>(seconds * rate_, numeric::Rounding::halfAwayFromZero);
}

std::uint64_t StreamMix::hostTimeOf(std::int64_t position) const {
    // The position may lie before mark_, as the mix trails the clock; the offset is then negative.
    // At 48000 Hz, 480 frames earlier is 10 ms less.
    const double nanoseconds =
        static_cast<double>(position - mark_.position) / rate_ * kMixNanosecondsPerSecond;
    return numeric::saturating<std::uint64_t>(static_cast<double>(mark_.hostTime) + nanoseconds,
                                              numeric::Rounding::halfAwayFromZero);
}

void StreamMix::clock(std::size_t frames, std::uint64_t hostTime, std::uint64_t arrivedAt) {
    // Positions run on without a break; the clock's own stamps say when they are played, its
    // arrivals when the output got there.
    mark_ = Mark{clockEnd_, hostTime};
    // This step sits between the two marks because mark_ needs the end before this fragment and
    // arrival_ the end after it.
    clockEnd_ += static_cast<std::int64_t>(frames);
    arrival_ = Mark{clockEnd_, arrivedAt};
    if (!clocked_) {
        // The time line begins with the clock: what streams delivered before lies before it.
        clocked_ = true;
        auto early = std::exchange(early_, {});
        for (auto& [key, fragments] : early) {
            for (auto& fragment : fragments)
                place(key, std::move(fragment.samples), fragment.arrivedAt, fragment.follows);
        }
    }
    emitReady();
}

void StreamMix::join(Key key) {
    auto& member = members_[key];
    // Until the first frames set start, end() returns this value, which is what makes emitReady()
    // wait for the stream.
    member.joined = clockEnd_;
}

void StreamMix::add(Key key, std::vector<float> frames, std::uint64_t arrivedAt, bool follows) {
    if (frames.size() < channels_) return;
    if (!clocked_) {
        early_[key].push_back({std::move(frames), arrivedAt, follows});
        return;
    }
    // The mix goes out with the clock's fragments: in pieces of their size.
    place(key, std::move(frames), arrivedAt, follows);
}

void StreamMix::place(Key key, std::vector<float> frames, std::uint64_t arrivedAt, bool follows) {
    const auto [found, joined] = members_.try_emplace(key);
    auto& member = found->second;
    if (joined) member.joined = clockEnd_;
    const std::size_t count = frames.size() / channels_;
    // The last of these frames played when the output reached where it was at their arrival:
    // the clock's and the stream's fragments come the same way, as the output plays them.
    const std::int64_t expected = positionOf(arrivedAt) - static_cast<std::int64_t>(count);
    const auto drift = static_cast<std::int64_t>(kDriftSeconds * rate_);
    const std::int64_t end = member.end();
    // With the clock's end at 480 and 480 frames arriving 5 ms after it at 48000 Hz, expected is
    // 480 + 240 - 480 = 240.
    if (!member.start) {
        member.start = expected;
    } else if (!follows || std::abs(expected - end) > drift) {
        if (member.frames == 0) {
            member.start = expected;
        } else if (expected < end) {
            // Placed anew further back: the frames it replaces go.
            const auto extra = static_cast<std::size_t>(end - std::max(expected, *member.start));
            // With 100 to 150 queued and expected at 120, the last 30 frames go. With expected at
            // 80, all 50 go and start moves back to 80.
            dropped_ += extra;
            member.dropLast(extra);
            if (member.frames == 0) member.start = expected;
        } else {
            // A hole: silence until the frames go on.
            member.append(Chunk{{}, static_cast<std::size_t>(expected - end), 0, true});
        }
    }
    // Silence (a stream that plays nothing still sends) is kept as a length.
    const bool silent = std::all_of(frames.begin(), frames.end(), [](float s) { return s == 0; });
    // The count was taken above, before the samples are let go. For audible frames the resize cuts
    // off a trailing partial frame.
    if (silent) frames = {};
    frames.resize(silent ? 0 : count * channels_);
    member.append(Chunk{std::move(frames), count, 0, silent});
    trim(member);
}

void StreamMix::leave(Key key) {
    // Before the clock's first fragment a stream may exist only in early_. The member made here
    // remembers that it left until its frames are placed.
    if (early_.contains(key)) members_.try_emplace(key);
    const auto found = members_.find(key);
    if (found == members_.end()) return;
    found->second.left = true;
    if (found->second.frames == 0 && !early_.contains(key)) members_.erase(found);
    emitReady();
}

void StreamMix::flush() {
    if (clocked_) emitUpTo(clockEnd_);
}

void StreamMix::trim(Member& member) {
    if (!member.start || !clocked_) return;
    if (*member.start < emittedEnd_) {
        const auto late = std::min<std::int64_t>(emittedEnd_ - *member.start,
                                                 static_cast<std::int64_t>(member.frames));
        dropped_ += static_cast<std::uint64_t>(late);
        member.drop(static_cast<std::size_t>(late));
        // With nothing left, frames that follow go on from the mix's end, not from a place before
        // it.
        if (member.frames == 0) member.start = std::max(*member.start, emittedEnd_);
    }
    const auto ahead = static_cast<std::int64_t>(kAheadSeconds * rate_);
    const std::int64_t beyond = member.end() - (emittedEnd_ + ahead);
    if (beyond > 0) {
        dropped_ += static_cast<std::uint64_t>(beyond);
        member.drop(static_cast<std::size_t>(beyond));
    }
}

void StreamMix::emitReady() {
    if (!clocked_) return;
    std::int64_t ready = clockEnd_;
    for (const auto& [key, member] : members_) {
        if (!member.left) ready = std::min(ready, member.end());
    }
    const auto lag = static_cast<std::int64_t>(kLagSeconds * rate_);
    // At 48000 Hz the lag is 7200 frames: with the clock at 48000 and a stream at 30000, the mix
    // goes out up to 40800.
    emitUpTo(std::max(ready, clockEnd_ - lag));
}

void StreamMix::emitUpTo(std::int64_t position) {
    if (position <= emittedEnd_) return;
    const auto count = static_cast<std::size_t>(position - emittedEnd_);
    // The first piece that covers the whole stretch is copied, the others added: one stream
    // alone (the usual case) costs a copy, silence nothing.
    std::vector<float> mix;
    for (auto it = members_.begin(); it != members_.end();) {
        auto& member = it->second;
        if (member.start && *member.start < position) {
            std::int64_t at = *member.start;
            for (const auto& chunk : member.chunks) {
                if (at >= position) break;
                const std::size_t length =
                    std::min(chunk.left(), static_cast<std::size_t>(position - at));
                if (!chunk.silent) {
                    // The offset is not negative: trim() and the drop below keep queued frames
                    // from starting before emittedEnd_.
                    const auto into = static_cast<std::size_t>(at - emittedEnd_) * channels_;
                    const std::size_t samples = length * channels_;
                    const float* source = chunk.samples.data() + chunk.head * channels_;
                    // A piece this long must begin at emittedEnd_, so into is 0 here and the copy
                    // can ignore it.
                    if (mix.empty() && samples == count * channels_) {
                        mix.assign(source, source + samples);
                    } else {
                        if (mix.empty()) mix.assign(count * channels_, 0.0f);
                        for (std::size_t k = 0; k < samples; ++k)
                            mix[into + k] += source[k];
                    }
                }
                at += static_cast<std::int64_t>(length);
            }
            member.drop(static_cast<std::size_t>(std::min(member.end(), position) - *member.start));
        }
        // A stream that has not left stays even when empty, since its end() still tells
        // emitReady() how far it has delivered.
        if (member.left && member.frames == 0) {
            it = members_.erase(it);
        } else {
            ++it;
        }
    }
    if (mix.empty()) mix.assign(count * channels_, 0.0f);
    // Taken before emittedEnd_ moves, because the stamp belongs to the first frame of the stretch.
    const std::uint64_t hostTime = hostTimeOf(emittedEnd_);
    emittedEnd_ = position;
    emitted_ += count;
    output_(mix, hostTime);
}

}  // namespace varn
