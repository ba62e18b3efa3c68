/*
 * Checks the two steps that turn host times into frame numbers: the clock subtracts its origin and
 * refuses times before it, and the gate maps a time to a frame index and admits it only if it is
 * above the last one. Both refuse unusable input by returning no value and keep their state.
 */
#include "recorder/ClipClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ClipTestSupport.h"
#include "recorder/ClipFrameGate.h"

namespace varn {
namespace {

TEST(ClipClockTest, KeepsTheFirstOriginAndRefusesEarlierHosts) {
    ClipClock clock;
    EXPECT_FALSE(clock.isRunning());
    EXPECT_EQ(clock.time(5), std::nullopt);
    clock.start(kNaN);
    EXPECT_FALSE(clock.isRunning());
    clock.start(100);
    clock.start(200);
    EXPECT_EQ(clock.origin, 100);
    EXPECT_EQ(clock.time(101.5), 1.5);
    EXPECT_EQ(clock.time(100), 0.0);
    EXPECT_EQ(clock.time(99.9), std::nullopt);
    EXPECT_EQ(clock.time(kNaN), std::nullopt);
    EXPECT_EQ(clock.time(kInf), std::nullopt);
}

TEST(ClipFrameGateTest, AdmitsEachIndexOnceAndCountsSkipped) {
    ClipFrameGate gate(30);
    struct Step {
        double t;
        std::optional<std::int64_t> index;
        std::int64_t dropped;
    };
    // The index is t * 30 rounded down: 0.02 gives 0.6, index 0 again, so it is refused without
    // counting as a drop. 0.2 gives 6 after 1, skipping 2 to 5, hence 4 drops. 0.19 falls back to
    // 5 and is refused.
    const Step steps[] = {{0, 0, 0},
                          {0.02, std::nullopt, 0},
                          {0.034, 1, 0},
                          {0.2, 6, 4},
                          {0.19, std::nullopt, 4},
                          {-0.001, std::nullopt, 4},
                          {kNaN, std::nullopt, 4},
                          {kInf, std::nullopt, 4},
                          {0.234, 7, 4}};
    for (const auto& step : steps) {
        EXPECT_EQ(gate.admit(step.t), step.index) << step.t;
        EXPECT_EQ(gate.dropped(), step.dropped) << step.t;
    }
    EXPECT_EQ(gate.lastIndex(), 7);
}

TEST(ClipFrameGateTest, EdgesOfTheInput) {
    EXPECT_EQ(ClipFrameGate(0).fps(), 1);
    EXPECT_EQ(ClipFrameGate(-5).fps(), 1);
    EXPECT_EQ(ClipFrameGate(30).time(45), 1.5);

    ClipFrameGate gate(30);
    // Negative zero counts as 0, unlike the -0.001 refused above.
    EXPECT_EQ(gate.admit(-0.0), 0);
    // A first index above 0 counts no drops.
    ClipFrameGate late(30);
    EXPECT_EQ(late.admit(1.0), 30);
    EXPECT_EQ(late.dropped(), 0);
    // Indices that do not fit a 64-bit integer are refused, not converted.
    ClipFrameGate huge(30);
    EXPECT_EQ(huge.admit(1e300), std::nullopt);
    EXPECT_EQ(huge.admit(ClipFrameGate::kMaxIndex / 30), std::nullopt);
    EXPECT_EQ(huge.lastIndex(), -1);
    // Half the limit is still admitted, as 2^61, which puts the limit itself at 2^62.
    EXPECT_EQ(huge.admit(ClipFrameGate::kMaxIndex / 60), static_cast<std::int64_t>(1) << 61);
}

}  // namespace
}  // namespace varn
