// Mixes playback streams recorded one by one into one recording, on the time line of a clock:
// the monitor of their output, whose fragments say how far the output has played and when. The
// server sends the clock's and the streams' fragments alike as the output plays them, so a
// stream's frames are placed by when they arrived, against when the clock's did, where it begins
// (or resumes after a hole); after that they go one after the other, so a stream keeps every
// frame and its pitch; streams are summed. The mix goes out with each of the clock's fragments, as
// far as every stream has delivered, and never more than kLagSeconds behind the clock: a stream
// that falls further behind (paused, or late in joining) counts as silence there, and what it
// delivers for that stretch later is dropped. So the mix is as long as what the clock played,
// gap-free, stamped with the clock's times.
//
// Not thread-safe: one queue feeds it and receives what it gives out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace varn {

class StreamMix {
public:
    using Key = std::uint64_t;
    // Interleaved frames of the mix and the host time of the first.
    using Output = std::function<void(std::span<const float> frames, std::uint64_t hostTime)>;

    // How far behind the clock the mix may wait for a stream.
    static constexpr double kLagSeconds = 0.15;
    // A stream that goes on whose arrivals stray this far from where its frames lie is placed
    // anew: it plays on an output with a clock of its own, which drifted.
    static constexpr double kDriftSeconds = 0.5;

    StreamMix(double rate, std::uint32_t channels, Output output);

    // The clock played `frames` frames, the first at `hostTime`; they arrived at `arrivedAt`
    // (host times in HostClock nanoseconds).
    void clock(std::size_t frames, std::uint64_t hostTime, std::uint64_t arrivedAt);
    // A stream joins: it holds the mix back (up to kLagSeconds) until its frames come.
    void join(Key key);
    // Frames of a stream (interleaved) that arrived at `arrivedAt`; `follows` when they go on from
    // the stream's last frames without a hole. They are kept as they came, without a copy.
    void add(Key key, std::vector<float> frames, std::uint64_t arrivedAt, bool follows);
    // A stream is gone; what it delivered stays in the mix.
    void leave(Key key);
    // Gives out everything up to the clock's end, streams that did not deliver as silence.
    void flush();

    // Frames given out so far, and frames of streams dropped because they came too late.
    std::uint64_t emitted() const { return emitted_; }
    std::uint64_t dropped() const { return dropped_; }

    // A stream ahead of the clock by more than this loses its oldest frames.
    static constexpr double kAheadSeconds = 2.0;

private:
    // A piece of a stream as it came: its frames from `head` on; a silent piece keeps none.
    struct Chunk {
        std::vector<float> samples;
        std::size_t frames = 0;
        std::size_t head = 0;
        bool silent = false;
        std::size_t left() const { return frames - head; }
    };
    struct Member {
        std::deque<Chunk> chunks;
        // The first frame kept, on the time line; none before the first frames came.
        std::optional<std::int64_t> start;
        std::size_t frames = 0;
        // Where it joined, until its first frames came.
        std::int64_t joined = 0;
        bool left = false;

        std::int64_t end() const {
            return start ? *start + static_cast<std::int64_t>(frames) : joined;
        }
        // Drops the first `count` frames kept, or the last.
        void drop(std::size_t count);
        void dropLast(std::size_t count);
        void append(Chunk chunk);
    };
    // A point of the time line and a host time.
    struct Mark {
        std::int64_t position = 0;
        std::uint64_t hostTime = 0;
    };
    // A stream's fragment that came before the clock's first.
    struct Early {
        std::vector<float> samples;
        std::uint64_t arrivedAt = 0;
        bool follows = false;
    };

    void place(Key key, std::vector<float> frames, std::uint64_t arrivedAt, bool follows);
    // Where the output was when something arrived at that host time.
    std::int64_t positionOf(std::uint64_t arrivedAt) const;
    std::uint64_t hostTimeOf(std::int64_t position) const;
    // Drops what lies before the mix's end, and beyond kAheadSeconds after it.
    void trim(Member& member);
    void emitUpTo(std::int64_t position);
    void emitReady();

    const double rate_;
    const std::uint32_t channels_;
    const Output output_;
    // The clock's last fragment: where it began and its time stamp, where it ended and when it
    // arrived.
    Mark mark_;
    Mark arrival_;
    bool clocked_ = false;
    std::map<Key, std::vector<Early>> early_;
    std::int64_t clockEnd_ = 0;
    std::int64_t emittedEnd_ = 0;
    std::map<Key, Member> members_;
    std::uint64_t emitted_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace varn
