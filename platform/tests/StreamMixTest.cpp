#include "StreamMix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace varn {
namespace {

// 1000 frames a second: a frame is a millisecond.
constexpr double kMixRate = 1000;
constexpr std::uint64_t kMillisecond = 1'000'000;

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

// `count` frames counting up from `from`.
std::vector<float> ramp(float from, std::size_t count) {
    std::vector<float> frames(count);
    std::iota(frames.begin(), frames.end(), from);
    return frames;
}

TEST(StreamMixTest, OneStreamComesOutWholeOnTheClocksTimeLine) {
    Given given;
    auto mix = mixInto(given);
    const std::uint64_t t0 = 5000 * kMillisecond;
    mix.join(1);
    // Fragments of 40 frames; the stream's stamps wobble by a few milliseconds around where its
    // frames lie, and its fragments arrive before or after the clock's.
    const std::vector<std::int64_t> wobble{0, 3, -2, 4, -4, 1, 0, -3, 2, 0};
    for (std::size_t k = 0; k < wobble.size(); ++k) {
        const std::uint64_t at = t0 + k * 40 * kMillisecond;
        const auto stamp = static_cast<std::uint64_t>(
            static_cast<std::int64_t>(at) + wobble[k] * static_cast<std::int64_t>(kMillisecond));
        if (k % 2 == 0) mix.clock(40, at);
        mix.add(1, ramp(static_cast<float>(k * 40), 40), stamp, k > 0);
        if (k % 2 == 1) mix.clock(40, at);
    }
    mix.flush();
    EXPECT_EQ(given.frames, ramp(0, 400)) << "every frame once, in order";
    EXPECT_EQ(mix.dropped(), 0u);
    EXPECT_EQ(mix.emitted(), 400u);
    ASSERT_FALSE(given.pieces.empty());
    EXPECT_EQ(given.pieces.front().second, t0);
    for (const auto& [at, time] : given.pieces)
        EXPECT_EQ(time, t0 + at * kMillisecond) << "the clock's stamps";
}

TEST(StreamMixTest, StreamsAreSummedWhereTheyLie) {
    Given given;
    auto mix = mixInto(given, 2);
    const std::uint64_t t0 = 100 * kMillisecond;
    mix.join(1);
    mix.join(2);
    mix.clock(100, t0);
    // A stream from 20 ms on and one from 50 ms on, stereo frames.
    mix.add(1, std::vector<float>(2 * 60, 0.25f), t0 + 20 * kMillisecond, false);
    mix.add(2, std::vector<float>(2 * 30, 0.5f), t0 + 50 * kMillisecond, false);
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
    mix.clock(30, 10 * kMillisecond);
    mix.clock(30, 40 * kMillisecond);
    EXPECT_EQ(given.frames, std::vector<float>(60, 0.0f)) << "nothing waits for nobody";
    EXPECT_EQ(given.pieces.back().second, 40 * kMillisecond);
}

TEST(StreamMixTest, TheMixWaitsForAStreamAtMostTheLag) {
    Given given;
    auto mix = mixInto(given);
    mix.join(1);
    mix.clock(100, 0);
    EXPECT_TRUE(given.frames.empty()) << "the joined stream's frames may still come";
    mix.add(1, ramp(1, 50), 0, false);
    EXPECT_EQ(given.frames.size(), 50u);
    // The stream falls silent: the mix goes on once the clock is the lag ahead.
    mix.clock(100, 100 * kMillisecond);
    mix.clock(100, 200 * kMillisecond);
    EXPECT_EQ(given.frames.size(), 150u);  // 300 played, 150 ms of lag
    // What it sends late for the stretch already given out is dropped; the rest is mixed.
    mix.add(1, ramp(51, 200), 50 * kMillisecond, true);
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
    mix.add(1, std::vector<float>(50, 1.0f), 0, false);
    // After a hole it lies where its stamps say: 50 ms later than its frames would go on,
    // silence between.
    mix.add(1, std::vector<float>(50, 2.0f), 100 * kMillisecond, false);
    // Going on, a stamp 30 ms off changes nothing.
    mix.add(1, std::vector<float>(50, 3.0f), 120 * kMillisecond, true);
    // After another hole, 50 ms back: the frames it overlaps are replaced.
    mix.add(1, std::vector<float>(20, 4.0f), 150 * kMillisecond, false);
    mix.clock(1000, 0);
    // A stream drifting half a second away from the clock's output is placed anew too.
    mix.add(1, std::vector<float>(20, 5.0f), 900 * kMillisecond, true);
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
    // Before the clock's first frame: not on the time line.
    mix.add(1, ramp(1, 100), 0, false);
    mix.clock(100, 50 * kMillisecond);
    mix.add(1, ramp(101, 100), 100 * kMillisecond, true);
    mix.flush();
    ASSERT_EQ(given.frames.size(), 100u);
    EXPECT_EQ(given.frames[0], 51.0f);
    EXPECT_EQ(given.frames[99], 150.0f);
    // A stream far ahead of a clock that stalls keeps only kAheadSeconds.
    mix.add(2, std::vector<float>(5000, 1.0f), 150 * kMillisecond, false);
    EXPECT_EQ(mix.dropped(), 50u + 3000u);
}

TEST(StreamMixTest, AStreamThatLeavesStaysInTheMix) {
    Given given;
    auto mix = mixInto(given);
    mix.join(1);
    mix.join(2);
    mix.add(1, std::vector<float>(40, 1.0f), 0, false);
    mix.add(2, std::vector<float>(10, 1.0f), 0, false);
    mix.leave(2);
    mix.clock(40, 0);
    mix.flush();
    ASSERT_EQ(given.frames.size(), 40u);
    EXPECT_EQ(given.frames[0], 2.0f);
    EXPECT_EQ(given.frames[9], 2.0f);
    EXPECT_EQ(given.frames[10], 1.0f);
}

}  // namespace
}  // namespace varn
