/*
 * Checks the limits that a DeviceBudget derives from physical memory, thermal state and low-power
 * mode. Most tests build the budget by hand, so their results do not depend on the machine. Others
 * push the polish budget and the image cost to the ends of the 64-bit range, and the last reads
 * the real memory size while a stub provider supplies the power state.
 */
#include "varn/core/DeviceBudget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace varn {
namespace {

using Thermal = DeviceBudget::ThermalState;
constexpr std::uint64_t kGiB = DeviceBudget::gib;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(DeviceBudgetTest, DerivedValues) {
    struct Case {
        DeviceBudget budget;
        bool weak;
        std::int64_t costLimit;
        std::int64_t countLimit;
        // Three pieces at 2000 ms make 6000, which the strong rows keep; weak rows get 4000 and
        // the critical one 0.
        std::int64_t polishThreeOf2000;
    };
    // The memory rows sit on both sides of a bound: exactly 8 GiB is still weak, one byte more is
    // not, and one byte above 16 GiB lifts the cost limit from 96 to 128 MiB. Heat or low-power
    // mode makes a 32 GiB device weak but leaves its cache limits alone.
    const std::vector<Case> cases = {
        {{8 * kGiB, Thermal::nominal, false}, true, 50'331'648, 64, 4000},
        {{8 * kGiB + 1, Thermal::nominal, false}, false, 96 * DeviceBudget::mib, 160, 6000},
        {{16 * kGiB, Thermal::fair, false}, false, 96 * DeviceBudget::mib, 160, 6000},
        {{16 * kGiB + 1, Thermal::nominal, false}, false, 128 * DeviceBudget::mib, 160, 6000},
        {{32 * kGiB, Thermal::serious, false}, true, 128 * DeviceBudget::mib, 160, 4000},
        {{32 * kGiB, Thermal::nominal, true}, true, 128 * DeviceBudget::mib, 160, 4000},
        {{32 * kGiB, Thermal::critical, false}, true, 128 * DeviceBudget::mib, 160, 0},
        {{0, Thermal::nominal, false}, true, 48 * DeviceBudget::mib, 64, 4000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget.physicalMemory);
        EXPECT_EQ(c.budget.isWeak(), c.weak);
        EXPECT_EQ(c.budget.frameCacheCostLimit(), c.costLimit);
        EXPECT_EQ(c.budget.frameCacheCountLimit(), c.countLimit);
        EXPECT_EQ(c.budget.longPolishBudgetMs(3, 2000), c.polishThreeOf2000);
    }
}

TEST(DeviceBudgetTest, PolishBudgetEdges) {
    const DeviceBudget strong{32 * kGiB, Thermal::nominal, false};
    EXPECT_EQ(strong.longPolishBudgetMs(0, 2500), 2500);  // no pieces count as one
    EXPECT_EQ(strong.longPolishBudgetMs(-4, 2500), 2500);
    // 100 × 2500 would be 250,000, so the ceiling of 8000 applies.
    EXPECT_EQ(strong.longPolishBudgetMs(100, 2500), 8000);
    EXPECT_EQ(strong.longPolishBudgetMs(kMax, kMax), 8000);  // saturates instead of wrapping
    // The ceiling cuts from above only; a product below the range stops at the minimum.
    EXPECT_EQ(strong.longPolishBudgetMs(kMax, -2), std::numeric_limits<std::int64_t>::min());
}

TEST(DeviceBudgetTest, ImageCost) {
    EXPECT_EQ(DeviceBudget::imageCost(0, 0), 4);
    // A side below one counts as one, at four bytes per pixel: 1 × 10 × 4 = 40.
    EXPECT_EQ(DeviceBudget::imageCost(-5, 10), 40);
    EXPECT_EQ(DeviceBudget::imageCost(1920, 1080), 8'294'400);
    EXPECT_EQ(DeviceBudget::imageCost(kMax, 2), kMax);
    // The square of this side is already just above the 64-bit maximum, before the factor of four.
    EXPECT_EQ(DeviceBudget::imageCost(3'037'000'500, 3'037'000'500), kMax);
}

TEST(DeviceBudgetTest, CurrentReadsMemoryAndTheProvider) {
    struct HotProvider : DeviceBudget::PowerStateProvider {
        Thermal thermalState() const override { return Thermal::serious; }
        bool isLowPowerModeEnabled() const override { return true; }
    } hot;
    // The machine's own power state is whatever it is (PowerStateTest reads it from scripts).
    const DeviceBudget system = DeviceBudget::current();
    EXPECT_GT(system.physicalMemory, 0u);
    const DeviceBudget stressed = DeviceBudget::current(hot);
    EXPECT_EQ(stressed, (DeviceBudget{system.physicalMemory, Thermal::serious, true}));
    EXPECT_TRUE(stressed.isWeak());
}

}  // namespace
}  // namespace varn
