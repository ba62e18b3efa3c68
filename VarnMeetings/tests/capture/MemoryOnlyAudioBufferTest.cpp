#include "varn/capture/MemoryOnlyAudioBuffer.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

namespace varn {
namespace {

using Taken = MemoryOnlyAudioBuffer::Taken;
using Eviction = MemoryOnlyAudioBuffer::Eviction;

std::vector<std::int16_t> counting(std::size_t n, int first = 1) {
    std::vector<std::int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::int16_t>((first + static_cast<int>(i)) % 30000 + 1);
    return out;
}

TEST(MemoryOnlyAudioBuffer, OverflowEvictsTheFront) {
    MemoryOnlyAudioBuffer buffer(5);
    const auto samples = counting(170000);
    buffer.append(samples, 0);
    EXPECT_EQ(buffer.takeEvictions(), (std::vector<Eviction>{{0, 0.625}}));
    EXPECT_TRUE(buffer.takeEvictions().empty());
    EXPECT_DOUBLE_EQ(buffer.bufferedSeconds(), 10.0);
    EXPECT_EQ(buffer.discardedSamples(), 10000);
    // The kept window starts 0.625 s in, with the samples that were there.
    const auto block = buffer.takeBlock(false);
    ASSERT_TRUE(block);
    EXPECT_DOUBLE_EQ(block->t, 0.625);
    ASSERT_EQ(block->samples.size(), 80000u);
    EXPECT_EQ(block->samples.front(), samples[10000]);
    EXPECT_EQ(block->samples.back(), samples[89999]);
    EXPECT_DOUBLE_EQ(buffer.takeBlock(false)->t, 5.625);
    EXPECT_FALSE(buffer.takeBlock(true));
}

TEST(MemoryOnlyAudioBuffer, BreaksAfterJumpsOverHalfASecond) {
    MemoryOnlyAudioBuffer joined(5);
    joined.append(counting(16000), 0);
    joined.append(counting(16000), 1.4);  // 0.4 s late: taken as continuing
    EXPECT_FALSE(joined.takeBlock(false));
    const auto all = joined.takeBlock(true);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->samples.size(), 32000u);

    MemoryOnlyAudioBuffer buffer(5);
    const auto first = counting(16000);
    const auto second = counting(16000, 500);
    buffer.append(first, 0);
    buffer.append(second, 1.6);
    const auto block = buffer.takeBlock(false);
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, (Taken{first, 0}));
    // The consumed break gives the next start time; fewer than a block and no break: nothing.
    EXPECT_FALSE(buffer.takeBlock(false));
    EXPECT_EQ(buffer.takeBlock(true), (Taken{second, 1.6}));
    EXPECT_FALSE(buffer.takeBlock(true));

    // A backward jump adds no break; the next block's time follows from what was taken.
    MemoryOnlyAudioBuffer back(1);
    back.append(counting(20000), 10);
    back.append(counting(4000), 3);
    EXPECT_DOUBLE_EQ(back.takeBlock(false)->t, 10.0);
    EXPECT_DOUBLE_EQ(back.takeBlock(true)->t, 11.0);
}

TEST(MemoryOnlyAudioBuffer, ChunksAreCutByTheCallback) {
    MemoryOnlyAudioBuffer buffer(5);
    const auto first = counting(1000);
    buffer.append(first, 2);
    buffer.append(counting(500), 7);  // break at 1000

    std::size_t offered = 0;
    // Up to the break: an answer beyond it or none takes everything before it.
    auto chunk = buffer.takeChunk([&](std::span<const std::int16_t> samples) {
        offered = samples.size();
        return std::optional<std::int64_t>(400);
    });
    EXPECT_EQ(offered, 1000u);
    EXPECT_EQ(*chunk, (Taken{{first.begin(), first.begin() + 400}, 2}));
    chunk = buffer.takeChunk([](auto) { return std::optional<std::int64_t>(5000); });
    EXPECT_EQ(chunk->samples.size(), 600u);
    EXPECT_DOUBLE_EQ(chunk->t, 2.025);
    // Without a break: 0 or none keeps the audio; more than kept takes what is there.
    EXPECT_FALSE(buffer.takeChunk([](auto) { return std::optional<std::int64_t>(0); }));
    EXPECT_FALSE(buffer.takeChunk([](auto) { return std::optional<std::int64_t>(); }));
    EXPECT_DOUBLE_EQ(buffer.bufferedSeconds(), 500.0 / 16000);
    chunk = buffer.takeChunk([](auto) { return std::optional<std::int64_t>(1 << 30); });
    EXPECT_EQ(chunk->samples.size(), 500u);
    EXPECT_DOUBLE_EQ(chunk->t, 7);
    EXPECT_FALSE(buffer.takeChunk([](auto) -> std::optional<std::int64_t> {
        ADD_FAILURE() << "no callback on an empty buffer";
        return 1;
    }));
    EXPECT_EQ(buffer.discardedSamples(), 1500);
}

TEST(MemoryOnlyAudioBuffer, HandedOutAudioStaysWhileTheBufferZeroesItsOwn) {
    MemoryOnlyAudioBuffer buffer(1);
    const auto samples = counting(16000);
    buffer.append(samples, 0);
    buffer.append(counting(100), 1);
    const auto block = buffer.takeBlock(false);
    ASSERT_TRUE(block);
    // Growing, compacting and purging later changes nothing in the caller's copy.
    for (int i = 0; i < 20; ++i)
        buffer.append(counting(7000), 1.00625 + i * 7000.0 / 16000);
    buffer.purge();
    EXPECT_EQ(block->samples, samples);
    EXPECT_EQ(buffer.bufferedSeconds(), 0);
    EXPECT_FALSE(buffer.takeBlock(true));
}

TEST(MemoryOnlyAudioBuffer, PurgeKeepsEvictionsAndOddBlockLengthsAreSafe) {
    MemoryOnlyAudioBuffer empty(5);
    empty.purge();
    EXPECT_EQ(empty.discardedSamples(), 0);

    MemoryOnlyAudioBuffer buffer(0.01);  // block 160, window 320
    buffer.append(counting(400), 0);
    buffer.purge();
    EXPECT_EQ(buffer.discardedSamples(), 400);
    EXPECT_EQ(buffer.takeEvictions(), (std::vector<Eviction>{{0, 80.0 / 16000}}));
    // After a purge the next append starts a fresh time line.
    buffer.append(counting(10), 50);
    EXPECT_DOUBLE_EQ(buffer.takeBlock(true)->t, 50);

    for (double seconds : {-1.0, std::nan(""), 0.0}) {
        MemoryOnlyAudioBuffer none(seconds);
        none.append(counting(10), 1);
        EXPECT_EQ(none.bufferedSeconds(), 0) << seconds;
        EXPECT_EQ(none.takeEvictions().size(), 1u);
    }
    MemoryOnlyAudioBuffer huge(std::numeric_limits<double>::infinity());
    huge.append(counting(10), 1);
    EXPECT_FALSE(huge.takeBlock(false));
    EXPECT_EQ(huge.takeBlock(true)->samples.size(), 10u);
}

}  // namespace
}  // namespace varn
