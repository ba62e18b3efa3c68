/*
 * Checks how a streamed upload is cut into chunks: the tuning clamps its three settings, then
 * plan() weighs them against the worker's limits and the clip's size. The result holds a chunk
 * size and a chunk count, or no value where the clip cannot go. The cases are plain values, with
 * no worker or file behind them.
 */
#include "varn/sharing/ClipStreamTuning.h"

#include <gtest/gtest.h>

#include <limits>

namespace varn {
namespace {

using Plan = ClipStreamTuning::ChunkPlan;
using Limits = ClipStreamTuning::WorkerLimits;

TEST(ClipStreamTuningTest, KnobsAreClamped) {
    const ClipStreamTuning low(0, 0, -1);
    EXPECT_EQ(low.chunkBytes(), 16'384);
    EXPECT_EQ(low.maxAttempts(), 1);
    EXPECT_EQ(low.retryBase(), 0);
    const ClipStreamTuning high(100'000'000, 100, 60);
    EXPECT_EQ(high.chunkBytes(), 8'388'608);
    EXPECT_EQ(high.maxAttempts(), 8);
    EXPECT_EQ(high.retryBase(), 10);
    // NaN fails ordinary comparisons, so a careless min/max clamp could let it through. It has to
    // come out as 0, while infinity lands on the upper bound.
    EXPECT_EQ(ClipStreamTuning(1, 1, std::numeric_limits<double>::quiet_NaN()).retryBase(), 0);
    EXPECT_EQ(ClipStreamTuning(1, 1, std::numeric_limits<double>::infinity()).retryBase(), 10);
    EXPECT_EQ(ClipStreamTuning::standard(), ClipStreamTuning(2'097'152, 4, 0.5));
    EXPECT_NE(ClipStreamTuning::standard(), ClipStreamTuning(2'097'152, 4, 0.25));
}

TEST(ClipStreamTuningTest, ChunkPlan) {
    const auto standard = ClipStreamTuning::standard();
    // Counts round up: 5,000,001 / 2,097,152 gives 3 chunks. Past the chunk limit the chunks grow
    // instead: 3,000,000,000 / 900 gives 3,333,334 bytes. 8,000,000,000 / 900 would need 8,888,889
    // bytes, above the 8,388,608 a chunk may have, so there is no plan. In the last row, adding to
    // the size before dividing would overflow.
    const struct {
        ClipStreamTuning tuning;
        std::int64_t size;
        Limits limits;
        std::optional<Plan> plan;  // no value: too large
    } cases[] = {
        {standard, 5'000'001, {}, Plan{2'097'152, 3}},
        {standard, 1, {}, Plan{2'097'152, 1}},
        {standard, 1'073'741'824, {}, Plan{2'097'152, 512}},
        {standard, 1'073'741'825, {}, std::nullopt},
        {standard, 3'000'000'000, {.maxClipBytes = 10'000'000'000}, Plan{3'333'334, 900}},
        {standard, 8'000'000'000, {.maxClipBytes = 10'000'000'000}, std::nullopt},
        {standard, 100'000, {.maxChunkBytes = 1'000, .maxChunks = 200}, Plan{1'000, 100}},
        {standard, 100'000, {.maxChunkBytes = 1'000, .maxChunks = 50}, std::nullopt},
        // Exactly maxChunks × chunk size keeps the tuning's size.
        {standard, 900LL * 2'097'152, {.maxClipBytes = 10'000'000'000}, Plan{2'097'152, 900}},
        {standard, 900LL * 2'097'152 + 1, {.maxClipBytes = 10'000'000'000}, Plan{2'097'153, 900}},
        {ClipStreamTuning(8'388'608, 4, 0.5),
         5'000'000,
         {.maxChunkBytes = 4'000'000},
         Plan{4'000'000, 2}},
        {standard,
         std::numeric_limits<std::int64_t>::max(),
         {.maxChunks = std::numeric_limits<std::int64_t>::max(),
          .maxClipBytes = std::numeric_limits<std::int64_t>::max()},
         Plan{2'097'152, 4'398'046'511'104}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(c.tuning.plan(c.size, c.limits), c.plan);
    }
}

}  // namespace
}  // namespace varn
