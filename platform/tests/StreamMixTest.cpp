#include "StreamMix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace varn {
namespace {

// 1000 frames a second: a frame is a millisecond. Fragments arrive when the output has played
// their last frame, so a fragment ending at frame n arrives at n ms (plus kArrival).
constexpr double kMixRate = 1000;
constexpr std::uint64_t kMillisecond = 1'000'000;
constexpr std::uint64_t kArrival = 7000 * kMillisecond;

std::uint64_t at(std::int64_t frame) {
    return kArrival + static_cast<std::uint64_t>(frame) * kMillisecond;
}

// What a mix gave out: every frame, and the time stamp of each piece.
struct Given {
    std::vector<float> frames;
    std::vector<std::pair<std::size_t, std::uint64_t>> pieces;
};

StreamMix mixInto(Given& given, std::uint32_t channels = 1) {
    return StreamMix(kMixRate, channels, [&given](std::span<const float> frames, std::uint64_t t) {
        given.pieces.emplace_back(given.frames.size(), t);
        given.frames.insert(given.frames.end(), frames.begin(), frames.end());
    });
}

// The clock's fragment of frames [from, from + count): stamped from + 5000 ms (its own time
// line), arriving at its end.
void clock(StreamMix& mix, std::int64_t from, std::size_t count) {
    mix.clock(count, (5000 + static_cast<std::uint64_t>(from)) * kMillisecond,
              at(from + static_cast<std::int64_t>(count)));
}

// `count` frames counting up from `from`.
std::vector<float> ramp(float from, std::size_t count) {
    std::vector<float> frames(count);
    std::iota(frames.begin(), frames.end(), from);
    return frames;
}

TEST(StreamMixTest, OneStreamComesOutWholeOnTheClocksTimeLine) {
    Given given;
    auto mix = mixInto(given);
    mix.join(1);
    // Fragments of 40 frames, arriving a few milliseconds early or late, before or after the
    // clock's.
    const std::vector<std::int64_t> wobble{0, 3, -2, 4, -4, 1, 0, -3, 2, 0};
    for (std::size_t k = 0; k < wobble.size(); ++k) {
        const auto from = static_cast<std::int64_t>(k * 40);
        if (k % 2 == 0) clock(mix, from, 40);
        mix.add(1, ramp(static_cast<float>(from), 40), at(from + 40 + wobble[k]), k > 0);
        if (k % 2 == 1) clock(mix, from, 40);
    }
    mix.flush();
    EXPECT_EQ(given.frames, ramp(0, 400)) << "every frame once, in order";
    EXPECT_EQ(mix.dropped(), 0u);
    EXPECT_EQ(mix.emitted(), 400u);
    ASSERT_FALSE(given.pieces.empty());
    for (const auto& [frame, time] : given.pieces)
        EXPECT_EQ(time, (5000 + frame) * kMillisecond) << "the clock's stamps";
}

TEST(StreamMixTest, StreamsAreSummedWhereTheyLie) {
    Given given;
    auto mix = mixInto(given, 2);
    mix.join(1);
    mix.join(2);
    clock(mix, 0, 100);
    // A stream from 20 ms to 80 ms and one from 50 ms to 80 ms, stereo frames.
    mix.add(1, std::vector<float>(2 * 60, 0.25f), at(80), false);
    mix.add(2, std::vector<float>(2 * 30, 0.5f), at(80), false);
    mix.flush();
    ASSERT_EQ(given.frames.size(), 200u);
    for (std::size_t frame = 0; frame < 100; ++frame) {
        const float expected =
            (frame >= 20 && frame < 80 ? 0.25f : 0.0f) + (frame >= 50 && frame < 80 ? 0.5f : 0.0f);
        EXPECT_EQ(given.frames[2 * frame], expected) << frame;
        EXPECT_EQ(given.frames[2 * frame + 1], expected) << frame;
    }
}

TEST(StreamMixTest, WithoutStreamsTheClockGivesSilence) {
    Given given;
    auto mix = mixInto(given);
    clock(mix, 0, 30);
    clock(mix, 30, 30);
    EXPECT_EQ(given.frames, std::vector<float>(60, 0.0f)) << "nothing waits for nobody";
    EXPECT_EQ(given.pieces.back().second, 5030 * kMillisecond);
}

TEST(StreamMixTest, TheMixWaitsForAStreamAtMostTheLag) {
    Given given;
    auto mix = mixInto(given);
    mix.join(1);
    clock(mix, 0, 100);
    EXPECT_TRUE(given.frames.empty()) << "the joined stream's frames may still come";
    mix.add(1, ramp(1, 50), at(50), false);
    EXPECT_TRUE(given.frames.empty()) << "the mix goes out with the clock";
    clock(mix, 100, 100);
    EXPECT_EQ(given.frames.size(), 50u);
    // The stream falls silent: the mix goes on once the clock is the lag ahead.
    clock(mix, 200, 100);
    EXPECT_EQ(given.frames.size(), 150u);  // 300 played, 150 ms of lag
    // What it sends late for the stretch already given out is dropped; the rest is mixed.
    mix.add(1, ramp(51, 200), at(250), true);
    mix.flush();
    ASSERT_EQ(given.frames.size(), 300u);
    EXPECT_EQ(mix.dropped(), 100u);
    EXPECT_EQ(given.frames[149], 0.0f);
    EXPECT_EQ(given.frames[150], 151.0f);
    EXPECT_EQ(given.frames[249], 250.0f);
    EXPECT_EQ(given.frames[250], 0.0f);
}

TEST(StreamMixTest, AStreamIsPlacedAnewAfterAHoleOrDrift) {
    Given given;
    auto mix = mixInto(given);
    mix.join(1);
    mix.add(1, std::vector<float>(50, 1.0f), at(50), false);
    // After a hole it lies where it arrived: 50 ms later than its frames would go on, silence
    // between.
    mix.add(1, std::vector<float>(50, 2.0f), at(150), false);
    // Going on, 30 ms late changes nothing.
    mix.add(1, std::vector<float>(50, 3.0f), at(230), true);
    // After another hole, 50 ms back: the frames it overlaps are replaced.
    mix.add(1, std::vector<float>(20, 4.0f), at(170), false);
    // A stream drifting half a second away from the clock's output is placed anew too.
    mix.add(1, std::vector<float>(20, 5.0f), at(920), true);
    // The clock's fragment comes last: the stream's wait for it.
    clock(mix, 0, 1000);
    mix.flush();
    ASSERT_EQ(given.frames.size(), 1000u);
    EXPECT_EQ(given.frames[49], 1.0f);
    EXPECT_EQ(given.frames[50], 0.0f);
    EXPECT_EQ(given.frames[99], 0.0f);
    EXPECT_EQ(given.frames[100], 2.0f);
    EXPECT_EQ(given.frames[149], 2.0f);
    EXPECT_EQ(given.frames[150], 4.0f);
    EXPECT_EQ(given.frames[169], 4.0f);
    EXPECT_EQ(given.frames[170], 0.0f);
    EXPECT_EQ(given.frames[899], 0.0f);
    EXPECT_EQ(given.frames[900], 5.0f);
    EXPECT_EQ(mix.dropped(), 50u);
}

TEST(StreamMixTest, WhatLiesBeforeTheClockOrFarAheadIsDropped) {
    Given given;
    auto mix = mixInto(given);
    mix.join(1);
    // Frames that played before the clock's first one are not on the time line.
    mix.add(1, ramp(1, 100), at(50), false);
    clock(mix, 0, 100);
    mix.add(1, ramp(101, 100), at(150), true);
    clock(mix, 100, 100);
    mix.flush();
    ASSERT_EQ(given.frames.size(), 200u);
    EXPECT_EQ(given.frames[0], 51.0f);
    EXPECT_EQ(given.frames[149], 200.0f);
    EXPECT_EQ(given.frames[150], 0.0f);
    // A stream far ahead of a clock that stalls keeps only kAheadSeconds.
    mix.add(2, std::vector<float>(5000, 1.0f), at(5200), false);
    EXPECT_EQ(mix.dropped(), 50u + 3000u);
}

TEST(StreamMixTest, AStreamThatLeavesStaysInTheMix) {
    Given given;
    auto mix = mixInto(given);
    mix.join(1);
    mix.join(2);
    mix.add(1, std::vector<float>(40, 1.0f), at(40), false);
    mix.add(2, std::vector<float>(10, 1.0f), at(10), false);
    mix.leave(2);
    clock(mix, 0, 40);
    mix.flush();
    ASSERT_EQ(given.frames.size(), 40u);
    EXPECT_EQ(given.frames[0], 2.0f);
    EXPECT_EQ(given.frames[9], 2.0f);
    EXPECT_EQ(given.frames[10], 1.0f);
}

}  // namespace
}  // namespace varn
